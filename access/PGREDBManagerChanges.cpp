// The manager's create, alter and drop operations: each runs its statements
// on the connection and, once the server accepted them, brings the cached
// list in step. A new record is appended at the end.
#include "access/PGREDBManager.h"

#include "access/CatalogFilters.h"
#include "access/GranteeChanges.h"
#include "access/TableLayouts.h"

namespace {

bool InRange(int index, int count)
{
    // For a count of 3 only 0, 1 and 2 pass; -1 does not.
    return index >= 0 && index < count;
}

}  // namespace

bool PGREDBManager::CreateRole(int login, DBRole role)
{
    // The list changes only after the server accepted the create.
    if (!Connection.CreateRole(login, role))
        return false;
    role.Password.clear();  // the server holds it now; the cache keeps no secret
    (login ? Roles.Users : Roles.Groups).Add(role);
    return true;
}

bool PGREDBManager::DropRole(int index, int login)
{
    DBList<DBRole>& list = login ? Roles.Users : Roles.Groups;
    // An index outside the list runs nothing; after a failed drop the record stays.
    if (!InRange(index, list.GetCount()) || !Connection.DropRole(list.GetAt(index)))
        return false;
    list.RemoveAt(index);
    return true;
}

bool PGREDBManager::AlterRole(int index, DBRole role, int login)
{
    DBList<DBRole>& list = login ? Roles.Users : Roles.Groups;
    if (!InRange(index, list.GetCount()) || !Connection.AlterRole(list.GetAt(index), role, login))
        return false;
    role.Password.clear();
    // The listed record is replaced whole by role at the same index.
    list.SetAt(role, index);
    return true;
}

bool PGREDBManager::CreateTablespace(DBTablespace ts)
{
    if (!Connection.CreateTablespace(ts))
        return false;
    AddUserTablespace(Tablespaces, ts);
    return true;
}

bool PGREDBManager::DropTablespace(int index)
{
    if (!InRange(index, Tablespaces.GetCount()) || !Connection.DropTablespace(Tablespaces.GetAt(index)))
        return false;
    Tablespaces.RemoveAt(index);
    return true;
}

bool PGREDBManager::RenameTablespace(int index, DBTablespace ts)
{
    if (!InRange(index, Tablespaces.GetCount()) || !Connection.RenameTablespace(Tablespaces.GetAt(index), ts))
        return false;
    // ts replaces the listed record even when RenameTablespace ran nothing for an unchanged name.
    Tablespaces.SetAt(ts, index);
    return true;
}

bool PGREDBManager::CreateDatabase(DBDatabase db)
{
    if (!Connection.CreateDatabase(db))
        return false;
    AddUserDatabase(Databases, db);
    return true;
}

bool PGREDBManager::DropDatabase(int index)
{
    if (!InRange(index, Databases.GetCount()) || !Connection.DropDatabase(Databases.GetAt(index)))
        return false;
    Databases.RemoveAt(index);
    return true;
}

bool PGREDBManager::CreateSchema(DBSchema schema)
{
    if (!Connection.CreateSchema(schema))
        return false;
    Schemas.Add(schema);
    return true;
}

bool PGREDBManager::DropSchema(int index)
{
    if (!InRange(index, Schemas.Schemas.GetCount()) || !Connection.DropSchema(Schemas.Schemas.GetAt(index)))
        return false;
    // Only the schema record goes; objects listed under that schema are not touched.
    Schemas.Schemas.RemoveAt(index);
    return true;
}

bool PGREDBManager::AlterSchema(int index, DBSchema changed)
{
    if (!InRange(index, Schemas.Schemas.GetCount()) || !Connection.AlterSchema(Schemas.Schemas.GetAt(index), changed))
        return false;
    // The objects' tables moved with their schema; statements on them must
    // name the new one (a drop by the old name would pass with nothing dropped).
    const std::string old = Schemas.Schemas.GetAt(index).Name;
    for (int i = 0; i < Objects.GetCount(); ++i) {
        DBObject o = Objects.GetAt(i);
        // Every listed object whose schema had the old name now names the new one; the others keep
        // theirs.
        if (o.GetSchema() == old) {
            o.SetSchema(changed.Name);
            Objects.SetAt(o, i);
        }
    }
    Schemas.Schemas.SetAt(changed, index);
    return true;
}

bool PGREDBManager::CreateObjectTables(DBObject object)
{
    // Only the number, owner, schema and the three grantee lists are copied, so nothing else of
    // object reaches the server or the list.
    DBObject n;
    n.Number = object.Number;
    n.SetOwner(object.GetOwner());
    n.SetSchema(object.GetSchema());
    n.SetWriteGrantees(object.GetWriteGrantees());
    n.SetReadGrantees(object.GetReadGrantees());
    n.SetChannelGrantees(object.GetChannelGrantees());
    if (!Connection.CreateObjectTables(n))
        return false;
    // The columns get the fixed layouts only after the tables exist.
    n.SetInfoColumns(GetInfoTableLayout());
    n.SetChannelColumns(GetChannelTableLayout());
    n.SetDataColumns(GetDataTableLayout());
    n.SetExtraColumns(GetExtraTableLayout());
    Objects.Add(n);
    return true;
}

bool PGREDBManager::UpdateObjectTables(int index, DBObject object)
{
    if (!InRange(index, Objects.GetCount()))
        return false;
    DBObject listed = Objects.GetAt(index);
    // The bits of c pick the work below: 2 rewrites the info row, 4 the channel row, and 8, 16 and
    // 32 change write, read and channel grants; for c = 10 only the info row and the write grants
    // change.
    int c = listed.GetChanges(object);
    if (c == 0 || c == 1)
        return true;
    // Without a channel, the channel row and channel grants are skipped even when their bits are
    // set.
    bool channel = object.Channel.HasChannel != 0;
    // A failure at any step returns false with earlier statements applied and the listed object
    // unchanged.
    if ((c & 2) && !Connection.RewriteInfoRow(object))
        return false;
    if ((c & 4) && channel && !Connection.RewriteChannelRow(object))
        return false;

    // A writer loses ALL (what older tables granted) and gains WritePrivileges.
    auto change = [&](const DBList<std::string>& left, const DBList<std::string>& joined, const char* revoked,
                      const char* granted, int channelTable) {
        return RunGranteeChanges(
            left, joined,
            [&](const std::string& role) { return ChangeTablePrivileges(role, 0, revoked, channelTable, object); },
            [&](const std::string& role) { return ChangeTablePrivileges(role, 1, granted, channelTable, object); });
    };
    DBList<std::string> oldWrite = listed.GetWriteGrantees(), newWrite = object.GetWriteGrantees();
    DBList<std::string> oldRead = listed.GetReadGrantees(), newRead = object.GetReadGrantees();
    DBList<std::string> leftWrite;
    if (c & 8) {
        // leftWrite is kept for the read step below.
        leftWrite = LeftGrantees(oldWrite, newWrite);
        if (!change(leftWrite, LeftGrantees(newWrite, oldWrite), "ALL", WritePrivileges, 0))
            return false;
    }
    // A write grantee holds SELECT through its write rights: it loses no
    // SELECT here. A
    // role that lost ALL but stays a reader gets its SELECT back.
    DBList<std::string> leftRead, joinedRead;
    if (c & 16) {
        DBList<std::string> left = LeftGrantees(oldRead, newRead);
        for (int i = 0; i < left.GetCount(); ++i)
            if (newWrite.Find(left.GetAt(i)) < 0)
                leftRead.Add(left.GetAt(i));
        joinedRead = LeftGrantees(newRead, oldRead);
    }
    // AddUnique keeps such a role once when it is also a newly joined reader.
    for (int i = 0; i < leftWrite.GetCount(); ++i)
        if (newRead.Find(leftWrite.GetAt(i)) >= 0)
            joinedRead.AddUnique(leftWrite.GetAt(i));
    // This runs even when neither bit 8 nor bit 16 was set; both lists are then empty.
    if (!change(leftRead, joinedRead, "SELECT", "SELECT", 0))
        return false;
    if ((c & 32) && channel) {
        DBList<std::string> oldChannel = listed.GetChannelGrantees(), newChannel = object.GetChannelGrantees();
        if (!change(LeftGrantees(oldChannel, newChannel), LeftGrantees(newChannel, oldChannel), "ALL", WritePrivileges,
                    1))
            return false;
    }

    // An update changes rows and grants, never the tables' columns.
    object.SetInfoColumns(listed.GetInfoColumns());
    object.SetChannelColumns(listed.GetChannelColumns());
    object.SetDataColumns(listed.GetDataColumns());
    object.SetExtraColumns(listed.GetExtraColumns());
    // object is stored only after every statement succeeded.
    Objects.SetAt(object, index);
    return true;
}

bool PGREDBManager::ChangeTablePrivileges(std::string role, int grant, std::string privilege, int channelTable,
                                          DBObject object)
{
    // Runs straight on the connection, with no index check and no change to the list.
    return Connection.ChangeTablePrivileges(role, grant, privilege, channelTable, object);
}

bool PGREDBManager::DropObjectTables(int index)
{
    // An index outside the list runs nothing; the record stays when the drop fails.
    if (!InRange(index, Objects.GetCount()) || !Connection.DropObjectTables(Objects.GetAt(index)))
        return false;
    Objects.RemoveAt(index);
    return true;
}
