#pragma once
// Which files of one local folder some process is still writing, whoever it
// runs as: inotify reports every writer's writes and closes. A file written
// to (or created empty) and not yet closed after writing is being written.
// What inotify cannot see is not known here: writers on other machines of a
// network file system, and files opened before the watch began.
#include <map>
#include <string>
#include <sys/types.h>

class WriterWatch {
public:
    WriterWatch();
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
    enum class Seen { Created, Modified };
    void Drain();
    void Forget();

    int fd = -1;
    int wd = -1;
    std::string folder;
    std::map<std::string, Seen> seen;
};
