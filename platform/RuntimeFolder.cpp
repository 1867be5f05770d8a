/*
 * Supplies a temporary XDG_RUNTIME_DIR when none is set and removes it on destruction.
 */
#include "platform/RuntimeFolder.h"

#include <cstdlib>
#include <filesystem>

ScopedRuntimeFolder::ScopedRuntimeFolder()
{
    const char* set = std::getenv("XDG_RUNTIME_DIR");
    if (set && *set)
        return;
    char made[] = "/tmp/kvt-runtime-XXXXXX";
    // Recorded only when both steps succeed; mkdtemp makes the folder with mode 0700.
    if (mkdtemp(made) && setenv("XDG_RUNTIME_DIR", made, 1) == 0)
        folder = made;
}

ScopedRuntimeFolder::~ScopedRuntimeFolder()
{
    if (folder.empty())
        return;
    unsetenv("XDG_RUNTIME_DIR");
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
