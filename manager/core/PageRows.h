#pragma once
// What the six list pages show: their columns (headings and widths for a
// list W pixels wide; divisions truncate) and the texts of one record's row.
#include "access/DBDatabase.h"
#include "access/DBObject.h"
#include "access/DBRole.h"
#include "access/DBSchema.h"
#include "access/DBTablespace.h"

#include <string>
#include <vector>

struct PageColumn {
    std::string Heading;
    int Width;
};

std::vector<PageColumn> ObjectColumns(int w);
std::vector<std::string> ObjectRow(const DBObject& object);

std::vector<PageColumn> SchemaColumns(int w);
std::vector<std::string> SchemaRow(const DBSchema& schema, const DBRoleLists& roles);

std::vector<PageColumn> DatabaseColumns(int w);
std::vector<std::string> DatabaseRow(const DBDatabase& database, const DBRoleLists& roles);

// The roles page (login roles) and the group roles page, which has no
// "member of" column.
std::vector<PageColumn> RoleColumns(int w, bool groups);
std::vector<std::string> RoleRow(const DBRole& role, bool groups);

std::vector<PageColumn> TablespaceColumns(int w);
std::vector<std::string> TablespaceRow(const DBTablespace& tablespace);

// The connection's rights as the pages name them; owner and grantees are
// tested against the enabled roles, with no superuser test.
bool CanCreateInSchema(const DBSchema& schema, const DBRoleLists& roles);
std::string GetSchemaPrivilegeText(const DBSchema& schema, const DBRoleLists& roles);
bool CanCreateInDatabase(const DBDatabase& database, const DBRoleLists& roles);
bool CanConnectDatabase(const DBDatabase& database, const DBRoleLists& roles);
std::string GetDatabasePrivilegeText(const DBDatabase& database, const DBRoleLists& roles);
// The role's group roles joined with ",".
std::string GetMemberOfText(const DBRole& role);
