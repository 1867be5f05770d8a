/*
 * Returns the running executable's folder, read from the /proc/self/exe link, with a trailing '/'.
 */
#include "platform/ProgramFolder.h"

#include <unistd.h>

#include <climits>

std::string GetProgramFolder()
{
    char buf[PATH_MAX];
    // On a failed read, path stays empty and the result is "/".
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string path = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    size_t slash = path.rfind('/');
    std::string folder = path.substr(0, slash == std::string::npos ? 0 : slash);
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}
