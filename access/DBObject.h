#pragma once
// A tracked object: its number, its four tables and what they hold.
#include "access/DBList.h"
#include "access/TableLayouts.h"

#include <string>

// The channel row: how the controller is reached.
struct DBChannelInfo {
    int HasChannel = 0;
    int Id = 0;
    int Type = 0;  // 1 to 5, else 0

    // The texts read empty while HasChannel is 0.
    std::string GetIdText() const;
    void SetType(int type);
    static std::string GetTypeName(int type);
    std::string GetPhone() const;
    void SetPhone(std::string phone) { Phone = std::move(phone); }
    std::string GetPassword() const;
    void SetPassword(std::string password) { Password = std::move(password); }

    // The stored form of the password (column PASS): its Windows-1251 bytes,
    // filled with '0' to 16, as upper-case hex. "" when the password holds a
    // character Windows-1251 lacks.
    std::string GetPasswordHex() const;
    // VALUES text ID, TYPE, PHONE, PASS; "" when the password cannot be stored.
    std::string GetRowValues() const;

private:
    std::string Phone;
    std::string Password;  // plain text
};

// The password of a PASS text; every trailing '0' is dropped, the fill with it.
std::string DecodePassword(const std::string& hex);

struct DBObject {
    DBChannelInfo Channel;
    int Number = 0;     // the four digits of the table names, 0 to 9999
    int LastIndex = 0;  // highest record index, read for the loader

    // The start values of a new object; column lists and the channel's texts stay.
    void Reset();

    std::string GetNumberText() const;
    std::string GetName() const { return Name; }
    void SetName(std::string name) { Name = std::move(name); }
    std::string GetSettings() const { return Settings; }
    void SetSettings(std::string settings) { Settings = std::move(settings); }
    std::string GetOwner() const { return Owner; }
    void SetOwner(std::string owner) { Owner = std::move(owner); }
    std::string GetSchema() const { return Schema; }
    void SetSchema(std::string schema) { Schema = std::move(schema); }

    DBList<std::string> GetWriteGrantees() const { return WriteGrantees; }
    void SetWriteGrantees(DBList<std::string> list) { WriteGrantees = std::move(list); }
    DBList<std::string> GetReadGrantees() const { return ReadGrantees; }
    void SetReadGrantees(DBList<std::string> list) { ReadGrantees = std::move(list); }
    DBList<std::string> GetChannelGrantees() const { return ChannelGrantees; }
    void SetChannelGrantees(DBList<std::string> list) { ChannelGrantees = std::move(list); }

    DBList<DBColumn> GetInfoColumns() const { return InfoColumns; }
    void SetInfoColumns(DBList<DBColumn> list) { InfoColumns = std::move(list); }
    DBList<DBColumn> GetChannelColumns() const { return ChannelColumns; }
    void SetChannelColumns(DBList<DBColumn> list) { ChannelColumns = std::move(list); }
    DBList<DBColumn> GetDataColumns() const { return DataColumns; }
    void SetDataColumns(DBList<DBColumn> list) { DataColumns = std::move(list); }
    DBList<DBColumn> GetExtraColumns() const { return ExtraColumns; }
    void SetExtraColumns(DBList<DBColumn> list) { ExtraColumns = std::move(list); }
    bool HasInfoColumn(const std::string& name) const { return InfoColumns.FindByName(name) != -1; }
    bool HasDataColumn(const std::string& name) const { return DataColumns.FindByName(name) != -1; }

    // The controller type's text; "" without a channel.
    std::string GetTypeName() const;

    std::string GetInfoTableName() const { return GetTableName(DBTABLE_INFO, Number); }
    std::string GetDataTableName() const { return GetTableName(DBTABLE_DATA, Number); }
    std::string GetExtraTableName() const { return GetTableName(DBTABLE_EXTRA, Number); }
    std::string GetChannelTableName() const { return GetTableName(DBTABLE_CHANNEL, Number); }
    std::string GetQuotedInfoTableName() const { return GetQuotedTableName(Schema, DBTABLE_INFO, Number); }
    std::string GetQuotedDataTableName() const { return GetQuotedTableName(Schema, DBTABLE_DATA, Number); }
    std::string GetQuotedExtraTableName() const { return GetQuotedTableName(Schema, DBTABLE_EXTRA, Number); }
    std::string GetQuotedChannelTableName() const { return GetQuotedTableName(Schema, DBTABLE_CHANNEL, Number); }

    // VALUES text of the info row; SETTINGS only when the info table has it.
    std::string GetInfoRowValues() const;

    // The owner out of every grantee list, the write grantees out of the readers.
    void NormalizeGrantees();
    // Bits of what other changes: 1 another number (alone), 2 name, 4 channel, 8/16/32 write/read/channel grantees.
    int GetChanges(const DBObject& other) const;

private:
    std::string Name;
    std::string Settings;
    DBList<DBColumn> InfoColumns;
    DBList<DBColumn> ChannelColumns;
    DBList<DBColumn> DataColumns;
    DBList<DBColumn> ExtraColumns;
    std::string Owner;
    std::string Schema;
    DBList<std::string> WriteGrantees;  // INSERT on the info table (WritePrivileges, or ALL on older tables)
    DBList<std::string> ReadGrantees;   // SELECT on them
    DBList<std::string> ChannelGrantees;  // INSERT on the channel table, the same way
};

// Index of the first object with that number, -1 if none.
int FindObject(const DBList<DBObject>& list, int number);
