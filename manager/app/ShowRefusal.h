#pragma once
// A page's rights check as the user meets it.
#include "platform/MessageBox.h"

#include <string>

// Shows refusal in a box of type unless it is empty; true when it was shown.
bool ShowRefusal(const std::string& refusal, unsigned type = MB_OK | MB_ICONSTOP);
