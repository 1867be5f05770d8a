#pragma once
// What a new tracked object's tables get: schema, write grantees
// (WritePrivileges) and read grantees (GRANT SELECT); the settings keep them as comma texts.
#include "access/DBList.h"

#include <string>

struct DBTableDefaults {
    std::string Schema;
    DBList<std::string> WriteGrantees;
    DBList<std::string> ReadGrantees;

    std::string GetSchema() const { return Schema; }
    void SetSchema(std::string schema) { Schema = std::move(schema); }
    DBList<std::string> GetWriteGrantees() const { return WriteGrantees; }
    void SetWriteGrantees(DBList<std::string> list) { WriteGrantees = std::move(list); }
    DBList<std::string> GetReadGrantees() const { return ReadGrantees; }
    void SetReadGrantees(DBList<std::string> list) { ReadGrantees = std::move(list); }

    int GetWriteCount() const { return WriteGrantees.GetCount(); }
    int GetReadCount() const { return ReadGrantees.GetCount(); }
    void AddWriteGrantee(const std::string& name) { WriteGrantees.AddUnique(name); }
    void AddReadGrantee(const std::string& name) { ReadGrantees.AddUnique(name); }
    // Item i, "" outside the list.
    std::string GetWriteGrantee(int i) const;
    std::string GetReadGrantee(int i) const;

    // "a,b": empty items after the first are skipped.
    std::string GetWriteText() const;
    std::string GetReadText() const;
    // Blanks removed, names kept once, read up to the first empty field.
    void SetWriteText(const std::string& text);
    void SetReadText(const std::string& text);
};
