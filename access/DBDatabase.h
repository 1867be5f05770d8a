#pragma once
// One database of the server, as read from pg_database.
#include "access/DBList.h"

#include <cstdint>
#include <string>

struct DBDatabase {
    std::string Name;
    uint32_t Oid = 0;
    std::string Owner;
    DBList<std::string> ConnectGrantees;  // 'c' in datacl
    DBList<std::string> CreateGrantees;   // 'C' in datacl

    std::string GetName() const { return Name; }
    void SetName(std::string name) { Name = std::move(name); }
    std::string GetOwner() const { return Owner; }
    void SetOwner(std::string owner) { Owner = std::move(owner); }
    DBList<std::string> GetConnectGrantees() const { return ConnectGrantees; }
    void SetConnectGrantees(DBList<std::string> list) { ConnectGrantees = std::move(list); }
    DBList<std::string> GetCreateGrantees() const { return CreateGrantees; }
    void SetCreateGrantees(DBList<std::string> list) { CreateGrantees = std::move(list); }
};

// Index of the first database named exactly name, -1 if none.
int FindDatabase(const DBList<DBDatabase>& list, const std::string& name);
