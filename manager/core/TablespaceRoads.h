#pragma once
// The tablespaces page's roads without windows: who may add, rename and
// drop a tablespace, the add dialog's start, the add itself and the text of
// a failed add. A refusal is the text the page shows; "" allows.
#include "access/PGREDBManager.h"
#include "manager/core/AddResult.h"

#include <string>

// Only a superuser adds.
std::string TablespaceAddRefusal(const DBRoleLists& roles);
// A superuser, or the user whose own name is the tablespace's owner.
std::string TablespaceEditRefusal(const PGREDBManager& manager, int index);
std::string TablespaceDeleteRefusal(const PGREDBManager& manager, int index);

// Empty, owned by the connected user.
DBTablespace NewTablespace(const PGREDBManager& manager);

AddResult AddTablespace(PGREDBManager& manager, const DBTablespace& tablespace);
// What a failed CREATE TABLESPACE tells the user, by its SQLSTATE.
std::string TablespaceAddFailureText(const std::string& sqlState);
