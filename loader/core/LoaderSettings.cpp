/*
 * Reads and writes the loader's settings: keys of the INI file in the settings folder, and the
 * database password in the encrypted password file beside it. Loading starts from a default
 * LoaderSettings and gives each key a default, mostly the field's own value, so a missing file or
 * key keeps it; the scan delay is clamped and the offset text parsed on the way in.
 */
#include "loader/core/LoaderSettings.h"

#include "platform/IniProfile.h"

#include <algorithm>
#include <cstdio>

OleDateTime ParseTimeOfDay(const std::string& text)
{
    if (text.empty())
        return OleDateTime(0.0);
    int h = 0, m = 0, s = 0, used = 0;
    // %n stores the characters read so far and is not counted in the return value, once after the
    // minutes and again after the seconds: "7:05" gives 2 fields and used 4, "7:05:30" gives 3 and
    // 7, "7:05x" gives used 4 of 5 and so an invalid value.
    int fields = std::sscanf(text.c_str(), "%d:%d%n:%d%n", &h, &m, &used, &s, &used);
    if (fields < 2 || static_cast<size_t>(used) != text.size() || h < 0 || h > 23 || m < 0 || m > 59
        || s < 0 || s > 59) {
        OleDateTime invalid;
        invalid.Valid = false;
        return invalid;
    }
    // A fraction of a day: "7:05:30" is (7*60+5)*60+30 = 25530 seconds, and 25530 / 86400 ≈
    // 0.2955.
    return OleDateTime(((h * 60 + m) * 60 + (fields == 3 ? s : 0)) / 86400.0);
}

std::string FormatTimeOfDay(const OleDateTime& t)
{
    OleDateTime::Parts p{};
    if (!t.GetParts(p))
        p = {};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", p.Hour, p.Minute, p.Second);
    return buf;
}

int ClampReadTimeOut(int ms)
{
    // A value outside the limits becomes the nearest one: 0 gives 100 ms, 5000000 gives 3600000.
    return std::clamp(ms, MinReadTimeOut, MaxReadTimeOut);
}

std::string IniPath(const std::string& settingsFolder)
{
    return settingsFolder + "KVTDBConverter.ini";
}

std::string PasswordFilePath(const std::string& settingsFolder)
{
    return settingsFolder + "KVTDBConverter.dat";
}

std::string DefaultInbox(const std::string& settingsFolder)
{
    return settingsFolder + "temp/";
}

LoaderSettings LoadLoaderSettings(const std::string& settingsFolder)
{
    IniProfile ini(IniPath(settingsFolder));
    LoaderSettings s;
    s.Params.Host = ini.GetString("Provider", "Host", s.Params.Host);
    s.Params.Port = ini.GetInt("Provider", "Port", s.Params.Port);
    s.Params.SaveUserName = ini.GetInt("Provider", "SaveUsername", 1) != 0;
    s.Params.User = ini.GetString("Provider", "Username", "");
    s.Params.Database = ini.GetString("Provider", "DBName", s.Params.Database);

    // A missing key, or one that is not 32 hex digits, leaves s.Key at the built-in key.
    ParsePasswordKey(ini.GetString("Settings", "PasswordKey", ""), s.Key);
    std::string password = CPasswordFile(PasswordFilePath(settingsFolder), s.Key).Read();
    // Read returns the zero padding of whole blocks, so zeros are stripped: "secret" comes back as
    // 16 bytes, 6 letters and 10 zeros, and leaves as "secret".
    password.erase(std::remove(password.begin(), password.end(), '\0'), password.end());
    s.Params.Password = password;

    s.RDReadTimeOut = ClampReadTimeOut(ini.GetInt("Folder", "RDReadTimeOut", s.RDReadTimeOut));
    // Without the key the inbox is the folder "temp/" in the settings folder.
    s.RDDir = ini.GetString("Folder", "RDDir", DefaultInbox(settingsFolder));
    s.TestMode = ini.GetInt("Settings", "TestMode", 0);
    s.AutoStart = ini.GetInt("Settings", "AutoStart", 0);
    s.StartMin = ini.GetInt("Settings", "StartMin", 0);
    s.Schema = ini.GetString("DataBase", "Schema", s.Schema);
    s.GrantAll = ini.GetString("DataBase", "GrantAll", s.GrantAll);
    s.GrantSelect = ini.GetString("DataBase", "GrantSelect", s.GrantSelect);
    // No key gives empty text and so 00:00:00; a malformed one gives an invalid value.
    s.TimeSpan = ParseTimeOfDay(ini.GetString("Settings", "TimeSpan", ""));
    s.TimeParam = ini.GetInt("Settings", "TimeParam", s.TimeParam);
    s.FilterTimeCheck = ini.GetInt("Settings", "FilterTimeCheck", 0);
    s.FilterTime = ini.GetInt("Settings", "FilterTime", 0);
    return s;
}

void SaveLoaderSettings(const std::string& settingsFolder, const LoaderSettings& s)
{
    IniProfile ini(IniPath(settingsFolder));
    ini.WriteString("Provider", "Host", s.Params.Host);
    ini.WriteInt("Provider", "Port", s.Params.Port);
    ini.WriteInt("Provider", "SaveUsername", s.Params.SaveUserName ? 1 : 0);
    ini.WriteString("Provider", "DBName", s.Params.Database);
    ini.WriteString("Provider", "UserName", s.Params.User);
    ini.WriteInt("Folder", "RDReadTimeOut", s.RDReadTimeOut);
    ini.WriteString("Folder", "RDDir", s.RDDir);
    ini.WriteInt("Settings", "TestMode", s.TestMode);
    ini.WriteInt("Settings", "AutoStart", s.AutoStart);
    ini.WriteInt("Settings", "StartMin", s.StartMin);
    ini.WriteString("DataBase", "Schema", s.Schema);
    ini.WriteString("DataBase", "GrantAll", s.GrantAll);
    ini.WriteString("DataBase", "GrantSelect", s.GrantSelect);
    ini.WriteString("Settings", "TimeSpan", FormatTimeOfDay(s.TimeSpan));
    ini.WriteInt("Settings", "TimeParam", s.TimeParam);
    ini.WriteInt("Settings", "FilterTime", s.FilterTime);
    ini.WriteInt("Settings", "FilterTimeCheck", s.FilterTimeCheck);
    CPasswordFile(PasswordFilePath(settingsFolder), s.Key).Write(s.Params.Password);
}
