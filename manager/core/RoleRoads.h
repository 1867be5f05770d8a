#pragma once
// The roles and group roles pages' roads without windows: who may add, edit
// and delete a role, and the add itself. A refusal is the text the page
// shows; "" allows. login is 1 for login roles, 0 for group roles.
#include "access/PGREDBManager.h"
#include "manager/core/AddResult.h"

#include <string>

std::string RoleAddRefusal(const DBRoleLists& roles);
// target: the listed role the page would change.
std::string RoleEditRefusal(const PGREDBManager& manager, const DBRole& target);
std::string RoleDeleteRefusal(const PGREDBManager& manager, const DBRole& target);

// A name taken in either list is a duplicate.
AddResult AddRole(PGREDBManager& manager, int login, const DBRole& role);
