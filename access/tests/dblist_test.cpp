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
