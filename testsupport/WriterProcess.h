#pragma once
// A child process that holds a file open for writing, without a lock, as a
// writer that pauses between its records does; it writes when told.
#include <string>
#include <sys/types.h>

class WriterProcess {
public:
    // Opens path (created when missing) for appending in the child; returns
    // once it is open. With a uid (as root) the child runs as that account.
    explicit WriterProcess(const std::string& path, uid_t uid = static_cast<uid_t>(-1),
                           gid_t gid = static_cast<gid_t>(-1));
    ~WriterProcess();
    WriterProcess(const WriterProcess&) = delete;
    WriterProcess& operator=(const WriterProcess&) = delete;

    // Appends bytes; returns once they are written.
    void Write(const std::string& bytes);
    // The child closes the file and ends; returns once it has.
    void Close();

    // A process of its own shortens (or lengthens) path to length by
    // truncate(2), by its name: it never opens the file, so no close
    // follows. With a uid (as root) it runs as that account. False when it
    // failed.
    static bool TruncateByPath(const std::string& path, off_t length, uid_t uid = static_cast<uid_t>(-1),
                               gid_t gid = static_cast<gid_t>(-1));

private:
    pid_t pid = -1;
    int toChild = -1;
    int fromChild = -1;
};
