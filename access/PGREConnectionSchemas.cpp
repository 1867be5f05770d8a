// Create, alter and drop of schemas.
#include "access/PGREConnection.h"

#include "access/GranteeChanges.h"
#include "access/SqlQuote.h"
#include "access/StringHelpers.h"
#include "platform/DebugPrint.h"

namespace {

// One statement per grantee of right that left, then per grantee that
// joined; false at the first failure.
bool ChangeSchemaRight(PGREConnection& c, const std::string& schema, const std::string& right,
                       const DBList<std::string>& oldGrantees, const DBList<std::string>& newGrantees)
{
    // Equal lists run nothing.
    if (SameStrings(oldGrantees, newGrantees))
        return true;
    auto run = [&](const std::string& sql) {
        DebugPrint("%s", sql.c_str());
        return c.Exec(sql, PGRES_COMMAND_OK, 1, 1);
    };
    // right is put into the statements as written, so USAGE gives GRANT USAGE ON SCHEMA followed
    // by the quoted schema and grantee.
    std::string on = " ON SCHEMA " + QuoteIdent(schema);
    return RunGranteeChanges(
        LeftGrantees(oldGrantees, newGrantees), LeftGrantees(newGrantees, oldGrantees),
        [&](const std::string& name) { return run("REVOKE " + right + on + " FROM " + QuoteIdent(name) + ";"); },
        [&](const std::string& name) { return run("GRANT " + right + on + " TO " + QuoteIdent(name) + ";"); });
}

}  // namespace

bool PGREConnection::CreateSchema(const DBSchema& schema)
{
    if (!NamesFit({schema.Name, schema.Owner}, {schema.CreateGrantees, schema.UsageGrantees}))
        return false;
    // The whole create text comes from BuildCreateSchemaSql and is sent in one Exec.
    return Exec(BuildCreateSchemaSql(schema), PGRES_COMMAND_OK, 1, 1);
}

bool PGREConnection::DropSchema(const DBSchema& schema)
{
    if (!NamesFit({schema.Name}))
        return false;
    // Without CASCADE the server refuses to drop a schema that still holds objects.
    return Exec("DROP SCHEMA " + QuoteIdent(schema.Name), PGRES_COMMAND_OK, 1, 1);
}

bool PGREConnection::AlterSchema(const DBSchema& oldSchema, const DBSchema& changed)
{
    if (!NamesFit({oldSchema.Name, changed.Name}, {oldSchema.UsageGrantees, changed.UsageGrantees,
                                                   oldSchema.CreateGrantees, changed.CreateGrantees}))
        return false;
    // The rename runs first, so both grant changes name the schema by changed.Name.
    if (oldSchema.Name != changed.Name &&
        !Exec("ALTER SCHEMA " + QuoteIdent(oldSchema.Name) + " RENAME TO " + QuoteIdent(changed.Name) + ";",
              PGRES_COMMAND_OK, 1, 1))
        return false;
    // CREATE grants are changed only when every USAGE change succeeded; a failure leaves the
    // statements already run applied.
    return ChangeSchemaRight(*this, changed.Name, "USAGE", oldSchema.UsageGrantees, changed.UsageGrantees) &&
           ChangeSchemaRight(*this, changed.Name, "CREATE", oldSchema.CreateGrantees, changed.CreateGrantees);
}
