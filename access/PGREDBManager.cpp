/*
 * Keeps a cached copy of the server catalogue in step with the connection. Every connect path
 * passes its result through LoadAfterConnect, which empties the lists and reloads them, and
 * disconnects when the load fails. The mode given at construction fixes three flags once: whether
 * a reconnect tries the stored parameters first, and whether the load also reads last record
 * indexes and object info rows. The loaded flag is set only by a load that read everything, and
 * any clear resets it.
 */
#include "access/PGREDBManager.h"

#include "access/DBMessages.h"

namespace {

struct ModeFlags {
    int reconnectWithStored, readLastIndexes, readObjectInfo;
};

// Any other mode reads as mode 0.
ModeFlags FlagsOf(int mode)
{
    // Mode 2 gives reconnect and last indexes without object info; a mode such as 7 falls to the
    // default and reads like mode 0.
    switch (mode) {
    case 1:
        return {0, 0, 1};
    case 2:
        return {1, 1, 0};
    default:
        return {0, 0, 0};
    }
}

void SendProgress(const WindowRef& wnd, const char* text)
{
    // Nothing is sent when the target is not a window.
    if (IsWindow(wnd))
        SendMessage(wnd, WM_DB_LOG, reinterpret_cast<WPARAM>(text), 1);
}

}

PGREDBManager::PGREDBManager(int mode)
    : LoadMode(mode),
      ReconnectWithStored(FlagsOf(mode).reconnectWithStored),
      ReadLastIndexes(FlagsOf(mode).readLastIndexes),
      ReadObjectInfo(FlagsOf(mode).readObjectInfo)
{
    ClearParameters();
}

PGREDBManager::~PGREDBManager() { ClearParameters(); }

void PGREDBManager::ClearParameters()
{
    Objects.RemoveAll();
    Roles.Groups.RemoveAll();
    Roles.Users.RemoveAll();
    Databases.RemoveAll();
    Schemas.RemoveAll();
    Tablespaces.RemoveAll();
    loaded = false;
}

bool PGREDBManager::LoadParameters()
{
    SendProgress(NotifyWnd, "Получение параметров БД...");
    // Users are read only after the groups loaded, since their read takes Roles.Groups.
    bool rolesOk = Connection.LoadRoles(Roles.Groups, 0, Roles.Groups);
    if (rolesOk)
        rolesOk = Connection.LoadRoles(Roles.Users, 1, Roles.Groups);
    const bool databasesOk = Connection.LoadDatabases(Databases, Roles);
    const bool tablespacesOk = Connection.LoadTablespaces(Tablespaces, Roles);
    const bool schemasOk = Connection.LoadSchemas(Schemas, Roles);
    const bool objectsOk = Connection.LoadObjectTables(Objects, ReadLastIndexes,
                                                        Schemas.ObjectSchemas(TableDefaults.GetSchema()), Roles);
    // Info and channel rows are read only when ReadObjectInfo is set; otherwise rowsOk is true.
    const bool rowsOk =
        !ReadObjectInfo || (Connection.LoadAllObjectInfo(Objects) && Connection.LoadAllObjectChannels(Objects, Roles));
    // The reader connections are closed on both paths before returning.
    Connection.CloseReaders();
    // A failed row read returns before the closing progress line and without setting loaded.
    if (!rowsOk)
        return false;
    SendProgress(NotifyWnd, "Получение параметров БД завершено.");
    loaded = rolesOk && databasesOk && tablespacesOk && schemasOk && objectsOk &&
             PQstatus(Connection.Conn) == CONNECTION_OK;
    return loaded;
}

DBConnectResult PGREDBManager::LoadAfterConnect(DBConnectResult r)
{
    if (r != DBCONNECT_OK)
        return r;
    ClearParameters();
    if (!LoadParameters()) {
        Disconnect();
        return DBCONNECT_NO_LINK;
    }
    return DBCONNECT_OK;
}

DBConnectResult PGREDBManager::Connect() { return LoadAfterConnect(PGREManager::Connect()); }

DBConnectResult PGREDBManager::ConnectWithParameters(DBConnectParams params, int noDialog, int tryStoredFirst)
{
    return LoadAfterConnect(PGREManager::ConnectWithParameters(std::move(params), noDialog, tryStoredFirst));
}

DBConnectResult PGREDBManager::Reconnect()
{
    // An open connection is closed first, which also empties the lists.
    if (PQstatus(Connection.Conn) == CONNECTION_OK)
        Disconnect();
    // ReconnectWithStored decides whether the stored parameters are tried first; no window is
    // passed.
    return LoadAfterConnect(PGREManager::ConnectWithLogin(0, WindowRef(), ReconnectWithStored));
}

int PGREDBManager::Disconnect()
{
    PGREManager::Disconnect();
    ClearParameters();
    return 1;
}
