#pragma once
// Grantee lists as the server decodes its ACLs (aclexplode joined to the
// roles), so a role whose name holds a comma, a quote or a backslash is read
// whole, never split out of the ACL's text.
#include "access/DBList.h"

#include <libpq-fe.h>

#include <string>

// A join to add to a query over a catalogue table whose ACL column is acl:
// one row per ACL entry that holds one of privileges (a list of quoted
// privilege names, 'INSERT','SELECT'), in the ACL's order (AclOrder), or one
// row without a grantee when none does. Select AclColumns with it.
std::string AclJoin(const std::string& acl, const std::string& privileges);

// The privilege's name and the grantee's name ("" for PUBLIC); both NULL on
// the row of a record without grantees.
inline constexpr char AclColumns[] = "a.privilege_type, coalesce(g.rolname, '')";
// What to order by after the record's own key.
inline constexpr char AclOrder[] = "a.n";

// The grantees in rows first to end - 1 of r whose privilege (at column
// privilegeColumn, the name at the next column) is privilege.
DBList<std::string> AclGrantees(const PGresult* r, int first, int end, int privilegeColumn, const char* privilege);
