#pragma once
// The schemas page's roads without windows: who may add, edit and delete a
// schema, the add dialog's start and the add itself. A refusal is the text
// the page shows; "" allows.
#include "access/PGREDBManager.h"
#include "manager/core/AddResult.h"

#include <string>

// A superuser, or a role that may create in the connected database (which
// must be one the list shows).
std::string SchemaAddRefusal(const PGREDBManager& manager);
std::string SchemaEditRefusal(const PGREDBManager& manager);
// A superuser, or the user whose own name is the schema's owner.
std::string SchemaDeleteRefusal(const PGREDBManager& manager, int index);

// Empty, owned by the connected user.
DBSchema NewSchema(const PGREDBManager& manager);

inline constexpr char SchemaAddFailedText[] = "Ошибка при добавлении схемы";
// Checked before the add: a grantee that names no role.
std::string SchemaGranteeRefusal(const PGREDBManager& manager, const DBSchema& schema);
AddResult AddSchema(PGREDBManager& manager, const DBSchema& schema);
