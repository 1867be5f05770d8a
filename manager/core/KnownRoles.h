#pragma once
// Grantee lists typed or kept from earlier: only names of the server's roles
// may reach a GRANT, so one unknown name cannot fail a statement that has
// already created something.
#include "access/DBRole.h"

// The names of names that are a group or a login role, in their order.
DBList<std::string> KnownRolesOnly(const DBList<std::string>& names, const DBRoleLists& roles);
