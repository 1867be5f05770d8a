/*
 * Scans the arguments after the program name, drops one leading '/' or '-' from each, and sets
 * LocalSettings to 1 when one of them is exactly "local".
 */
#include "loader/core/CommandLine.h"

#include <cstring>

void CKVTDBConverterCL::ParseCommandLine(int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* param = argv[i];
        bool flag = *param == '/' || *param == '-';
        ParseParam(flag ? param + 1 : param, flag, i == argc - 1);
    }
}

void CKVTDBConverterCL::ParseParam(const char* param, bool, bool)
{
    // The match is exact and case-sensitive: "/local" and "-local" match, "Local" does not.
    if (std::strcmp(param, "local") == 0)
        LocalSettings = 1;
}
