/*
 * Tests the string helpers that work on DBList, each through a table of inputs and expected
 * results. L and V turn a std::vector into a DBList and back, so expectations are brace lists
 * compared with EXPECT_EQ. The cases fix the edge behaviour: empty fields, quoted separators,
 * blanks, out-of-range indexes, case and integer overflow.
 */
#include "access/StringHelpers.h"

#include <gtest/gtest.h>

#include <climits>

#include <vector>

namespace {

DBList<std::string> L(std::vector<std::string> items)
{
    DBList<std::string> out;
    for (auto& s : items)
        out.Add(s);
    return out;
}

std::vector<std::string> V(const DBList<std::string>& list)
{
    std::vector<std::string> out;
    for (int i = 0; i < list.GetCount(); ++i)
        out.push_back(list.GetAt(i));
    return out;
}

}

// An empty field ends the split ("a,,b" gives only "a", ",a" gives nothing) and a trailing
// separator adds no item; a quoted separator stays inside its item with the quotes kept, an
// unclosed quote keeps the rest whole, and blanks are kept.
TEST(StringHelpers, SplitString)
{
    struct Case {
        std::string text;
        std::vector<std::string> items;
    } cases[] = {
        {"a,b,c", {"a", "b", "c"}},
        {"a,,b", {"a"}},
        {",a", {}},
        {"a,", {"a"}},
        {"", {}},
        {"\"x,y\",z", {"\"x,y\"", "z"}},
        {" a , b", {" a ", " b"}},
        {"\"open,rest", {"\"open,rest"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(V(SplitString(c.text, ',')), c.items) << c.text;
}

// Unlike SplitString, an empty name is skipped instead of ending the list, and blanks and tabs go
// only at each name's ends, so "two words" stays whole.
TEST(StringHelpers, SplitNamesTrimsTheBlanksAroundEachName)
{
    struct Case {
        std::string text;
        std::vector<std::string> names;
    } cases[] = {
        {"kvt_admin, rv_o1", {"kvt_admin", "rv_o1"}},
        {" a ,\tb\t,c ", {"a", "b", "c"}},
        {"a,,b", {"a", "b"}},
        {" , a, ", {"a"}},
        {"", {}},
        {"\"x, y\" , z", {"\"x, y\"", "z"}},
        {"two words", {"two words"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(V(SplitNames(c.text)), c.names) << c.text;
}

// An empty field, an index past the end and a negative index all give ""; the last check uses a
// backslash as the separator.
TEST(StringHelpers, GetNthField)
{
    struct Case {
        std::string text;
        int n;
        std::string field;
    } cases[] = {
        {"a,,b", 0, "a"}, {"a,,b", 1, ""}, {"a,,b", 2, "b"}, {"a,,b", 3, ""},
        {"whole", 0, "whole"}, {"", 0, ""}, {"a,b", -1, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetNthField(c.text, ',', c.n), c.field) << c.text << " #" << c.n;
    EXPECT_EQ(V(SplitString("C:\\data\\x", '\\')), (std::vector<std::string>{"C:", "data", "x"}));
}

// An empty first item adds neither text nor separator ({"", "a"} gives "a"), while later empty
// items keep theirs ("a,,b", "a,"); both join functions agree.
TEST(StringHelpers, Join)
{
    struct Case {
        std::vector<std::string> items;
        std::string joined;
    } cases[] = {
        {{"", "a"}, "a"},
        {{"a", "", "b"}, "a,,b"},
        {{"a", ""}, "a,"},
        {{}, ""},
        {{"x", "y", "z"}, "x,y,z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JoinStrings(L(c.items), ','), c.joined);
        EXPECT_EQ(JoinStringsWith(",", L(c.items)), c.joined);
    }
    EXPECT_EQ(JoinStringsWith(", ", L({"a", "b"})), "a, b");

    DBList<int> ints;
    ints.Add(3);
    ints.Add(12);
    EXPECT_EQ(JoinIntsWith(", ", ints), "3, 12");
    EXPECT_EQ(JoinIntsWith(", ", DBList<int>()), "");
}

TEST(StringHelpers, RemoveAndCompare)
{
    // RemoveStrings takes out the first occurrence once per entry and returns the list; entries
    // not present are ignored. RemoveAllOf removes every exact match, case-sensitively.
    auto list = L({"a", "b", "a"});
    EXPECT_EQ(V(RemoveStrings(list, L({"a"}))), (std::vector<std::string>{"b", "a"}));
    list = L({"a", "b", "a"});
    RemoveStrings(list, L({"a", "a", "zz"}));
    EXPECT_EQ(V(list), (std::vector<std::string>{"b"}));
    list = L({"a", "b", "a"});
    RemoveAllOf(list, "a");
    EXPECT_EQ(V(list), (std::vector<std::string>{"b"}));
    list = L({"A"});
    RemoveAllOf(list, "a");
    EXPECT_EQ(V(list), (std::vector<std::string>{"A"}));

    // SameStrings ignores order but not case, and lists of different lengths never match.
    struct Case {
        std::vector<std::string> a, b;
        bool same;
    } cases[] = {
        {{"x", "x"}, {"x", "y"}, true},
        {{"a", "b"}, {"b", "a"}, true},
        {{"a"}, {"a", "b"}, false},
        {{"a", "b"}, {"a", "c"}, false},
        {{"a"}, {"A"}, false},
        {{}, {}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SameStrings(L(c.a), L(c.b)), c.same) << JoinStrings(L(c.a), ',') << " / " << JoinStrings(L(c.b), ',');
}

TEST(StringHelpers, FormatsAnyLength)
{
    // Lengths on both sides of 100 plus a long one; FormatToString must replace what out held, not
    // append to it.
    for (size_t length : {0u, 1u, 99u, 100u, 101u, 5000u}) {
        std::string text(length, 'q');
        EXPECT_EQ(FormatString("%s", text.c_str()), text);
        std::string out = "old";
        FormatToString(out, "%s", text.c_str());
        EXPECT_EQ(out, text);
    }
    EXPECT_EQ(FormatString("ALTER TABLE %s ADD %s %s;", "\"t\"", "\"c\"", "integer"),
              "ALTER TABLE \"t\" ADD \"c\" integer;");
    EXPECT_EQ(FormatString("%i-%03d", -7, 5), "-7-005");
}

TEST(StringHelpers, LeadingInteger)
{
    // Leading blanks are skipped and parsing stops at the first non-digit; empty or non-numeric
    // text gives 0, and a value too big for int is clamped to INT_MAX.
    const std::pair<const char*, int> cases[] = {
        {"5432", 5432}, {" 12ab", 12}, {"-3", -3}, {"", 0}, {"abc", 0}, {"99999999999", INT_MAX},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(LeadingInteger(text), value) << text;
}
