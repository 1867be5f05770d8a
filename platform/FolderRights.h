#pragma once
// Readies a folder for a PostgreSQL tablespace: the server's system account
// must own it, and nobody else may use it (mode 0700). Never opens a folder
// to other users.
#include <string>

// Makes account the owner of the empty folder at path and sets its mode to
// 0700. 0 when the folder is so afterwards; otherwise an errno code (also
// left in errno), the folder unchanged and the reason traced. An empty
// account (the server's account is not known here) or a folder that holds
// files changes nothing.
int GrantDirectoryAccess(const std::string& path, const std::string& account);
