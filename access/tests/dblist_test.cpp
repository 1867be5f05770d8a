/*
 * Tests DBList, the indexed container behind the catalog records. It covers bounds checks that
 * throw CExceptionWrongIndex, ordered add, set and remove, copies that share no items, and
 * case-sensitive searches by value and by Name. The last test keeps a std::vector in step with a
 * list of large items and compares the two after each change. A wrong shift within or across
 * storage blocks then shows at the step that caused it.
 */
#include "access/DBList.h"

#include <gtest/gtest.h>

namespace {

struct Named {
    std::string Name;
    int Value = 0;
};

}

TEST(DBList, IndexesOutsideTheItemsThrowAndChangeNothing)
{
    // Each bad index, negative or at or past the count, must throw and leave both items in place;
    // RemoveAt on an empty list throws too.
    DBList<std::string> list;
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_THROW(list.RemoveAt(0), CExceptionWrongIndex);
    list.Add("a");
    list.Add("b");
    for (int bad : {-1, 2, 100}) {
        EXPECT_THROW(list.GetAt(bad), CExceptionWrongIndex) << bad;
        EXPECT_THROW(list.SetAt("x", bad), CExceptionWrongIndex) << bad;
        EXPECT_THROW(list.RemoveAt(bad), CExceptionWrongIndex) << bad;
    }
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.GetAt(0), "a");
    EXPECT_EQ(list.GetAt(1), "b");
}

TEST(DBList, ValuesInOrder)
{
    DBList<std::string> list;
    list.Add("a");
    list.Add("b");
    list.Add("a");
    list.Add("c");
    // Removing index 1 ("b") leaves a, a, c, so SetAt at 2 replaces "c". The copy and the later
    // assignment must not alias list, and RemoveAll on an empty list does nothing.
    list.RemoveAt(1);
    list.SetAt("z", 2);
    EXPECT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list.GetAt(0), "a");
    EXPECT_EQ(list.GetAt(1), "a");
    EXPECT_EQ(list.GetAt(2), "z");

    DBList<std::string> copy = list;
    copy.SetAt("changed", 0);
    EXPECT_EQ(list.GetAt(0), "a");
    copy = list;
    EXPECT_EQ(copy.GetAt(0), "a");
    EXPECT_EQ(copy.GetCount(), 3);

    list.RemoveAll();
    EXPECT_EQ(list.GetCount(), 0);
    list.RemoveAll();
    EXPECT_EQ(list.GetCount(), 0);
}

TEST(DBList, Searches)
{
    DBList<std::string> names;
    names.Add("Kvt");
    // AddUnique returns the index of an equal item already there, or of the new one, comparing
    // case-sensitively. Find returns the first match, so 7 is at 0, and FindByName compares the
    // Name field exactly.
    EXPECT_EQ(names.AddUnique("kvt"), 1);
    EXPECT_EQ(names.AddUnique("Kvt"), 0);
    EXPECT_EQ(names.GetCount(), 2);
    EXPECT_EQ(names.Find("kvt"), 1);
    EXPECT_EQ(names.Find("KVT"), -1);

    DBList<int> numbers;
    for (int n : {7, 3, 7})
        numbers.Add(n);
    EXPECT_EQ(numbers.Find(7), 0);
    EXPECT_EQ(numbers.Find(3), 1);
    EXPECT_EQ(numbers.Find(9), -1);
    EXPECT_EQ(numbers.ToVector(), (std::vector<int>{7, 3, 7}));

    DBList<Named> records;
    records.Add({"id", 1});
    records.Add({"Time", 2});
    records.Add({"time", 3});
    EXPECT_EQ(records.FindByName("time"), 2);
    EXPECT_EQ(records.FindByName("Time"), 1);
    EXPECT_EQ(records.FindByName("nope"), -1);
}

namespace {
// Large enough that a few items fill a block of the list's storage.
struct Wide {
    int Value = 0;
    char Fill[4092] = {};
};

std::vector<int> Values(const DBList<Wide>& list)
{
    std::vector<int> out;
    for (int i = 0; i < list.GetCount(); ++i) {
        // ElementAt and GetAt must agree at every index.
        EXPECT_EQ(list.ElementAt(i).Value, list.GetAt(i).Value);
        out.push_back(list.ElementAt(i).Value);
    }
    return out;
}
}

TEST(DBList, ManyItemsKeepTheirOrderThroughEveryChange)
{
    DBList<Wide> list;
    std::vector<int> model;
    auto add = [&](int n) {
        for (int k = 0; k < n; ++k) {
            // model.size() grows inside the loop, so the first batch gives 0, 11, 22 and so on.
            // Every value is distinct, so a misplaced item shows.
            const int v = static_cast<int>(model.size()) * 10 + k;
            list.Add(Wide{v});
            model.push_back(v);
        }
    };
    add(50);
    ASSERT_EQ(Values(list), model);
    // In the first block, in a middle one, the last item (-1).
    for (int at : {3, 0, 21, 40, -1}) {
        // -1 stands for the last item, found after the earlier removals: 46 items are left, so it
        // is index 45.
        if (at < 0)
            at = static_cast<int>(model.size()) - 1;
        list.RemoveAt(at);
        model.erase(model.begin() + at);
        ASSERT_EQ(Values(list), model) << "RemoveAt " << at;
    }
    list.SetAt(Wide{-5}, 30);
    model[30] = -5;
    // Part of a block, then whole blocks and part of one; items added after.
    for (int n : {3, 19, 0, -1}) {
        list.RemoveFirst(n);
        // A count of 0 or less removes nothing, which the model mirrors by clamping with std::max.
        model.erase(model.begin(), model.begin() + std::max(n, 0));
        ASSERT_EQ(Values(list), model) << "RemoveFirst " << n;
        add(7);
        list.RemoveAt(1);
        model.erase(model.begin() + 1);
        ASSERT_EQ(Values(list), model) << "after RemoveFirst " << n;
    }
    DBList<Wide> copy = list;
    add(9);
    copy.Add(Wide{99});
    EXPECT_EQ(Values(list), model);
    EXPECT_EQ(Values(copy).back(), 99);
    // ElementAt throws at the count as GetAt does.
    EXPECT_THROW(list.ElementAt(list.GetCount()), CExceptionWrongIndex);

    // A count above the size empties the list, and the list stays usable for new items.
    list.RemoveFirst(list.GetCount() + 1);
    EXPECT_EQ(list.GetCount(), 0);
    list.Add(Wide{1});
    EXPECT_EQ(Values(list), std::vector<int>{1});
}
