// Creating, rewriting, regranting and dropping the four tables of an object.
#include "access/PGREConnection.h"

#include "access/SqlQuote.h"
#include "access/OwnerWall.h"
#include "platform/DebugPrint.h"

#include <optional>
#include <vector>

namespace {

// DELETE and INSERT in one request, which the server runs as one unit.
std::string RewriteSql(const std::string& table, const std::string& values)
{
    // The DELETE has no WHERE, so it empties the table, and afterwards the table holds only the
    // one row inserted here.
    return "DELETE FROM " + table + ";INSERT INTO " + table + " VALUES (" + values + ");";
}

}  // namespace

bool PGREConnection::CreateObjectTables(const DBObject& object)
{
    // Names are checked before anything is built or sent, so a name that is too long creates no
    // table at all.
    if (!NamesFit({object.GetSchema(), object.GetOwner()},
                  {object.GetWriteGrantees(), object.GetReadGrantees(), object.GetChannelGrantees()}))
        return false;
    int n = object.Number;
    std::string schema = object.GetSchema(), owner = object.GetOwner();
    DBList<std::string> write = object.GetWriteGrantees();
    DBList<std::string> read = object.GetReadGrantees();
    // The channel grantees start as the write grantees, and AddUnique adds each channel grantee
    // not already present. For example, write {a,b} and channel grantees {b,c} give {a,b,c}, with
    // b granted once.
    DBList<std::string> channel = write;
    DBList<std::string> channelGrantees = object.GetChannelGrantees();
    for (int i = 0; i < channelGrantees.GetCount(); ++i)
        channel.AddUnique(channelGrantees.GetAt(i));

    const std::string texts[] = {
        BuildCreateInfoTableSql(n, GetInfoTableLayout(), schema, owner, write, read),
        BuildCreateChannelTableSql(n, GetChannelTableLayout(), schema, owner, channel),
        BuildCreateDataTableSql(n, GetDataTableLayout(), schema, owner, write, read),
        BuildCreateExtraTableSql(n, GetExtraTableLayout(), schema, owner, write, read),
    };
    // Every Exec here clears its Result. If BEGIN fails, the function returns before any CREATE is
    // sent.
    if (!Exec("BEGIN;", PGRES_COMMAND_OK, 1, 1))
        return false;
    for (const std::string& text : texts)
        if (!Exec(text, PGRES_COMMAND_OK, 1, 1)) {
            // The failing CREATE has already been reported, so the ROLLBACK runs unreported and
            // its outcome is ignored. It undoes the tables created earlier in the transaction.
            Exec("ROLLBACK;", PGRES_COMMAND_OK, 1, 0);
            return false;
        }
    // The answer is the COMMIT's outcome, because all four tables appear only when the commit
    // succeeds.
    return Exec("COMMIT;", PGRES_COMMAND_OK, 1, 1);
}

bool PGREConnection::RewriteInfoRow(const DBObject& object)
{
    const std::string table = object.GetQuotedInfoTableName();
    const std::string sql = RewriteSql(table, object.GetInfoRowValues());
    // The info row carries no password, so sql serves as both the statement and its trace form.
    return ExecOnTable(*this, table, "ROW EXCLUSIVE", sql, sql, 1);
}

bool PGREConnection::RewriteChannelRow(const DBObject& object)
{
    std::string values = object.Channel.GetRowValues();
    // An empty values string means the row could not be formed, so nothing is sent.
    if (values.empty()) {
        DebugPrint("the channel password of object %i cannot be stored in Windows-1251", object.Number);
        return false;
    }
    // PASS is the last literal; its hex digits hold no quote.
    size_t open = values.rfind('\'', values.size() - 2);
    // Starting rfind at size-2 skips the closing quote and finds the one that opens the last
    // literal. For "1,'x','ab12'" (size 12), the search from index 10 finds index 6, so the traced
    // form is "1,'x','********'".
    std::string traced = values.substr(0, open + 1) + PasswordMask + "'";
    std::string table = object.GetQuotedChannelTableName();
    return ExecOnTable(*this, table, "ROW EXCLUSIVE", RewriteSql(table, values), RewriteSql(table, traced), 1);
}

bool PGREConnection::ChangeTablePrivileges(const std::string& role, int grant, const std::string& privilege,
                                           int channelTable, const DBObject& object)
{
    if (!NamesFit({role}))
        return false;
    auto statement = [&](const std::string& table) {
        // GRANT is used only when grant is 1; any other value gives REVOKE. Only the role is
        // quoted, while privilege and table are inserted as given.
        return (grant == 1 ? "GRANT " : "REVOKE ") + privilege + " ON " + table + (grant == 1 ? " TO " : " FROM ") +
               QuoteIdent(role) + ";";
    };
    // The channel table is changed alone, or the other three tables are changed together, never
    // all four.
    const std::vector<std::string> tables =
        channelTable ? std::vector<std::string>{object.GetQuotedChannelTableName()}
                     : std::vector<std::string>{object.GetQuotedInfoTableName(), object.GetQuotedDataTableName(),
                                                object.GetQuotedExtraTableName()};
    return ExecOnTables(*this, tables, "SHARE ROW EXCLUSIVE", statement, 1);
}

bool PGREConnection::DropObjectTables(const DBObject& object)
{
    // Those that are there (a superuser's connection asks): a table gone
    // already leaves the others to drop.
    const std::vector<std::string> all = {object.GetQuotedInfoTableName(), object.GetQuotedChannelTableName(),
                                          object.GetQuotedDataTableName(), object.GetQuotedExtraTableName()};
    std::vector<std::optional<std::string>> owners;
    if (!ReadWallOwners(*this, all, owners, false))
        return false;
    // An owners entry without a value leaves its table out of the drop.
    std::vector<std::string> tables;
    for (size_t i = 0; i < all.size(); ++i)
        if (owners[i])
            tables.push_back(all[i]);
    auto drop = [](const std::string& table) { return "DROP TABLE IF EXISTS " + table + ";"; };
    // When none of the four tables is found, nothing runs and the drop counts as done. IF EXISTS
    // covers a table that is dropped between the read and this statement.
    return tables.empty() || ExecOnTables(*this, tables, "ACCESS EXCLUSIVE", drop, 1);
}
