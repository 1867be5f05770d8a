#pragma once
// The reason of a failed file operation, as the user reads it.
#include <string>

// Russian for what a user can mend (no space, no rights, read-only file
// system); the system's text otherwise.
std::string ErrorText(int error);
