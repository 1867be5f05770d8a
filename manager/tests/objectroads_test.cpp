// The objects page's rules without windows: the new object's preset, unknown
// grantees dropped, and which numbers count as taken.
#include "manager/core/ObjectRoads.h"
#include "access/StringHelpers.h"
#include "testsupport/NameList.h"

#include <gtest/gtest.h>

namespace {
DBObject Object(int number, const std::string& schema)
{
    DBObject o;
    o.Number = number;
    o.SetSchema(schema);
    return o;
}
}

TEST(ObjectRoads, NewObjectStartsFromTheDefaultsAndTheUser)
{
    PGREDBManager m(1);
    m.CurrentUser = "ivanov";
    DBTableDefaults d;
    d.SetSchema("fleet");
    d.SetWriteText("w1,w2");
    d.SetReadText("r");
    m.SetTableDefaults(d);
    DBObject o = NewObject(m);
    EXPECT_EQ(o.GetNumberText(), "0001");
    EXPECT_EQ(o.GetName(), "Объект 0001");
    EXPECT_EQ(o.Channel.HasChannel, 1);
    EXPECT_EQ(o.Channel.GetIdText(), "0001");
    EXPECT_EQ(o.Channel.Type, 5);
    EXPECT_EQ(o.GetOwner(), "ivanov");
    EXPECT_EQ(o.GetSchema(), "fleet");
    EXPECT_TRUE(SameStrings(o.GetWriteGrantees(), Names({"w1", "w2"})));
    EXPECT_TRUE(SameStrings(o.GetChannelGrantees(), Names({"w1", "w2"})));
    EXPECT_TRUE(SameStrings(o.GetReadGrantees(), Names({"r"})));
}

TEST(ObjectRoads, UnknownGranteesLeaveAllThreeLists)
{
    DBRoleLists roles;
    DBRole g, u;
    g.Name = "grp";
    u.Name = "usr";
    roles.Groups.Add(g);
    roles.Users.Add(u);
    DBObject o;
    o.SetWriteGrantees(Names({"x", "usr", "grp"}));
    o.SetReadGrantees(Names({"grp", "Usr"}));
    o.SetChannelGrantees(Names({"y"}));
    DropUnknownGrantees(o, roles);
    EXPECT_EQ(JoinStrings(o.GetWriteGrantees(), ','), "usr,grp");
    EXPECT_EQ(JoinStrings(o.GetReadGrantees(), ','), "grp");
    EXPECT_EQ(o.GetChannelGrantees().GetCount(), 0);
}

TEST(ObjectRoads, TheSameNumberIsTakenOnlyInTheSameSchema)
{
    DBList<DBObject> listed;
    listed.Add(Object(7, "a"));
    listed.Add(Object(7, "b"));
    listed.Add(Object(12, "kvt"));
    struct Case {
        int Number;
        const char* Schema;
        bool Taken;
    };
    const Case cases[] = {
        {7, "a", true}, {7, "b", true}, {7, "kvt", false}, {12, "kvt", true}, {12, "KVT", false}, {8, "a", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsDuplicateObject(listed, Object(c.Number, c.Schema)), c.Taken) << c.Number << " " << c.Schema;
}
