#pragma once
// One schema of the server (pg_namespace) and the manager's list of the user
// schemas.
#include "access/DBList.h"

#include <cstdint>
#include <string>

struct DBSchema {
    std::string Name;
    std::string Owner;
    uint32_t Oid = 0;
    uint32_t OwnerOid = 0;
    DBList<std::string> UsageGrantees;   // 'U' in nspacl
    DBList<std::string> CreateGrantees;  // 'C' in nspacl

    std::string GetName() const { return Name; }
    void SetName(std::string name) { Name = std::move(name); }
    std::string GetOwner() const { return Owner; }
    void SetOwner(std::string owner) { Owner = std::move(owner); }
    DBList<std::string> GetUsageGrantees() const { return UsageGrantees; }
    void SetUsageGrantees(DBList<std::string> list) { UsageGrantees = std::move(list); }
    DBList<std::string> GetCreateGrantees() const { return CreateGrantees; }
    void SetCreateGrantees(DBList<std::string> list) { CreateGrantees = std::move(list); }

    // A grantee holding both rights stays listed under CreateGrantees only.
    void RemoveCreateFromUsage();
};

// Index of the first schema named exactly name, -1 if none.
int FindSchema(const DBList<DBSchema>& list, const std::string& name);
// Oid of the first schema named exactly name; 0 (no valid oid) if none.
uint32_t FindSchemaOid(const DBList<DBSchema>& list, const std::string& name);

// What begins the name of the schema of a loading login's ledger, followed by
// the login's oid (and "_" and a suffix when that name was taken).
inline constexpr char LedgerSchemaPrefix[] = "kvtledger_";

struct DBSchemaList {
    DBList<DBSchema> Schemas;
    DBList<std::string> SystemNames;
    // The schemas read that the list leaves out for their system names.
    DBList<DBSchema> SystemSchemas;

    DBSchemaList();
    // Appends schema unless it is a system schema or a login's ledger schema.
    void Add(const DBSchema& schema);
    void RemoveAll();
    bool IsSystemSchema(const DBSchema& schema) const;
    // Where the object scan looks: the listed schemas, and the schema of new
    // object tables also when the list leaves it out for its name ("public").
    DBList<DBSchema> ObjectSchemas(const std::string& tableSchema) const;
};

// Whether schema is the ledger schema of the login that owns it.
bool IsLedgerSchema(const DBSchema& schema);

// CREATE SCHEMA with its owner, GRANT ALL to each CREATE grantee, then GRANT
// USAGE to each USAGE grantee: one request.
std::string BuildCreateSchemaSql(const DBSchema& schema);
