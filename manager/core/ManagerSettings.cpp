/*
 * Maps the manager's connection parameters and table defaults to the Provider and DataBase
 * sections of KVTDBManager.ini.
 */
#include "manager/core/ManagerSettings.h"

#include "platform/IniProfile.h"

std::string ManagerIniPath(const std::string& settingsFolder)
{
    // The file name is appended directly, so settingsFolder must end with its separator.
    return settingsFolder + "KVTDBManager.ini";
}

void LoadManagerSettings(const std::string& settingsFolder, PGREDBManager& manager)
{
    IniProfile ini(ManagerIniPath(settingsFolder));
    DBConnectParams p;
    // Host, Port and DBName fall back to DBConnectParams' own defaults; the user and the password
    // fall back to empty.
    p.Host = ini.GetString("Provider", "Host", p.Host);
    p.Port = ini.GetInt("Provider", "Port", p.Port);
    p.User = ini.GetString("Provider", "Username", "");
    p.Password = ini.GetString("Provider", "Password", "");
    p.Database = ini.GetString("Provider", "DBName", p.Database);
    manager.SetConnectParams(p);

    DBTableDefaults d;
    // Without the file: schema kvt, full rights for kvt-admin and read rights for kvt-role.
    d.SetSchema(ini.GetString("DataBase", "Schema", "kvt"));
    d.SetWriteText(ini.GetString("DataBase", "GrantAll", "kvt-admin"));
    d.SetReadText(ini.GetString("DataBase", "GrantSelect", "kvt-role"));
    manager.SetTableDefaults(d);
}

void SaveManagerSettings(const std::string& settingsFolder, const PGREDBManager& manager)
{
    IniProfile ini(ManagerIniPath(settingsFolder));
    // Nothing here touches Password, so a password already in the file stays as it is.
    const DBConnectParams p = manager.GetConnectParams();
    ini.WriteString("Provider", "Host", p.Host);
    ini.WriteInt("Provider", "Port", p.Port);
    ini.WriteString("Provider", "DBName", p.Database);
    ini.WriteString("Provider", "UserName", p.User);
    const DBTableDefaults d = manager.GetTableDefaults();
    ini.WriteString("DataBase", "Schema", d.GetSchema());
    ini.WriteString("DataBase", "GrantAll", d.GetWriteText());
    ini.WriteString("DataBase", "GrantSelect", d.GetReadText());
}
