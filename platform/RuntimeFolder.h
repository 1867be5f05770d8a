#pragma once
// A runtime folder for a tool that runs without a desktop session: when
// XDG_RUNTIME_DIR is not set, a private folder under /tmp becomes it for the
// object's life and is removed at the end. Qt would otherwise make
// /tmp/runtime-<user> and leave it behind.
#include <string>

class ScopedRuntimeFolder {
public:
    ScopedRuntimeFolder();
    ~ScopedRuntimeFolder();
    ScopedRuntimeFolder(const ScopedRuntimeFolder&) = delete;
    ScopedRuntimeFolder& operator=(const ScopedRuntimeFolder&) = delete;

private:
    std::string folder;  // "" when the environment named one already
};
