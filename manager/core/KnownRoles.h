#pragma once
// Grantee lists typed or kept from earlier: only names of the server's roles
// may reach a GRANT, so one unknown name cannot fail a statement that has
// already created something; the add is refused before anything is sent.
#include "access/DBRole.h"

#include <initializer_list>
#include <string>

// failure (the page's message for a failed add) and the first name of lists
// that is neither a group nor a login role; "" when every name is a role.
std::string UnknownGranteeRefusal(const std::string& failure, std::initializer_list<DBList<std::string>> lists,
                                  const DBRoleLists& roles);
