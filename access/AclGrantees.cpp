/*
 * Server-side ACL decoding: AclJoin adds a join to a query, and AclGrantees reads the grantee
 * names back from the rows that join produces.
 */
#include "access/AclGrantees.h"

#include <cstring>

std::string AclJoin(const std::string& acl, const std::string& privileges)
{
    return " LEFT JOIN LATERAL pg_catalog.aclexplode(" + acl +
           ") WITH ORDINALITY a(grantor, grantee, privilege_type, is_grantable, n) ON a.privilege_type IN (" +
           privileges + ") LEFT JOIN pg_catalog.pg_roles g ON g.oid = a.grantee";
}

DBList<std::string> AclGrantees(const PGresult* r, int first, int end, int privilegeColumn, const char* privilege)
{
    DBList<std::string> list;
    // A NULL privilege marks the join's single unmatched row, so a record without grantees yields
    // an empty list.
    for (int row = first; row < end; ++row)
        if (!PQgetisnull(r, row, privilegeColumn) && std::strcmp(PQgetvalue(r, row, privilegeColumn), privilege) == 0)
            list.Add(PQgetvalue(r, row, privilegeColumn + 1));
    return list;
}
