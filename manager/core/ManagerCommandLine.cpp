/*
 * Hands each argument after the program name to ParseParam with one flag sign stripped; only
 * "initdb" changes anything, and other words are ignored.
 */
#include "manager/core/ManagerCommandLine.h"

#include <cstring>

void CKVTDBManagerCL::ParseCommandLine(int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* param = argv[i];
        bool flag = *param == '/' || *param == '-';
        ParseParam(flag ? param + 1 : param, flag, i == argc - 1);
    }
}

void CKVTDBManagerCL::ParseParam(const char* param, bool, bool)
{
    if (std::strcmp(param, "initdb") == 0)
        InitDb = 1;
}
