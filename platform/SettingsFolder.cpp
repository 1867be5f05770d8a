/*
 * Finds the shared settings folder under the XDG data directory and creates each missing level of
 * it, one mkdir per path component.
 */
#include "platform/SettingsFolder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

static bool IsFolder(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateFolderLevels(const std::string& path)
{
    // Starts past the leading '/': for /a/b it tries /a, then /a/b; mkdir failures are ignored and
    // the final check decides.
    for (size_t pos = path.find('/', 1); ; pos = path.find('/', pos + 1)) {
        std::string level = path.substr(0, pos);
        if (!level.empty() && !IsFolder(level))
            mkdir(level.c_str(), 0700);  // the programs' own: settings, log, copies of reports
        if (pos == std::string::npos)
            break;
    }
    return IsFolder(path);
}

std::string GetSettingsFolder()
{
    std::string base;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored, and HOME is used instead.
    if (xdg && *xdg == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home ? home : "") + "/.local/share";
    }
    if (base.empty() || base.back() != '/')
        base += '/';
    std::string folder = base + "Velmar";
    CreateFolderLevels(folder);
    folder += "/VelmarKartolux2";
    CreateFolderLevels(folder);
    return folder + '/';
}
