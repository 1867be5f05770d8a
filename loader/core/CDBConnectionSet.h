#pragma once
// One database manager per database named in the settings: connected all or
// none, disconnected, shown in the status bar, and asked for the tables a
// batch of an object goes to. One worker at a time uses a set.
#include "access/DBConnectParams.h"
#include "access/DBList.h"
#include "access/DBTableDefaults.h"
#include "access/PGREDBManager.h"
#include "platform/Window.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

// An object in one database: the manager and the object's index in its list.
struct DBTarget {
    PGREDBManager* Manager = nullptr;
    int Index = -1;
};

class CDBConnectionSet {
public:
    CDBConnectionSet();
    // Deletes the managers without disconnecting them.
    ~CDBConnectionSet();
    CDBConnectionSet(const CDBConnectionSet&) = delete;
    CDBConnectionSet& operator=(const CDBConnectionSet&) = delete;

    // Passed on to every manager and its connection.
    void SetNotifyWnd(const WindowRef& wnd);
    DBConnectParams GetConnectParams() const { return Params; }
    void SetConnectParams(const DBConnectParams& params) { Params = params; }
    DBTableDefaults GetTableDefaults() const { return TableDefaults; }
    void SetTableDefaults(const DBTableDefaults& defaults) { TableDefaults = defaults; }

    // "host:port@user" of the first manager; "" when not connected.
    std::string GetStatusText() const;
    // Connects every database of Params.Database (a comma list; blanks
    // removed, read up to the first empty name), in order, or none: the
    // first failure disconnects those connected before and is returned.
    DBConnectResult ConnectAll(int noDialog, const WindowRef& parent);
    // After a failed ConnectAll: what the failing connect said of a setting
    // the server did not take, for the status line; "" for another failure.
    const std::string& ConnectRefusal() const { return connectRefusal; }
    // Disconnects and deletes every manager.
    void DisconnectAll();
    // Every database that holds object number; when none does, its four
    // tables are made in the first database (owner its user, schema and
    // grants from TableDefaults). Empty when not connected or that failed,
    // and when none of the connected databases holds it while another is
    // not connected (it may hold it).
    DBList<DBTarget> EnsureObjectTables(int number);
    // The same for several numbers, searching each manager's list once.
    // why (when given) gets why the first of them that has none has none.
    std::map<int, DBList<DBTarget>> EnsureObjectTables(const std::vector<int>& numbers, std::string* why = nullptr);

    // Connects again, without a dialog, each manager whose connection was
    // lost (its catalogue and record indexes are read anew). The number of
    // managers still not connected.
    int ReconnectLost();
    // Manager i's database as host:port/name (the journal's name for it).
    std::string DatabaseId(int i) const;

    std::vector<std::unique_ptr<PGREDBManager>> Managers;
    int LoadMode = 2;
    WindowRef NotifyWnd;
    DBConnectParams Params;
    DBTableDefaults TableDefaults;
    // Given to every new manager's connection; tests shorten it.
    DBConnectTiming ConnectTiming;
    // Given to every manager's connection: when set, a connect in progress
    // ends at once (the watcher's stop request).
    const ManualResetEvent* CancelEvent = nullptr;

private:
    std::unique_ptr<PGREDBManager> NewManager(const std::string& database) const;
    // The four tables of an object no database holds, in the first one;
    // why they could not be made, when they could not.
    DBList<DBTarget> CreateObject(int number, std::string& why);
    // Why the first database refused to make them (its last statement failed).
    std::string CreateRefusal(const DBObject& object);
    DBConnectParams ParamsFor(const std::string& database) const;
    std::string connectRefusal;
};
