// Binary COPY streams read back from the server, in a UTF8 and a WIN1251
// database.
#include "access/TableLayouts.h"
#include "loader/core/CopyStream.h"
#include "testsupport/ObjectTables.h"
#include "testsupport/PgTestEnv.h"

#include <gtest/gtest.h>

namespace {
// Writes one data row and one extra row as binary COPY streams, sends each into a new database of
// the given encoding, and reads the rows back as text through the admin connection. GetParam
// supplies the encoding. The encoding decides the server text kind used to select the data fields,
// and whether the RFID text had to be replaced. Each stream needs its header, then its row, then
// its trailer before CopyIn sends it.
struct RoundTrip : ::testing::TestWithParam<const char*> {};

// Enters COPY IN with the statement, sends the whole stream in one PQputCopyData call and ends it.
// Returns false if COPY IN never began or sending failed. Every pending result is drained so the
// connection can be used again, and each result other than COMMAND_OK becomes a test failure
// carrying the server's message.
bool CopyIn(PGconn* conn, const std::string& statement, const std::string& stream)
{
    PGresult* r = PQexec(conn, statement.c_str());
    bool ok = PQresultStatus(r) == PGRES_COPY_IN;
    PQclear(r);
    if (!ok)
        return false;
    ok = PQputCopyData(conn, stream.data(), static_cast<int>(stream.size())) == 1 && PQputCopyEnd(conn, nullptr) == 1;
    while ((r = PQgetResult(conn))) {
        if (PQresultStatus(r) != PGRES_COMMAND_OK) {
            ADD_FAILURE() << PQresultErrorMessage(r);
            ok = false;
        }
        PQclear(r);
    }
    return ok;
}
}

TEST_P(RoundTrip, FullRowAndExtraRowReadBack)
{
    const std::string encoding = GetParam();
    // CREATE DATABASE only takes an encoding that differs from the template's when the template is
    // template0. The C collation and ctype accept either encoding.
    ScopedDatabase db("kvt_copy_rt", "TEMPLATE template0 ENCODING '" + encoding + "' LC_COLLATE 'C' LC_CTYPE 'C'");
    AdminConnection admin(db.Name());
    ASSERT_TRUE(admin.Exec("CREATE SCHEMA kvt"));
    ASSERT_TRUE(CreateObjectTables(admin, 7, "kvt", TestServer().User));
    // The server's own report of its encoding chooses the text kind, so the row is shaped for what
    // that server can store.
    ServerTextKind kind = ServerTextKindOf(admin.Scalar("SHOW server_encoding"));

    DBEntry e(OleDateTime::FromParts(2024, 2, 29, 23, 59, 58), OleDateTime::FromParts(1999, 12, 31, 0, 0, 1));
    e.Flags = -1;
    e.X = 37.617;
    e.Course = 181.5;
    e.Analog = {1.25, -2, 0};
    e.Rfid = Cp1251Text("\xb9\x98Z");  // numero sign, the byte WIN1251 lacks, Z
    e.Tp[0] = 3.5;
    e.Cid = 65535;
    CopyStream data;
    data.WriteHeader();
    DataRowFields fields = SelectDataFields(GetDataTableLayout(), kind);
    bool replaced = false;
    WriteDataRow(data, 41, e, fields, &replaced);
    data.WriteTrailer();
    // Only the WIN1251 database reports a replacement. A UTF8 server can hold every character of
    // the text.
    EXPECT_EQ(replaced, encoding == "WIN1251");
    ASSERT_TRUE(CopyIn(admin.Get(), "COPY kvt.kvtdata0007 (" + fields.Columns + ") FROM STDIN WITH BINARY",
                       data.Data()));

    auto rows = admin.Query("SELECT \"INDEX\", \"DATE\", \"DATELOCAL\", \"FLAGS\", \"XCOORD\", \"COURSE\", "
                            "\"ANALOG1\", \"ANALOG2\", \"RFID\", \"TP1\", \"PICT\", \"CID\" FROM kvt.kvtdata0007");
    ASSERT_EQ(rows.size(), 1u);
    // In the WIN1251 database the byte the encoding lacks reads back as '?'. In UTF8 it keeps a
    // character of its own.
    std::vector<std::string> expected = {"41",  "2024-02-29 23:59:58", "1999-12-31 00:00:01", "-1", "37.617",
                                         "181.5", "1.25", "-2", encoding == "WIN1251" ? "\xe2\x84\x96?Z" : "\xe2\x84\x96\xc2\x98Z",
                                         "3.5", "1970-01-01 00:00:00", "65535"};
    EXPECT_EQ(rows[0], expected);

    DBEntryExtra x;
    x.Valid = 1;
    // WORKTIME gets the largest int32 value and must read back unchanged. VCC is never set and
    // reads back as 0.
    x.WORKTIME = 0x7fffffff;
    x.GSM_BER = 1.25;
    CopyStream extra;
    extra.WriteHeader();
    WriteExtraRow(extra, 41, x);
    extra.WriteTrailer();
    ASSERT_TRUE(CopyIn(admin.Get(), "COPY kvt.kvtextra0007 (" + ExtraColumns() + ") FROM STDIN WITH BINARY",
                       extra.Data()));
    EXPECT_EQ(admin.Query("SELECT \"INDEX\", \"GSM_BER\", \"WORKTIME\", \"VCC\" FROM kvt.kvtextra0007")[0],
              (std::vector<std::string>{"41", "1.25", "2147483647", "0"}));
}

INSTANTIATE_TEST_SUITE_P(Encodings, RoundTrip, ::testing::Values("UTF8", "WIN1251"));
