#pragma once
// Whether a folder lies on a network file system (nfs, cifs/smb, sshfs, 9p
// and the like), found from the mount table.
#include <string>

bool IsNetworkPath(const std::string& path);

// The file system type of the mount that holds path (an absolute path
// without symbolic links), from the text of /proc/self/mountinfo; "" when no
// line matches.
std::string MountTypeOf(const std::string& mountinfo, const std::string& path);
bool IsNetworkFsType(const std::string& type);
