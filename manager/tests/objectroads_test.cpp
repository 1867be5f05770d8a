// The objects page's rules without windows: the new object's preset, unknown
// grantees refused, the channel id's limits and which numbers count as taken.
#include "manager/core/ObjectRoads.h"
#include "access/PGREDBManager.h"
#include "access/StringHelpers.h"
#include "testsupport/NameList.h"

#include <gtest/gtest.h>

namespace {
// A bare object with only a number and a schema, the two fields the duplicate check is tested on.
DBObject Object(int number, const std::string& schema)
{
    DBObject o;
    o.Number = number;
    o.SetSchema(schema);
    return o;
}
}

// With no objects loaded the new object gets number 1, a channel with id 1 and type 5, the current
// user as owner and the defaults' schema; the write text's names also become the channel grantees.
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

TEST(ObjectRoads, AGranteeThatNamesNoRoleRefusesTheAddAndIsNamed)
{
    PGREDBManager m(1);
    DBRole g, u;
    g.Name = "grp";
    u.Name = "usr";
    m.Roles.Groups.Add(g);
    m.Roles.Users.Add(u);
    struct Case {
        DBList<std::string> Write, Read, Channel;
        std::string Refusal;
    };
    // Names are matched case-sensitively against both groups and users, so "Usr" does not match
    // "usr"; an unknown write grantee is named before an unknown read grantee ("x", not "z"), and
    // an empty text means the add may go on.
    const Case cases[] = {
        {Names({"usr", "grp"}), {}, Names({"usr"}), ""},
        {Names({"usr"}), Names({"grp", "Usr"}), {}, "Ошибка при добавлении объекта\nРоль Usr не найдена."},
        {{}, {}, Names({"y"}), "Ошибка при добавлении объекта\nРоль y не найдена."},
        {Names({"x", "usr"}), Names({"z"}), {}, "Ошибка при добавлении объекта\nРоль x не найдена."},
    };
    for (const Case& c : cases) {
        DBObject o;
        o.SetWriteGrantees(c.Write);
        o.SetReadGrantees(c.Read);
        o.SetChannelGrantees(c.Channel);
        EXPECT_EQ(ObjectGranteeRefusal(m, o), c.Refusal);
    }
}

TEST(ObjectRoads, TheChannelIdIsTheNumberTypedOrRefused)
{
    // An empty text gives 0; anything above 2147483647, a minus sign or a trailing letter gives no
    // id, so an overflowing number is refused rather than wrapped.
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"", 0},           {"0001", 1},           {"2147483647", 2147483647}, {"2147483648", std::nullopt},
        {"99999999999", std::nullopt}, {"99999999999999999999", std::nullopt}, {"-1", std::nullopt},
        {"12a", std::nullopt},
    };
    for (const auto& [text, id] : cases)
        EXPECT_EQ(ChannelIdOf(text), id) << text;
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
    // A number counts as taken only when it is listed in the same schema, compared
    // case-sensitively, so "KVT" differs from "kvt".
    const Case cases[] = {
        {7, "a", true}, {7, "b", true}, {7, "kvt", false}, {12, "kvt", true}, {12, "KVT", false}, {8, "a", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsDuplicateObject(listed, Object(c.Number, c.Schema)), c.Taken) << c.Number << " " << c.Schema;
}
