#pragma once
// The objects page's roads without windows: the preset of a new object, the
// checks before an add, the add itself and the defaults it leaves behind.
#include "access/PGREDBManager.h"

#include <optional>
#include <string>

// Object numbers are the four digits of the table names.
constexpr int MaxObjectNumber = 9999;

// The channel id of the ID edit's digits, when the ID column (integer) holds
// that number; empty is 0. Anything else is refused with the text below.
std::optional<int> ChannelIdOf(const std::string& text);
inline constexpr char ChannelIdRefusal[] = "ID должен быть числом от 0 до 2147483647.";

// The add dialog's start: number 1, its name, channel 1 of type 5, the
// connected user as owner, the new-table defaults' schema and grantees.
DBObject NewObject(const PGREDBManager& manager);

inline constexpr char ObjectAddFailedText[] = "Ошибка при добавлении объекта";
// Checked before the add: a grantee of the three lists that names no role.
std::string ObjectGranteeRefusal(const PGREDBManager& manager, const DBObject& object);

// An object of the list has the same number in the same schema.
bool IsDuplicateObject(const DBList<DBObject>& objects, const DBObject& object);

enum class AddObjectResult {
    Added,
    Duplicate,     // nothing created
    CreateFailed,  // nothing created
    // The tables exist; the object is listed last as the server holds it:
    // its info row, and its channel row, or while the channel table holds
    // none a channel with nothing set (id 0, no type), so that the next edit
    // writes the one the user enters.
    UpdateFailed,
};
// Refuses a duplicate, creates the four tables and writes the info and
// channel rows.
AddObjectResult AddObject(PGREDBManager& manager, const DBObject& object);

// A confirmed object dialog makes its schema and grantees the new-table defaults.
void KeepObjectDefaults(PGREDBManager& manager, const DBObject& object);
