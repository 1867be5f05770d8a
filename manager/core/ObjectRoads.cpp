#include "manager/core/ObjectRoads.h"

#include "manager/core/KnownRoles.h"

DBObject NewObject(const PGREDBManager& manager)
{
    DBObject o;
    o.Reset();
    o.SetOwner(manager.GetCurrentUser());
    const DBTableDefaults d = manager.GetTableDefaults();
    o.SetSchema(d.GetSchema());
    o.SetWriteGrantees(d.GetWriteGrantees());
    o.SetReadGrantees(d.GetReadGrantees());
    o.SetChannelGrantees(d.GetWriteGrantees());
    o.Channel.HasChannel = 1;
    return o;
}

void DropUnknownGrantees(DBObject& o, const DBRoleLists& roles)
{
    o.SetWriteGrantees(KnownRolesOnly(o.GetWriteGrantees(), roles));
    o.SetReadGrantees(KnownRolesOnly(o.GetReadGrantees(), roles));
    o.SetChannelGrantees(KnownRolesOnly(o.GetChannelGrantees(), roles));
}

bool IsDuplicateObject(const DBList<DBObject>& objects, const DBObject& object)
{
    for (int i = 0; i < objects.GetCount(); ++i) {
        const DBObject listed = objects.GetAt(i);
        if (listed.Number == object.Number && listed.GetSchema() == object.GetSchema())
            return true;
    }
    return false;
}

AddObjectResult AddObject(PGREDBManager& manager, DBObject object)
{
    DropUnknownGrantees(object, manager.Roles);
    if (IsDuplicateObject(manager.Objects, object))
        return AddObjectResult::Duplicate;
    if (!manager.CreateObjectTables(object))
        return AddObjectResult::CreateFailed;
    if (!manager.UpdateObjectTables(manager.Objects.GetCount() - 1, object))
        return AddObjectResult::UpdateFailed;
    return AddObjectResult::Added;
}

void KeepObjectDefaults(PGREDBManager& manager, const DBObject& object)
{
    DBTableDefaults d;
    d.SetSchema(object.GetSchema());
    d.SetWriteGrantees(object.GetWriteGrantees());
    d.SetReadGrantees(object.GetReadGrantees());
    manager.SetTableDefaults(d);
}
