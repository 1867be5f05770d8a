#pragma once
// Files that tests write and read back.
#include <string>

// The whole content of the file at path; "" when it cannot be read.
std::string ReadWholeFile(const std::string& path);

// A new folder under /tmp for one test, removed with all it holds at the end.
class ScopedTempFolder {
public:
    explicit ScopedTempFolder(const std::string& prefix);
    ~ScopedTempFolder();
    ScopedTempFolder(const ScopedTempFolder&) = delete;
    ScopedTempFolder& operator=(const ScopedTempFolder&) = delete;
    // With its closing '/'.
    const std::string& Path() const { return path; }

private:
    std::string path;
};
