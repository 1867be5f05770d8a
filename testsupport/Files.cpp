#include "testsupport/Files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

ScopedTempFolder::ScopedTempFolder(const std::string& prefix)
{
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a folder under /tmp");
    path = pattern + "/";
}

ScopedTempFolder::~ScopedTempFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}
