#pragma once
#include <string>

// Moves the file src into dstFolder under its own name, or name.1, name.2,
// ... when that name is taken (a name too long for the suffix is shortened
// to make room): an existing file is never replaced. Across
// file systems it copies (keeping the modification time; the copy is the
// user's alone, mode 0600), then removes the
// source; when the source cannot be removed the copy is removed again. The
// new path, or "" on failure with the source where it was.
std::string MoveFileNoReplace(const std::string& src, const std::string& dstFolder);

// Renames from (at the folder fromFd) to to (at toFd) only when to is free.
// A file system that knows no RENAME_NOREPLACE gets a hard link, which
// refuses to replace as well, and the old name goes.
bool RenameNoReplace(int fromFd, const std::string& from, int toFd, const std::string& to);

// As MoveFileNoReplace, by the descriptors of two folders of one file
// system: the file name of fromFd goes into toFd under name, name.1, ....
// The name it got there, or "" (errno tells).
std::string MoveFileNoReplaceAt(int fromFd, const std::string& name, int toFd);
