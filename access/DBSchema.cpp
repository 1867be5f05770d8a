/*
 * Schema lookups by name, the split of the schemas read into a shown list and a set-aside system
 * list (ledger schemas are kept in neither), and the text of the request that creates a schema
 * with its grants.
 */
#include "access/DBSchema.h"

#include "access/GranteeChanges.h"
#include "access/SqlQuote.h"
#include "access/StringHelpers.h"

void DBSchema::RemoveCreateFromUsage()
{
    RemoveStrings(UsageGrantees, CreateGrantees);
}

int FindSchema(const DBList<DBSchema>& list, const std::string& name)
{
    return list.FindByName(name);
}

uint32_t FindSchemaOid(const DBList<DBSchema>& list, const std::string& name)
{
    int i = list.FindByName(name);
    return i < 0 ? 0 : list.GetAt(i).Oid;
}

DBSchemaList::DBSchemaList()
{
    // Names match only exactly, so a schema such as "pg_temp_2" is not a system schema and goes to
    // Schemas unless it is a ledger.
    for (const char* name : {"pg_catalog", "pg_toast", "public", "pg_temp_1", "pg_toast_temp_1", "information_schema"})
        SystemNames.Add(name);
}

void DBSchemaList::Add(const DBSchema& schema)
{
    // The system test comes first, so a system-named schema is kept in SystemSchemas even when it
    // also fits the ledger pattern; a ledger schema is dropped from both lists.
    if (IsSystemSchema(schema))
        SystemSchemas.Add(schema);
    else if (!IsLedgerSchema(schema))
        Schemas.Add(schema);
}

void DBSchemaList::RemoveAll()
{
    Schemas.RemoveAll();
    SystemSchemas.RemoveAll();
}

DBList<DBSchema> DBSchemaList::ObjectSchemas(const std::string& tableSchema) const
{
    // Only a system-named table schema is appended, so a schema already in Schemas is not listed
    // twice.
    DBList<DBSchema> list = Schemas;
    const int i = FindSchema(SystemSchemas, tableSchema);
    if (i >= 0)
        list.Add(SystemSchemas.GetAt(i));
    return list;
}

bool DBSchemaList::IsSystemSchema(const DBSchema& schema) const
{
    return SystemNames.Find(schema.Name) >= 0;
}

bool IsLedgerSchema(const DBSchema& schema)
{
    // The loader names it after its owner, so a schema of that name that
    // another role owns is no ledger.
    const std::string own = LedgerSchemaPrefix + std::to_string(schema.OwnerOid);
    const std::string& name = schema.Name;
    // With OwnerOid 16390, own is "kvtledger_16390": "kvtledger_16390_2" matches, while
    // "kvtledger_16390_" (no suffix) and "kvtledger_163901" do not.
    return name == own || (name.size() > own.size() + 1 && name.compare(0, own.size() + 1, own + "_") == 0);
}

std::string BuildCreateSchemaSql(const DBSchema& schema)
{
    std::string name = QuoteIdent(schema.Name);
    return "CREATE SCHEMA " + name + " AUTHORIZATION " + QuoteIdent(schema.Owner) + ";" +
           GrantTexts("ALL", "SCHEMA " + name, schema.CreateGrantees) +
           GrantTexts("USAGE", "SCHEMA " + name, schema.UsageGrantees);
}
