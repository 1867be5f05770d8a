#pragma once
// The one list type of the access layer and both programs: values in
// insertion order, every index checked.
#include <concepts>
#include <string>
#include <vector>

// Thrown for an index below 0 or not below the count.
struct CExceptionWrongIndex {};

template <typename T>
class DBList {
public:
    DBList() = default;

    int GetCount() const { return static_cast<int>(items.size()); }

    T GetAt(int index) const
    {
        Check(index);
        return items[static_cast<size_t>(index)];
    }

    // The item itself, not a copy; valid until the list changes.
    const T& operator[](int index) const
    {
        Check(index);
        return items[static_cast<size_t>(index)];
    }

    void SetAt(T value, int index)
    {
        Check(index);
        items[static_cast<size_t>(index)] = std::move(value);
    }

    void RemoveAt(int index)
    {
        Check(index);
        items.erase(items.begin() + index);
    }

    void Add(T value) { items.push_back(std::move(value)); }

    void RemoveAll() { items.clear(); }

    // Index of the first equal item, -1 if none (names compare exactly).
    int Find(const T& value) const
        requires(std::same_as<T, std::string> || std::same_as<T, int>)
    {
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i] == value)
                return static_cast<int>(i);
        return -1;
    }

    // 1 when appended, 0 when the name was already there.
    int AddUnique(const std::string& name)
        requires std::same_as<T, std::string>
    {
        if (Find(name) >= 0)
            return 0;
        Add(name);
        return 1;
    }

    std::vector<int> ToVector() const
        requires std::same_as<T, int>
    {
        return items;
    }

    // Index of the first record whose Name equals name exactly, -1 if none.
    int FindByName(const std::string& name) const
        requires requires(const T& t) {
            { t.Name } -> std::convertible_to<std::string>;
        }
    {
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].Name == name)
                return static_cast<int>(i);
        return -1;
    }

private:
    void Check(int index) const
    {
        if (index < 0 || index >= GetCount())
            throw CExceptionWrongIndex{};
    }

    std::vector<T> items;
};
