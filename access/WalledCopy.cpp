/*
 * Routes a superuser's COPY of data and extra rows. On the first Target, WallOwners reports the
 * owner of every listed table under a ROW EXCLUSIVE lock. Tables reported with no owner take the
 * COPY directly. For the other tables, two session tables are made once and the COPY goes into one
 * of them. Staged then records an INSERT ... SELECT that Move runs as that owner through the wall.
 * Calls go in order per COPY: Target, the COPY, Staged when Staging answers true, and finally Move
 * and BeforeCommit before the commit.
 */
#include "access/WalledCopy.h"

#include "access/SqlQuote.h"
#include "access/TableLayouts.h"


namespace {

// Both made at once, with the layouts' types, and gone at commit.
std::string RowsTablesSql(const std::string (&names)[2])
{
    std::string sql;
    for (int table = 0; table < 2; ++table) {
        const DBList<DBColumn> layout = table == 0 ? GetDataTableLayout() : GetExtraTableLayout();
        std::string definitions;
        for (int i = 0; i < layout.GetCount(); ++i)
            definitions += (i ? ", " : "") + QuoteIdent(layout.GetAt(i).Name) + " " + layout.GetAt(i).Type;
        // PUBLIC gets SELECT so that the move, which runs under the owner's role rather than the
        // session's, can read rows from tables the session created.
        sql += "CREATE TABLE " + names[table] + " (" + definitions + ") ON COMMIT DROP; GRANT SELECT ON " +
               names[table] + " TO PUBLIC; ";
    }
    return sql;
}

}  // namespace

WalledCopy::WalledCopy(PGREConnection& connection, std::vector<std::string> tables, std::string keep)
    : c(connection), tables(std::move(tables)), keep(std::move(keep)), wall(connection)
{
}

std::string WalledCopy::OwnerOf(const std::string& quotedTable) const
{
    auto known = owners.find(quotedTable);
    return known == owners.end() ? std::string() : known->second;
}

bool WalledCopy::Target(const std::string& quotedTable, int table, std::string& target)
{
    // Owners are asked once per object, only on a superuser connection; on any other connection
    // owners stays empty and every table is its own target.
    if (!ownersKnown && IsSuperuserConnection(c)) {
        std::vector<std::string> found;
        if (!WallOwners(c, tables, "ROW EXCLUSIVE", found))
            return false;
        for (size_t i = 0; i < tables.size(); ++i)
            owners[tables[i]] = found[i];
        ownersKnown = true;
    }
    const std::string owner = OwnerOf(quotedTable);
    target = quotedTable;
    if (owner.empty())
        return true;
    if (rowsTables[0].empty()) {
        const std::string names[2] = {WallHelperName("kvt_data_rows"), WallHelperName("kvt_extra_rows")};
        if (!c.Exec(RowsTablesSql(names), PGRES_COMMAND_OK, 1, 1))
            return false;
        rowsTables[0] = names[0];
        rowsTables[1] = names[1];
    }
    // One session table holds rows for one target at a time. Waiting rows are therefore moved
    // first when they belong to another owner, or when this kind of table already holds rows.
    if ((!moveOwner.empty() && moveOwner != owner) || !move[table].empty())
        if (!Move())
            return false;
    target = rowsTables[table];
    return true;
}

bool WalledCopy::Staging(const std::string& quotedTable) const
{
    return !OwnerOf(quotedTable).empty();
}

void WalledCopy::Staged(const std::string& quotedTable, int table, const std::string& columns)
{
    move[table] = "INSERT INTO " + quotedTable + " (" + columns + ") SELECT " + columns + " FROM " +
                  rowsTables[table] + ";";
    moveOwner = OwnerOf(quotedTable);
}

bool WalledCopy::Move()
{
    if (moveOwner.empty())
        return true;
    std::string sql, rows;
    for (int table = 0; table < 2; ++table)
        if (!move[table].empty()) {
            sql += move[table];
            rows += (rows.empty() ? "" : ", ") + rowsTables[table];
            move[table].clear();
        }
    const std::string owner = moveOwner;
    moveOwner.clear();
    // The TRUNCATE leaves both session tables empty for the next COPY, and keep is run again after
    // it because the wall restores the session's settings.
    return wall.Write(owner, sql, sql, 1, "TRUNCATE " + rows + (keep.empty() ? "" : "; " + keep));
}
