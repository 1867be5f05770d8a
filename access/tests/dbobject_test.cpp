/*
 * Unit tests, run without a server, of the object and channel records behind a tracked object's
 * four tables. They cover how a table name yields its kind and number, the plain and quoted names
 * an object builds, and the hex form of a channel password and its decoding. They also check the
 * SQL row texts the records give, and how Reset, NormalizeGrantees, FindObject and GetChanges
 * treat an object. Channel texts read as empty or filler while HasChannel is 0, so most cases turn
 * the channel on first.
 */
#include "access/DBObject.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// The has default of 1 keeps the channel on, so the password set here shows in its texts; passing
// 0 shows the hidden form.
DBChannelInfo Channel(const std::string& password, int has = 1)
{
    DBChannelInfo c;
    c.HasChannel = has;
    c.SetPassword(password);
    return c;
}

DBList<std::string> Names(std::initializer_list<const char*> names)
{
    DBList<std::string> list;
    for (const char* n : names)
        list.Add(n);
    return list;
}

}

TEST(TableNames, KindsAndNumbers)
{
    // A name must start with one of the lower-case prefixes exactly. The digits after it give the
    // number: trailing characters are ignored (kvtdata0007x gives 7), a bare prefix gives 0, and a
    // sign after a space is read (-12). Any other start, upper case included, gives DBTABLE_NONE
    // and -1.
    struct Case {
        const char* name;
        DBTableKind kind;
        int number;
    } cases[] = {
        {"kvtinfo0001", DBTABLE_INFO, 1},   {"kvtdata0007", DBTABLE_DATA, 7},
        {"kvtextra0003", DBTABLE_EXTRA, 3}, {"channelinfo0012", DBTABLE_CHANNEL, 12},
        {"kvtinfo0042", DBTABLE_INFO, 42},  {"kvtdata0007x", DBTABLE_DATA, 7},
        {"kvtinfo", DBTABLE_INFO, 0},       {"kvtinfo -12", DBTABLE_INFO, -12},
        {"xkvtinfo0001", DBTABLE_NONE, -1}, {"KVTINFO0001", DBTABLE_NONE, -1},
        {"old_kvtdata0007", DBTABLE_NONE, -1}, {"", DBTABLE_NONE, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetTableKind(c.name), c.kind) << c.name;
        EXPECT_EQ(GetObjectNumber(c.name), c.number) << c.name;
    }
}

// Plain names pad the number to four digits (0 gives 0000, 42 gives 0042). Quoted names double any
// quote inside, so the schema my"s becomes "my""s".
TEST(TableNames, ObjectBuildsItsFourNames)
{
    DBObject o;
    o.Number = 0;
    o.SetSchema("my\"s");
    EXPECT_EQ(o.GetInfoTableName(), "kvtinfo0000");
    EXPECT_EQ(o.GetDataTableName(), "kvtdata0000");
    EXPECT_EQ(o.GetChannelTableName(), "channelinfo0000");
    EXPECT_EQ(o.GetQuotedExtraTableName(), "\"my\"\"s\".\"kvtextra0000\"");
    o.Number = 42;
    EXPECT_EQ(o.GetNumberText(), "0042");
    EXPECT_EQ(o.GetQuotedChannelTableName(), "\"my\"\"s\".\"channelinfo0042\"");
}

TEST(ChannelPassword, HexFormAndBack)
{
    auto fill = [](int pairs) {
        std::string f;
        for (int i = 0; i < pairs; ++i)
            f += "30";
        return f;
    };
    // Each byte becomes two hex digits, padded with the character '0' (hex 30) to 16 bytes: an
    // empty password gives 16 pairs of 30, and abc gives 616263 and 13 pairs. A 20-byte password
    // is kept whole at 40 digits. Decoding drops every trailing '0', so ab00 comes back as ab,
    // a0b0 as a0b and 000 as empty. Each Cyrillic letter takes one byte.
    struct Case {
        std::string password, hex, decoded;
    } cases[] = {
        {"", fill(16), ""},
        {"abc", "616263" + fill(13), "abc"},
        {"0123456789ABCDEF", "30313233343536373839414243444546", "0123456789ABCDEF"},
        {"01234567890123456789", "3031323334353637383930313233343536373839", "01234567890123456789"},
        {"ab00", "61623030" + fill(12), "ab"},
        {"a0b0", "61306230" + fill(12), "a0b"},
        {"000", fill(16), ""},
        {"Пароль", "CFE0F0EEEBFC" + fill(10), "Пароль"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Channel(c.password).GetPasswordHex(), c.hex) << c.password;
        EXPECT_EQ(DecodePassword(c.hex), c.decoded) << c.password;
    }
    EXPECT_EQ(Channel("secret", 0).GetPasswordHex(), fill(16));
}

TEST(ChannelPassword, DecodesWhatOthersWrote)
{
    // Decoding accepts lower-case digits and odd lengths, and turns each malformed pair into a
    // byte instead of failing.
    struct Case {
        std::string hex, password;
    } cases[] = {
        {"", ""},
        {"7", ""},  // odd length: the first digit belongs to no group
        {"0616263", "abc"},
        {"cfe0", "Па"},  // lower-case digits
        {"C0DF3030", "АЯ"},
        {"413G42", std::string("A\x03" "B")},  // a bad second digit: the first one's value
        {"41G142", std::string("A\0B", 3)},    // no leading hex digit: 0
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodePassword(c.hex), c.password) << c.hex;
}

TEST(ChannelPassword, CharacterOutsideTheCodePageIsRefused)
{
    // A character the one-byte code page lacks empties both the hex and the whole row text; no
    // partial password is written.
    DBChannelInfo c = Channel("pä");
    c.Id = 3;
    c.Type = 2;
    EXPECT_EQ(c.GetPasswordHex(), "");
    EXPECT_EQ(c.GetRowValues(), "");
}

TEST(ChannelInfo, TextsAndRowValues)
{
    DBChannelInfo c;
    c.Id = 7;
    c.Type = 3;
    c.SetPhone("+7'900");
    c.SetPassword("ab");
    // With the channel off, the id, phone and password texts read empty, but the row values still
    // carry Id and Type, an empty phone and the all-filler password.
    EXPECT_EQ(c.GetIdText(), "");
    EXPECT_EQ(c.GetPhone(), "");
    EXPECT_EQ(c.GetPassword(), "");
    EXPECT_EQ(c.GetRowValues(), "'7','3','','30303030303030303030303030303030'");
    c.HasChannel = 1;
    // Once the channel is on, the id is padded to four digits, the phone's quote is doubled, and
    // ab is written as 6162 followed by 14 pairs of 30.
    EXPECT_EQ(c.GetIdText(), "0007");
    EXPECT_EQ(c.GetRowValues(), "'7','3','+7''900','6162" "3030303030303030303030303030" "'");

    struct TypeCase {
        int in, stored;
        const char* name;
    } types[] = {{0, 0, "Неизвестный тип"}, {1, 1, "Тавра 2"}, {2, 2, "Тавра 3"}, {3, 3, "Сурок"},
                 {4, 4, "Тавра 4"},         {5, 5, "Тавра 5"}, {6, 0, "Неизвестный тип"}, {-1, 0, "Неизвестный тип"}};
    // SetType keeps 0 to 5 and stores 0 for anything else, such as 6 or -1.
    for (const auto& t : types) {
        c.SetType(t.in);
        EXPECT_EQ(c.Type, t.stored) << t.in;
        EXPECT_EQ(DBChannelInfo::GetTypeName(c.Type), t.name) << t.in;
    }
}

TEST(Object, TypeNameNeedsAChannel)
{
    DBObject o;
    o.Channel.Type = 4;
    EXPECT_EQ(o.GetTypeName(), "");
    o.Channel.HasChannel = 1;
    EXPECT_EQ(o.GetTypeName(), "Тавра 4");
}

TEST(Object, InfoRowValues)
{
    DBObject o;
    o.SetName("Машина 'А'");
    o.SetSettings("c:\\path 'x'");
    // With no info columns only the name is written, its quotes doubled. Once the layout adds
    // SETTINGS, that value follows as an E'' literal with its backslash and quotes doubled.
    EXPECT_EQ(o.GetInfoRowValues(), "'Машина ''А'''");
    o.SetInfoColumns(GetInfoTableLayout());
    EXPECT_EQ(o.GetInfoRowValues(), "'Машина ''А''',E'c:\\\\path ''x'''");
}

TEST(Object, ResetKeepsColumnsAndChannelTexts)
{
    DBObject o;
    o.Number = 9;
    o.LastIndex = 100;
    o.SetName("x");
    o.SetSchema("s");
    o.SetOwner("u");
    o.SetSettings("t");
    o.Channel.HasChannel = 1;
    o.Channel.SetPhone("123");
    o.SetWriteGrantees(Names({"w"}));
    o.SetReadGrantees(Names({"r"}));
    o.SetChannelGrantees(Names({"c"}));
    o.SetDataColumns(GetDataTableLayout());
    // Reset keeps the data columns and the phone text; the phone only reads empty again because
    // HasChannel is back to 0.
    o.Reset();
    EXPECT_EQ(o.Number, 1);
    EXPECT_EQ(o.GetName(), "Объект 0001");
    EXPECT_EQ(o.LastIndex, 0);
    EXPECT_EQ(o.GetSchema() + o.GetOwner() + o.GetSettings(), "");
    EXPECT_EQ(o.Channel.Id, 1);
    EXPECT_EQ(o.Channel.Type, 5);
    EXPECT_EQ(o.Channel.HasChannel, 0);
    EXPECT_EQ(o.GetWriteGrantees().GetCount() + o.GetReadGrantees().GetCount() + o.GetChannelGrantees().GetCount(), 0);
    EXPECT_TRUE(o.HasDataColumn("CID"));
    o.Channel.HasChannel = 1;
    EXPECT_EQ(o.Channel.GetPhone(), "123");
}

TEST(Object, NormalizeGrantees)
{
    DBObject o;
    o.SetOwner("own");
    o.SetWriteGrantees(Names({"own", "w", "both"}));
    o.SetReadGrantees(Names({"r", "own", "both", "both"}));
    o.SetChannelGrantees(Names({"own", "c", "own"}));
    // The owner leaves every list, and a repeated name keeps only its first place, so r, own,
    // both, both becomes r, both. A name may remain both a writer and a reader.
    o.NormalizeGrantees();
    EXPECT_EQ(o.GetWriteGrantees().GetCount(), 2);
    EXPECT_EQ(o.GetWriteGrantees().Find("own"), -1);
    DBList<std::string> read = o.GetReadGrantees();
    ASSERT_EQ(read.GetCount(), 2);
    EXPECT_EQ(read.GetAt(0), "r");
    EXPECT_EQ(read.GetAt(1), "both");
    ASSERT_EQ(o.GetChannelGrantees().GetCount(), 1);
    EXPECT_EQ(o.GetChannelGrantees().GetAt(0), "c");
}

TEST(Object, FindObjectAndDeepCopies)
{
    DBList<DBObject> list;
    for (int n : {3, 7, 7}) {
        DBObject o;
        o.Number = n;
        o.SetWriteGrantees(Names({"a"}));
        list.Add(o);
    }
    // The first index with that number wins, so the duplicated 7 answers 1.
    EXPECT_EQ(FindObject(list, 7), 1);
    EXPECT_EQ(FindObject(list, 4), -1);
    // The copy's grantee list is separate, so adding b to it leaves the listed object with one
    // writer.
    DBObject copy = list.GetAt(0);
    DBList<std::string> w = copy.GetWriteGrantees();
    w.Add("b");
    copy.SetWriteGrantees(w);
    EXPECT_EQ(list.GetAt(0).GetWriteGrantees().GetCount(), 1);
}

TEST(Object, ChangesCompareOnlyWhatAnUpdateWrites)
{
    DBObject listed;
    listed.Number = 4;
    listed.SetName("A");
    listed.Channel.HasChannel = 1;
    listed.Channel.Id = 2;
    listed.Channel.Type = 5;
    listed.Channel.SetPhone("1");
    listed.Channel.SetPassword("p");
    listed.SetWriteGrantees(Names({"w1", "w2"}));
    listed.SetReadGrantees(Names({"r"}));
    listed.SetChannelGrantees(Names({"c"}));

    // GetChanges returns bits: 1 for another number, after which nothing else is compared; 2 the
    // name; 4 any channel field; 8 writers; 16 readers; 32 channel grantees. Grantees compare as
    // sets, so a new order gives 0. Settings, owner, schema, LastIndex and columns never count.
    // Name and readers together give 2 + 16 = 18.
    struct Case {
        const char* what;
        std::function<void(DBObject&)> edit;
        int bits;
    } cases[] = {
        {"same", [](DBObject&) {}, 0},
        {"fields no update writes",
         [](DBObject& o) {
             o.SetSettings("s");
             o.SetOwner("o");
             o.SetSchema("k");
             o.LastIndex = 9;
             o.SetInfoColumns(GetInfoTableLayout());
         },
         0},
        {"another number, alone", [](DBObject& o) { o.Number = 5; o.SetName("B"); }, 1},
        {"name", [](DBObject& o) { o.SetName("a"); }, 2},
        {"phone", [](DBObject& o) { o.Channel.SetPhone("2"); }, 4},
        {"password", [](DBObject& o) { o.Channel.SetPassword("q"); }, 4},
        {"channel off", [](DBObject& o) { o.Channel.HasChannel = 0; }, 4},
        {"writers in another order", [](DBObject& o) { o.SetWriteGrantees(Names({"w2", "w1"})); }, 0},
        {"writer added", [](DBObject& o) { o.SetWriteGrantees(Names({"w1", "w2", "w3"})); }, 8},
        {"reader gone", [](DBObject& o) { o.SetReadGrantees(Names({})); }, 16},
        {"channel grantee", [](DBObject& o) { o.SetChannelGrantees(Names({"d"})); }, 32},
        {"name and readers", [](DBObject& o) { o.SetName("B"); o.SetReadGrantees(Names({"x"})); }, 18},
    };
    for (const Case& c : cases) {
        DBObject other = listed;
        c.edit(other);
        EXPECT_EQ(listed.GetChanges(other), c.bits) << c.what;
    }

    // Without a channel its texts read empty on both sides.
    DBObject a = listed, b = listed;
    a.Channel.HasChannel = b.Channel.HasChannel = 0;
    b.Channel.SetPhone("other");
    b.Channel.SetPassword("other");
    EXPECT_EQ(a.GetChanges(b), 0);
    // The type is still compared while the channel is off, so changing it alone gives bit 4.
    b.Channel.Type = 1;
    EXPECT_EQ(a.GetChanges(b), 4);
}
