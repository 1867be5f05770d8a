#pragma once
// The loader's settings: KVTDBConverter.ini in the settings folder and the
// database password in KVTDBConverter.dat beside it.
#include "access/DBConnectParams.h"
#include "loader/core/PasswordFile.h"

#include <string>

// A time of day (the manual UTC offset); Valid is false for a text that is
// no time.
struct TimeOfDay {
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
    bool Valid = true;
};

// "h:mm[:ss]"; an empty text is 00:00:00.
TimeOfDay ParseTimeOfDay(const std::string& text);
std::string FormatTimeOfDay(const TimeOfDay& t);

// Limits of the scan delay in milliseconds: a bad value cannot stop scanning.
constexpr int MinReadTimeOut = 100;
constexpr int MaxReadTimeOut = 3600 * 1000;
int ClampReadTimeOut(int ms);

struct LoaderSettings {
    DBConnectParams Params;  // Password comes from the password file
    int RDReadTimeOut = 3000;
    std::string RDDir;
    int TestMode = 0;
    int AutoStart = 0;
    int StartMin = 0;
    std::string Schema = "kvt";
    std::string GrantAll = "kvt-admin";
    std::string GrantSelect = "kvt-role";
    TimeOfDay TimeSpan;
    int TimeParam = 1;
    int FilterTimeCheck = 0;
    int FilterTime = 0;
    PasswordKey Key = BuiltInPasswordKey();
};

std::string IniPath(const std::string& settingsFolder);
std::string PasswordFilePath(const std::string& settingsFolder);
// The default inbox: the folder "temp" in the settings folder.
std::string DefaultInbox(const std::string& settingsFolder);

// Every key with its default when the file or the key is missing.
LoaderSettings LoadLoaderSettings(const std::string& settingsFolder);
// Writes every key, then the password file (an empty password leaves it).
void SaveLoaderSettings(const std::string& settingsFolder, const LoaderSettings& s);
