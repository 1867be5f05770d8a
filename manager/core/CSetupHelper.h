#pragma once
// The set-up steps of the standard-configuration wizard: the service account
// and the server's service (step 1), the standard roles, database and schema
// (step 2), the first users and the superuser's password (step 3). Runs on
// the wizard's step thread; texts go to NotifyWnd as WM_DB_LOG.
#include "access/DBConnectParams.h"
#include "access/DBList.h"
#include "access/DBRole.h"
#include "manager/core/ServiceHost.h"
#include "platform/Window.h"

#include <chrono>
#include <string>

class PGREDBManager;

// The names step 2 and 3 create and use; tests give unique ones.
struct StandardNames {
    std::string Database = "kvtdb";
    std::string Schema = "kvt";
    std::string ReadGroup = "kvt-role";
    std::string WriteGroup = "kvt-admin";
    std::string Superuser = "postgres";
    std::string AdminDatabase = "postgres";
};

class CSetupHelper {
public:
    CSetupHelper(PGREDBManager* manager, ServiceHost* host);

    // ---- the account and the service ----
    bool SetUpAccount(const std::string& password);
    bool SetUpService(const std::string& password);
    // Polls the state every PollStep until it is 0, stopped or running, for at
    // most WaitLimit; true when running.
    bool WaitServiceRunning();

    bool AccountExists();
    bool CreateAccount(const std::string& password);
    // The account gets the server's folder (the right to run the server).
    bool GrantServiceLogonRight();
    bool CheckLogon(const std::string& password);
    void ShowAccountError(const std::string& function, int code);
    bool ServiceExists();
    int ServiceState();
    // A cluster this program finished in the data folder: made when the
    // folder is missing; anything else there fails the step, left as it is.
    bool PrepareCluster(const std::string& password);
    // The service record.
    bool CreateDbService();
    // The port in force, in the cluster's settings file and the record.
    bool ApplyServerSettings();
    bool StartDbService();
    bool StopDbService();

    // ---- the standard objects ----
    DBConnectParams DefaultConnectionParams() const;
    // As the superuser; an empty password first, then AdminPassword once.
    bool ConnectTo(const std::string& database);
    bool ReconnectWith(const DBConnectParams& params);
    bool CreateGroupRole(const std::string& name);
    bool DropGroupRole(const std::string& name);
    bool CreateStandardDatabase();
    bool CreateStandardSchema();
    bool CreateStandardObjects();
    // Drops what the last CreateStandardObjects created, nothing else.
    void RollbackStandardObjects();
    bool CreateUsers(const DBList<DBRole>& users);
    bool SetPostgresPassword(const std::string& password);

    WindowRef NotifyWnd;
    DBConnectParams Params;
    PGREDBManager* Manager;
    ServiceHost* Host;
    StandardNames Names;
    // The superuser's password the cluster was created with (the wizard's).
    std::string AdminPassword;
    // The server's port (the settings').
    int Port = 5432;
    std::chrono::milliseconds PollStep{200};
    std::chrono::milliseconds WaitLimit{std::chrono::minutes(2)};

private:
    void Send(const std::string& text);
    // True for the service tool's success; its failure's text is sent.
    bool ServiceToolDid(int code);
    DBConnectResult Connect(const DBConnectParams& params);

    // Which standard objects were there before the last attempt.
    bool hadReadGroup = false;
    bool hadWriteGroup = false;
    bool hadDatabase = false;
};

// The status texts of the set-up.
inline constexpr char WrongPasswordText[] = "Пароль не подходит.";
inline constexpr char ServiceNotRunningText[] = "Служба PostgreSQL не запущена!";
inline constexpr char SettingsFailedText[] = "Не удалось записать настройки сервера: %i";
inline constexpr char NotRootText[] = "Для настройки сервера запустите программу от имени root.";
inline constexpr char DataFolderTakenText[] = "Папка данных %s занята.";
inline constexpr char DataFolderNotWholeText[] =
    "В папке данных %s нет готового кластера, созданного установщиком (например, её оставил прерванный initdb). "
    "Установщик её не изменяет: остановите запущенный в ней сервер, если он есть, удалите папку или перенесите её "
    "в другое место и повторите шаг.";
