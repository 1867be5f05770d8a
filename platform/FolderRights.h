#pragma once
// Readies a folder for a PostgreSQL tablespace: the server's system account
// must own it, and nobody else may use it (mode 0700). Never opens a folder
// to other users.
#include <string>

#include <sys/types.h>

// A folder's identity, owner and mode, as GrantDirectoryAccess found it.
struct FolderAccess {
    bool Known = false;
    dev_t Device = 0;
    ino_t Inode = 0;
    uid_t Owner = 0;
    gid_t Group = 0;
    mode_t Mode = 0;
};

// The folder at path as it is now; Known false when it cannot be opened as a
// folder (missing, a link).
FolderAccess ReadDirectoryAccess(const std::string& path);

// Gives the folder at path back the owner, group and mode of before, when it
// is still that folder; 0, or an errno code (also left in errno), traced.
int RestoreDirectoryAccess(const std::string& path, const FolderAccess& before);

// Makes account the owner of the empty folder at path and sets its mode to
// 0700. 0 when the folder is so afterwards; otherwise an errno code (also
// left in errno), the folder unchanged and the reason traced. An empty
// account (the server's account is not known here) or a folder that holds
// files changes nothing.
int GrantDirectoryAccess(const std::string& path, const std::string& account);
