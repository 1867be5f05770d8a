#pragma once
// The loader's settings: KVTDBConverter.ini in the settings folder and the
// database password in KVTDBConverter.dat beside it.
#include "access/DBConnectParams.h"
#include "loader/core/PasswordFile.h"
#include "platform/OleDateTime.h"

#include <string>

// The manual UTC offset is a time value with date part zero. "h:mm[:ss]";
// an empty text is 00:00:00; any other text gives an invalid value.
OleDateTime ParseTimeOfDay(const std::string& text);
// "hh:mm:ss"; an invalid value as 00:00:00.
std::string FormatTimeOfDay(const OleDateTime& t);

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
    OleDateTime TimeSpan;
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
// The password key is read, never written: the key beside the file it
// opens would protect nothing.
void SaveLoaderSettings(const std::string& settingsFolder, const LoaderSettings& s);
