#pragma once
// One tablespace of the server, as read from pg_tablespace.
#include <cstdint>
#include <string>

struct DBTablespace {
    std::string Name;
    uint32_t Oid = 0;
    std::string Location;  // the directory
    std::string Owner;

    std::string GetName() const { return Name; }
    void SetName(std::string name) { Name = std::move(name); }
    std::string GetLocation() const { return Location; }
    void SetLocation(std::string location) { Location = std::move(location); }
    std::string GetOwner() const { return Owner; }
    void SetOwner(std::string owner) { Owner = std::move(owner); }
};
