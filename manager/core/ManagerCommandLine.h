#pragma once
// The command line of KVTDBManager: the one parameter "initdb" starts the
// standard-configuration wizard instead of the main window.
class CKVTDBManagerCL {
public:
    // Every argument after the program name; one leading '/' or '-' is
    // dropped before the parameter is looked at.
    void ParseCommandLine(int argc, const char* const* argv);
    void ParseParam(const char* param, bool flag, bool last);

    int InitDb = 0;
};
