#pragma once
// Files of a folder that any writer may fill: opened without following a
// link, taken only when they are a regular file with one name, and asked
// whether some process still has them open for writing.
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

// path is a regular file with one link, by lstat (a symbolic or hard link
// could make a reader take a file from elsewhere); st gets its lstat.
bool IsOwnRegularFile(const std::string& path, struct stat& st);

// Opens path read-only, non-blocking (a FIFO cannot hang it), never through
// a link, and keeps it only when the descriptor is a regular file with one
// link. -1 otherwise (errno ELOOP for a link, EMLINK for more names, EINVAL
// for no regular file).
int OpenInboxFile(const std::string& path);

// Some process has the file of fd (opened read-only) open for writing: a
// read lease is refused while it is; where leases are not allowed, the open
// files of the processes this one may see tell.
bool IsOpenForWriting(int fd);

// The second way alone: a process this one may see holds (dev, ino) open
// for writing, by /proc/<pid>/fd and its fdinfo flags.
bool OpenForWritingByVisibleProcess(dev_t dev, ino_t ino);

// Which inbox a file arrived in: this machine and the folder (with its
// closing '/') by device and inode; "" when the folder cannot be looked at.
std::string InboxScope(const std::string& folder);
// Which arrival of a file fd is, whatever its name: scope, then its device,
// inode and birth time (statx; 0 where the file system keeps none). Our own
// moves inside the inbox keep it; a copy dropped again is another arrival.
// "" when fd cannot be looked at.
std::string ArrivalKey(const std::string& scope, int fd);
// The arrival keys of every regular file in folder and in its removal
// folders, whatever their names; false when some part could not be read.
bool InboxArrivals(const std::string& folder, const std::string& scope, std::vector<std::string>& keys);

// How RemoveInboxFile ended.
enum class RemoveResult {
    Removed,    // the file was removed: it had no other name
    Taken,      // it is no longer under its name (renamed away, or it has
                // another name, under which it stays): not ours to say where
    Replaced,   // another file had taken its name: that one was left in folder
    Grown,      // it begins with the bytes read and grew past them: it stays
    Rewritten,  // it no longer begins with the bytes read: it stays
    Writing,    // it is the bytes read, but a writer has it open: it stays
    Failed,     // nothing was removed (errno tells)
};

// The file as it was read: which one (its birth time tells it from a file
// given its inode once it was freed), how long, and the digest of its bytes
// (FileDigest; "" when it is not checked).
struct FileAsRead {
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Length = 0;
    std::string Digest{};
    int64_t Born = 0;
};

// The birth time of fd's file in nanoseconds (statx); 0 where the file
// system keeps none, or fd cannot be looked at.
int64_t FileBirth(int fd);

// Removes the file name of folder (with its closing '/') only when it is the
// file read, exactly the bytes read (length and digest) and no process has
// it open for writing. A check of the name followed by an unlink could
// remove a file renamed over the name in between; so the name is first
// moved into a removal folder made fresh inside folder under a name nobody
// can know before (this user's alone, mode 0700), and only what was moved
// there is checked and removed. Every step goes by the descriptors of the
// two folders; nothing else in folder, whatever its name, is looked at.
// Another file found so goes back to folder under its name (or, when that
// was taken again, under name.1, ...: the new path in keptAs). The file read
// itself goes back only under its own name, else it waits in the removal
// folder. Its length, bytes and writers are asked of a descriptor of the
// moved file, just before its unlink: a writer may add to it there through
// a descriptor it opened before the move (Grown), or rewrite it (Rewritten).
// Where this process may take a read lease on it, the lease is held from
// before its bytes are checked until the unlink, so that no writer changes
// them in between.
RemoveResult RemoveInboxFile(const std::string& folder, const std::string& name, const FileAsRead& read,
                             std::string& keptAs);

// Files that an interrupted RemoveInboxFile left in folder's removal
// folders go back to folder under their names; a name that is taken keeps
// its file there until it is free. Only folders that this user made so are
// taken for removal folders: a directory, no link, this user's, mode 0700,
// named as RemoveInboxFile names them.
void RestoreInboxFiles(const std::string& folder);

// Nothing is at path any more: neither under its name nor in a removal
// folder of its folder, where a removal cut short leaves a file until
// RestoreInboxFiles puts it back. Any folder of this user's alone counts,
// whatever its name: a writer of the inbox may rename one. False when that
// cannot be told.
bool InboxFileGone(const std::string& path);
