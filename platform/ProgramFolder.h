#pragma once
#include <string>

// The folder of the running program, with one trailing '/'.
std::string GetProgramFolder();
