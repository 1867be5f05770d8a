#pragma once
#include <string>

// The first IPv4 address of host in dotted form; the name itself when it
// does not resolve.
std::string ResolveHostAddress(const std::string& host);
