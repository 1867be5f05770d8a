#pragma once
// The command line of KVTDBConverter: the one parameter "local" keeps the
// settings in the program's own folder.
class CKVTDBConverterCL {
public:
    // Every argument after the program name; a leading '/' or '-' is dropped
    // before the parameter is looked at.
    void ParseCommandLine(int argc, const char* const* argv);
    void ParseParam(const char* param, bool flag, bool last);

    int LocalSettings = 0;
};
