#pragma once
// The objects page's roads without windows: the preset of a new object, the
// checks before an add, the add itself and the defaults it leaves behind.
#include "access/PGREDBManager.h"

// Object numbers are the four digits of the table names.
constexpr int MaxObjectNumber = 9999;

// The add dialog's start: number 1, its name, channel 1 of type 5, the
// connected user as owner, the new-table defaults' schema and grantees.
DBObject NewObject(const PGREDBManager& manager);

// Names that are neither a group nor a login role leave the three grantee lists.
void DropUnknownGrantees(DBObject& object, const DBRoleLists& roles);

// An object of the list has the same number in the same schema.
bool IsDuplicateObject(const DBList<DBObject>& objects, const DBObject& object);

enum class AddObjectResult {
    Added,
    Duplicate,     // nothing created
    CreateFailed,  // nothing created
    UpdateFailed,  // the tables exist and the object is listed last, without its rows
};
// Drops unknown grantees, refuses a duplicate, creates the four tables and
// writes the info and channel rows.
AddObjectResult AddObject(PGREDBManager& manager, DBObject object);

// A confirmed object dialog makes its schema and grantees the new-table defaults.
void KeepObjectDefaults(PGREDBManager& manager, const DBObject& object);
