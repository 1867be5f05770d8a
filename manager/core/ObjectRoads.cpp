/*
 * Supplies the object dialog's checks and the add. ChannelIdOf parses the ID edit. NewObject reads
 * the manager's table defaults, and KeepObjectDefaults replaces them. AddObject creates the tables
 * and writes the rows. When the row write fails, it reloads the new entry from the server, so the
 * list matches what was stored.
 */
#include "manager/core/ObjectRoads.h"

#include "manager/core/KnownRoles.h"

#include <charconv>

std::optional<int> ChannelIdOf(const std::string& text)
{
    // Empty text is the valid id 0, not a refusal.
    if (text.empty())
        return 0;
    int id = 0;
    const char* end = text.data() + text.size();
    // from_chars alone would take a sign.
    if (text.front() < '0' || text.front() > '9')
        return std::nullopt;
    // "42" gives 42; "4x2" stops early and "2147483648" overflows, and both are refused.
    auto [stop, error] = std::from_chars(text.data(), end, id);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return id;
}

DBObject NewObject(const PGREDBManager& manager)
{
    DBObject o;
    o.Reset();
    o.SetOwner(manager.GetCurrentUser());
    const DBTableDefaults d = manager.GetTableDefaults();
    o.SetSchema(d.GetSchema());
    o.SetWriteGrantees(d.GetWriteGrantees());
    o.SetReadGrantees(d.GetReadGrantees());
    // The channel grants start as the write grantees.
    o.SetChannelGrantees(d.GetWriteGrantees());
    o.Channel.HasChannel = 1;
    return o;
}

std::string ObjectGranteeRefusal(const PGREDBManager& manager, const DBObject& o)
{
    return UnknownGranteeRefusal(ObjectAddFailedText, {o.GetWriteGrantees(), o.GetReadGrantees(), o.GetChannelGrantees()},
                                 manager.Roles);
}

bool IsDuplicateObject(const DBList<DBObject>& objects, const DBObject& object)
{
    for (int i = 0; i < objects.GetCount(); ++i) {
        const DBObject listed = objects.GetAt(i);
        // The same number may appear in another schema.
        if (listed.Number == object.Number && listed.GetSchema() == object.GetSchema())
            return true;
    }
    return false;
}

namespace {
void ReadBackObjectRows(PGREDBManager& manager, int index)
{
    // A copy is changed and stored back with SetAt.
    DBObject o = manager.Objects.GetAt(index);
    // The channel is reset before the reload, so if the server holds no channel row the entry
    // keeps this empty one.
    o.Channel = DBChannelInfo();
    o.Channel.HasChannel = 1;
    manager.Objects.SetAt(o, index);
    // An info row that cannot be read takes the object out of the list.
    if (manager.Connection.LoadObjectInfo(manager.Objects, index))
        manager.Connection.LoadObjectChannel(manager.Objects, index, manager.Roles);
}
}

AddObjectResult AddObject(PGREDBManager& manager, const DBObject& object)
{
    if (IsDuplicateObject(manager.Objects, object))
        return AddObjectResult::Duplicate;
    if (!manager.CreateObjectTables(object))
        return AddObjectResult::CreateFailed;
    // CreateObjectTables leaves the new object as the list's last entry; the row write and the
    // read-back use that index.
    const int index = manager.Objects.GetCount() - 1;
    if (!manager.UpdateObjectTables(index, object)) {
        // The entry is refreshed from the server, so it shows what the failed write left rather
        // than what the dialog held.
        ReadBackObjectRows(manager, index);
        return AddObjectResult::UpdateFailed;
    }
    return AddObjectResult::Added;
}

void KeepObjectDefaults(PGREDBManager& manager, const DBObject& object)
{
    // Built fresh, so only the schema and the two grantee lists are carried over.
    DBTableDefaults d;
    d.SetSchema(object.GetSchema());
    d.SetWriteGrantees(object.GetWriteGrantees());
    d.SetReadGrantees(object.GetReadGrantees());
    manager.SetTableDefaults(d);
}
