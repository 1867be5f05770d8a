#pragma once
// Files that tests write and read back.
#include <string>

// The whole content of the file at path; "" when it cannot be read.
std::string ReadWholeFile(const std::string& path);
