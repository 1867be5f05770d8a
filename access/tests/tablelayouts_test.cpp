/*
 * Checks the SQL text that the table layout builders produce, first as exact strings and then by
 * running it on a test server. Each builder takes a table number, a column layout, a schema, an
 * owner and grantee lists. The first test pins the quoting, the zero-padded table names and the
 * grant statements. The second test creates each kind of table and compares the server's catalog
 * with the layout, the owner and the grants.
 */
#include "access/TableLayouts.h"

#include "testsupport/PgTestEnv.h"
#include "testsupport/NameList.h"

#include <gtest/gtest.h>

TEST(TableLayouts, TextsOfTheBuilders)
{
    // GetColumnDefinitions joins each column's Definition with a comma and a space, then wraps the
    // result in parentheses.
    EXPECT_EQ(GetColumnDefinitions(GetChannelTableLayout()),
              "(\"ID\" integer NOT NULL, \"TYPE\" integer NOT NULL, \"PHONE\" text, \"PASS\" text)");
    // An empty layout still yields the parentheses and nothing between them.
    EXPECT_EQ(GetColumnDefinitions(DBList<DBColumn>()), "()");
    // These counts pin the layouts, so adding or removing a column in the data or extra layout
    // must change these numbers.
    EXPECT_EQ(GetDataTableLayout().GetCount(), 43);
    EXPECT_EQ(GetExtraTableLayout().GetCount(), 20);
    // The data table's first column carries the primary key, which the server test confirms by
    // counting primary indexes.
    EXPECT_EQ(GetDataTableLayout().GetAt(0).Definition, "\"INDEX\" integer PRIMARY KEY");

    // Number 7 is padded to four digits in the table name. Every identifier is double-quoted with
    // any inner quote doubled, so w"2 becomes "w""2". The channel builder takes only writers, and
    // each writer gets its own GRANT, with no space after the previous semicolon.
    EXPECT_EQ(BuildCreateChannelTableSql(7, GetChannelTableLayout(), "kvt", "own", Names({"w1", "w\"2"})),
              "CREATE TABLE \"kvt\".\"channelinfo0007\" " + GetColumnDefinitions(GetChannelTableLayout()) +
                  " WITH (OIDS=FALSE); ALTER TABLE \"kvt\".\"channelinfo0007\" OWNER TO \"own\";"
                  "GRANT SELECT, INSERT, UPDATE, DELETE ON TABLE \"kvt\".\"channelinfo0007\" TO \"w1\";"
                  "GRANT SELECT, INSERT, UPDATE, DELETE ON TABLE \"kvt\".\"channelinfo0007\" TO \"w\"\"2\";");
    DBList<DBColumn> two;
    two.Add(DBColumn("A", "\"A\" text", "text"));
    two.Add(DBColumn("B", "\"B\" real", "real"));
    // The data text has no WITH (OIDS=FALSE) clause, unlike the channel and info texts. Empty
    // grantee lists add no GRANT at all, and the quote inside the schema name is doubled.
    EXPECT_EQ(BuildCreateDataTableSql(12, two, "s\"q", "o", {}, {}),
              "CREATE TABLE \"s\"\"q\".\"kvtdata0012\" (\"A\" text, \"B\" real); "
              "ALTER TABLE \"s\"\"q\".\"kvtdata0012\" OWNER TO \"o\";");
    // Writers are granted before readers, and readers get only SELECT. A reader named twice is
    // granted twice, not merged.
    EXPECT_EQ(BuildCreateInfoTableSql(1, two, "k", "o", Names({"w", ""}), Names({"r", "r"})),  // "" is PUBLIC
              "CREATE TABLE \"k\".\"kvtinfo0001\" (\"A\" text, \"B\" real) WITH (OIDS=FALSE); "
              "ALTER TABLE \"k\".\"kvtinfo0001\" OWNER TO \"o\";GRANT SELECT, INSERT, UPDATE, DELETE ON TABLE \"k\".\"kvtinfo0001\" TO \"w\";"
              "GRANT SELECT ON TABLE \"k\".\"kvtinfo0001\" TO \"r\";GRANT SELECT ON TABLE \"k\".\"kvtinfo0001\" TO \"r\";");
    EXPECT_EQ(BuildAddColumnSql("\"k\".\"t\"", two.GetAt(1)), "ALTER TABLE \"k\".\"t\" ADD COLUMN \"B\" real;");
    // SET DATA TYPE takes the column's Type field, the same spelling the server test compares
    // against format_type.
    EXPECT_EQ(BuildAlterColumnTypeSql("\"k\".\"t\"", two.GetAt(1)),
              "ALTER TABLE \"k\".\"t\" ALTER COLUMN \"B\" SET DATA TYPE real;");
}

// The creation texts run as they are, and the server reports exactly the
// layouts' names and types back, so the column upgrade finds nothing to do.
TEST(TableLayouts, CreatedTablesMatchTheLayouts)
{
    ScopedDatabase db;
    ScopedRole owner, writer, reader;
    AdminConnection admin(db.Name());
    // The schema name holds a quote, so every builder's identifier quoting is exercised against
    // the real server.
    const std::string schema = "k\"s";
    ASSERT_TRUE(admin.Exec("CREATE SCHEMA " + QuoteIdent(schema)));
    const auto w = Names({writer.Name()}), r = Names({reader.Name()});

    struct Case {
        DBTableKind kind;
        DBList<DBColumn> layout;
        std::string sql;
        // Whether the reader should end up with SELECT; the channel builder takes no reader list,
        // so its case expects false.
        bool reads;
    } cases[] = {
        {DBTABLE_INFO, GetInfoTableLayout(),
         BuildCreateInfoTableSql(42, GetInfoTableLayout(), schema, owner.Name(), w, r), true},
        {DBTABLE_CHANNEL, GetChannelTableLayout(),
         BuildCreateChannelTableSql(42, GetChannelTableLayout(), schema, owner.Name(), w), false},
        {DBTABLE_DATA, GetDataTableLayout(),
         BuildCreateDataTableSql(42, GetDataTableLayout(), schema, owner.Name(), w, r), true},
        {DBTABLE_EXTRA, GetExtraTableLayout(),
         BuildCreateExtraTableSql(42, GetExtraTableLayout(), schema, owner.Name(), w, r), true},
    };
    for (const auto& c : cases) {
        const std::string table = GetTableName(c.kind, 42);
        ASSERT_TRUE(admin.Exec(c.sql)) << table;
        // The quoted, schema-qualified name is turned into a string literal and cast to regclass,
        // so the server resolves it exactly as the CREATE text named it.
        const std::string rel = QuoteLiteral(GetQuotedTableName(schema, c.kind, 42)) + "::regclass";
        // attnum > 0 drops system columns and NOT attisdropped hides dropped ones. ORDER BY attnum
        // gives creation order, which must match the layout index by index.
        auto columns = admin.Query("SELECT attname, format_type(atttypid, NULL) FROM pg_attribute WHERE attrelid = " +
                                   rel + " AND attnum > 0 AND NOT attisdropped ORDER BY attnum");
        ASSERT_EQ(static_cast<int>(columns.size()), c.layout.GetCount()) << table;
        for (int i = 0; i < c.layout.GetCount(); ++i) {
            EXPECT_EQ(columns[i][0], c.layout.GetAt(i).Name) << table;
            // format_type with a NULL typmod returns the server's canonical type name, so each
            // layout Type must be spelled that way, for example integer, text or real.
            EXPECT_EQ(columns[i][1], c.layout.GetAt(i).Type) << table << " " << columns[i][0];
        }
        EXPECT_EQ(admin.Scalar("SELECT pg_get_userbyid(relowner) FROM pg_class WHERE oid = " + rel), owner.Name());
        auto has = [&](const std::string& role, const char* privilege) {
            return admin.Scalar("SELECT has_table_privilege(" + QuoteLiteral(role) + ", " + rel + ", '" +
                                privilege + "')") == "t";
        };
        // Writers need INSERT on every kind of table. Readers never get INSERT, and get SELECT
        // only where the builder received a reader list.
        EXPECT_TRUE(has(writer.Name(), "INSERT")) << table;
        EXPECT_EQ(has(reader.Name(), "SELECT"), c.reads) << table;
        EXPECT_FALSE(has(reader.Name(), "INSERT")) << table;
    }
    // The data table must end up with exactly one primary index, the one coming from its INDEX
    // column.
    EXPECT_EQ(admin.Scalar("SELECT count(*) FROM pg_index WHERE indisprimary AND indrelid = " +
                           QuoteLiteral(GetQuotedTableName(schema, DBTABLE_DATA, 42)) + "::regclass"),
              "1");
}
