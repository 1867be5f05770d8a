// The report after a connect of objects whose tables the load could not bring
// to the current layout: objects made by the superuser, a newer column taken
// away, then loaded by a role that may read but not alter them.
#include "manager/core/OutdatedTables.h"

#include "access/PGREDBManager.h"
#include "testsupport/PgTestEnv.h"
#include "testsupport/NameList.h"

#include <gtest/gtest.h>

namespace {
// A manager connected as the superuser makes objects in schema s readable by the reader; a test
// then drops a column, and the reader's connect, unable to restore it, must report those objects.
struct OutdatedTables : ::testing::Test {
    void SetUp() override
    {
        // The reader needs USAGE on s to see the tables at all.
        ASSERT_TRUE(admin.Exec("CREATE SCHEMA s; GRANT USAGE ON SCHEMA s TO " + QuoteIdent(reader.Name())));
        creator.SetConnectParams(AdminParams(db.Name()));
        ASSERT_EQ(creator.Connect(), DBCONNECT_OK);
    }
    void TearDown() override { creator.Disconnect(); }

    void Add(int number, const std::string& owner)
    {
        DBObject o;
        o.Number = number;
        o.SetSchema("s");
        o.SetOwner(owner);
        o.SetReadGrantees(Names({reader.Name()}));
        ASSERT_TRUE(creator.CreateObjectTables(o));
    }
    // As the reader: its load cannot add the column back.
    std::string ReportAsReader()
    {
        PGREDBManager m(1);
        DBConnectParams p = AdminParams(db.Name());
        p.User = reader.Name();
        p.Password = reader.Password();
        m.SetConnectParams(p);
        EXPECT_EQ(m.Connect(), DBCONNECT_OK);
        std::string text = OutdatedTablesText(m.Objects);
        m.Disconnect();
        return text;
    }

    ScopedDatabase db{"kvt_outdated"};
    AdminConnection admin{db.Name()};
    ScopedRole reader{"kvt_reader", "pw-reader"};
    // A role without login, used only as a second owner name for the report.
    ScopedRole owner2{"kvt_owner", "", "NOLOGIN"};
    PGREDBManager creator{1};
};
}

TEST_F(OutdatedTables, NoneWhenEveryTableIsCurrent)
{
    // AdminParams().User is the superuser the creator connects as, and so the owner the report
    // names.
    Add(3, AdminParams().User);
    EXPECT_EQ(ReportAsReader(), "");
}

TEST_F(OutdatedTables, OneObjectNamesItWithoutLeadingZeros)
{
    Add(3, AdminParams().User);
    Add(4, AdminParams().User);
    ASSERT_TRUE(admin.Exec("ALTER TABLE s.kvtdata0003 DROP COLUMN \"RFID\""));
    // One object gets the singular wording and its number without zeros ("3", not "0003"); the two
    // lines are joined by "\r\n".
    EXPECT_EQ(ReportAsReader(), "Не удалось обновить таблицы для объекта: 3\r\n"
                                "Необходимо подключиться к базе под пользователем: " + AdminParams().User);
}

TEST_F(OutdatedTables, SeveralObjectsWithTheirDistinctOwners)
{
    Add(3, AdminParams().User);
    Add(12, owner2.Name());
    Add(20, AdminParams().User);
    ASSERT_TRUE(admin.Exec("ALTER TABLE s.kvtdata0003 DROP COLUMN \"RFID\"; "
                           "ALTER TABLE s.kvtinfo0012 DROP COLUMN \"SETTINGS\"; "
                           "ALTER TABLE s.kvtdata0020 DROP COLUMN \"RFID\""));
    // A dropped column in either the data or the info table marks an object; the shared superuser
    // owner of objects 3 and 20 is named once, before the second owner.
    EXPECT_EQ(ReportAsReader(), "Не удалось обновить таблицы для объектов: 3, 12, 20\r\n"
                                "Необходимо подключиться к базе под пользователем: " + AdminParams().User + ", " +
                                    owner2.Name());
}
