#pragma once
// Which files of one local folder some process is still writing, whoever it
// runs as: inotify reports every process's opens, writes and closes. A file
// written to (or created empty) by a process that opened it and has not
// closed it is being written until that close. A change that no open came
// before (truncate(2) by path, a link, a writer that opened the file before
// the watch began) counts only for the quiet time after it: no close may
// ever follow, and what is known of writers beyond inotify (a lock, a lease,
// open files) decides after that. A writer that goes on writing makes new
// changes. Not known here: writers on other machines of a network file
// system; and inotify merges two like events in a row, so two opens (or
// two closes) of one file at one moment may count as one.
#include <chrono>
#include <map>
#include <string>
#include <sys/types.h>

class WriterWatch {
public:
    explicit WriterWatch(std::chrono::milliseconds quiet);
    ~WriterWatch();
    WriterWatch(const WriterWatch&) = delete;
    WriterWatch& operator=(const WriterWatch&) = delete;

    // Watches folder (with its closing '/') from now on, unless it does
    // already; a folder watched before is let go. False when it cannot be
    // watched.
    bool Watch(const std::string& folder);
    // The file name of the watched folder, now size bytes long, is being
    // written. Takes in what happened since the last call first.
    bool Writing(const std::string& name, off_t size);

private:
    struct Seen {
        int Opens = 0;          // opened and not closed yet
        bool Created = false;   // since the last close after writing
        bool Modified = false;  // the same
        std::chrono::steady_clock::time_point Changed{};
    };
    void Drain();
    void Forget();

    const std::chrono::milliseconds quiet;
    int fd = -1;
    int wd = -1;
    std::string folder;
    std::map<std::string, Seen> seen;
};
