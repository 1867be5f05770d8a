#pragma once
// The databases page's roads without windows: who may add a database, the
// add dialog's start and the add itself. Editing and deleting are refused to
// everyone. A refusal is the text the page shows; "" allows.
#include "access/PGREDBManager.h"
#include "manager/core/AddResult.h"

#include <string>

// A superuser, or a role with the create-database right (also through a group).
std::string DatabaseAddRefusal(const DBRoleLists& roles);
inline constexpr char DatabaseEditRefusal[] = "Данная версия программы не позволяет редактировать базы данных.";
inline constexpr char DatabaseDeleteRefusal[] = "Данная версия программы не позволяет удалять базы данных.";

// Empty, owned by the connected user.
DBDatabase NewDatabase(const PGREDBManager& manager);

inline constexpr char DatabaseAddFailedText[] = "Ошибка при добавлении базы данных";
// Checked before the add: a grant that fails after CREATE DATABASE would
// leave the database made but reported failed.
std::string DatabaseGranteeRefusal(const PGREDBManager& manager, const DBDatabase& database);
AddResult AddDatabase(PGREDBManager& manager, const DBDatabase& database);
