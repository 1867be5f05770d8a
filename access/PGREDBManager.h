#pragma once
// One database of either program: a connection that, after every successful
// connect, reads the server catalogue into the lists below, and the
// operations that change the catalogue and keep those lists in step.
#include "access/DBDatabase.h"
#include "access/DBList.h"
#include "access/DBObject.h"
#include "access/DBRole.h"
#include "access/DBSchema.h"
#include "access/DBTableDefaults.h"
#include "access/DBTablespace.h"
#include "access/PGREManager.h"
#include "platform/Window.h"

class PGREDBManager : public PGREManager {
public:
    // mode 0 reads the base catalogue only; 1 (the configuration program)
    // also the objects' info and channel rows; 2 (the loader) also the last
    // record indexes, and reconnects with the stored parameters first.
    explicit PGREDBManager(int mode);
    // Empties the lists; does not disconnect.
    ~PGREDBManager() override;

    // A connect that succeeds loads the catalogue; a failed load disconnects
    // and gives DBCONNECT_NO_LINK.
    DBConnectResult Connect() override;
    DBConnectResult ConnectWithParameters(DBConnectParams params, int noDialog, int tryStoredFirst) override;
    DBConnectResult Reconnect() override;
    // Closes the connection and empties every list but TableDefaults.
    int Disconnect() override;

    // Empties Objects, the role lists, Databases, the schemas and Tablespaces.
    void ClearParameters();
    // Reads the catalogue; false when a reader failed (the other readers
    // still run) or the connection was lost meanwhile: a read that ended
    // part-way never stands for the database's catalogue.
    bool LoadParameters();
    // Whether the lists hold the catalogue as a load that succeeded read it,
    // nothing cleared since: work over every object asks this first.
    bool Loaded() const { return loaded; }

    DBTableDefaults GetTableDefaults() const { return TableDefaults; }
    void SetTableDefaults(DBTableDefaults defaults) { TableDefaults = std::move(defaults); }

    // ---- Catalogue changes (PGREDBManagerChanges.cpp) ----
    // The create, alter and drop operations on object tables, roles,
    // tablespaces, databases and schemas: each runs its statements and, only
    // once the server accepted them, changes the lists (a new record last).
    // An index outside its list gives false and runs nothing.

    // Into Roles.Users (login) or Roles.Groups; the listed record has no
    // password (AlterRole likewise).
    bool CreateRole(int login, DBRole role);
    bool DropRole(int index, int login);
    bool AlterRole(int index, DBRole role, int login);
    bool CreateTablespace(DBTablespace ts);
    bool DropTablespace(int index);
    bool RenameTablespace(int index, DBTablespace ts);
    bool CreateDatabase(DBDatabase db);
    bool DropDatabase(int index);
    bool CreateSchema(DBSchema schema);
    bool DropSchema(int index);
    // Name, USAGE and CREATE grantees of the schema at index become changed's;
    // the listed objects in it follow a rename.
    bool AlterSchema(int index, DBSchema changed);

    // The four tables of a new object; the object, with the four layouts as
    // its columns and neither name nor channel yet, is appended.
    bool CreateObjectTables(DBObject object);
    // Rewrites the rows and grants that differ from the listed object, then
    // stores object (keeping the listed columns). Nothing runs for another
    // number or no change.
    bool UpdateObjectTables(int index, DBObject object);
    bool ChangeTablePrivileges(std::string role, int grant, std::string privilege, int channelTable, DBObject object);
    // Removed from the list only when its tables are gone.
    bool DropObjectTables(int index);

    // ---- end of catalogue changes ----

    WindowRef NotifyWnd;  // receives the load's two progress lines
    int LoadMode;
    int ReconnectWithStored;
    int ReadLastIndexes;
    int ReadObjectInfo;

    DBList<DBDatabase> Databases;
    DBRoleLists Roles;
    DBSchemaList Schemas;
    DBList<DBObject> Objects;
    DBList<DBTablespace> Tablespaces;

private:
    // Clears and loads the catalogue after a connect that gave r.
    DBConnectResult LoadAfterConnect(DBConnectResult r);

    DBTableDefaults TableDefaults;
    bool loaded = false;
};
