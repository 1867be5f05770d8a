#pragma once
// The one list type of the access layer and both programs: values in
// insertion order, every index checked.
#include <algorithm>
#include <concepts>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// Thrown for an index below 0 or not below the count.
struct CExceptionWrongIndex {};

template <typename T>
class DBList {
public:
    DBList() = default;

    int GetCount() const { return static_cast<int>(count); }

    T GetAt(int index) const { return ElementAt(index); }

    // The item itself, for reading without a copy; valid until the list changes.
    const T& ElementAt(int index) const
    {
        Check(index);
        return Item(static_cast<size_t>(index));
    }

    void SetAt(T value, int index)
    {
        Check(index);
        Item(static_cast<size_t>(index)) = std::move(value);
    }

    void RemoveAt(int index)
    {
        Check(index);
        size_t i = static_cast<size_t>(index);
        if (i < blocks.front().size()) {
            blocks.front().erase(blocks.front().begin() + index);
            if (blocks.front().empty())
                blocks.erase(blocks.begin());
        } else {
            for (; i + 1 < count; ++i)
                Item(i) = std::move(Item(i + 1));
            blocks.back().pop_back();
            if (blocks.back().empty())
                blocks.pop_back();
        }
        --count;
    }

    void Add(T value)
    {
        if (blocks.empty() || blocks.back().size() == BlockItems) {
            blocks.emplace_back();
            // Only a first block grows by doubling: a small list stays small.
            if (blocks.size() > 1)
                blocks.back().reserve(BlockItems);
        } else if (std::vector<T>& last = blocks.back(); last.size() == last.capacity()) {
            last.reserve(std::min(BlockItems, std::max<size_t>(1, 2 * last.capacity())));
        }
        blocks.back().push_back(std::move(value));
        ++count;
    }

    void RemoveAll()
    {
        blocks.clear();
        count = 0;
    }

    // Removes the first n items (all when n is not below the count); their
    // memory is free for what comes next.
    void RemoveFirst(int n)
    {
        size_t left = static_cast<size_t>(std::max(n, 0));
        if (left >= count) {
            RemoveAll();
            return;
        }
        count -= left;
        size_t whole = 0;
        while (left >= blocks[whole].size())
            left -= blocks[whole++].size();
        blocks.erase(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(whole));
        blocks.front().erase(blocks.front().begin(), blocks.front().begin() + static_cast<std::ptrdiff_t>(left));
    }

    // Index of the first equal item, -1 if none (names compare exactly).
    int Find(const T& value) const
        requires(std::same_as<T, std::string> || std::same_as<T, int>)
    {
        for (size_t i = 0; i < count; ++i)
            if (Item(i) == value)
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
        std::vector<int> out;
        out.reserve(count);
        for (const std::vector<T>& block : blocks)
            out.insert(out.end(), block.begin(), block.end());
        return out;
    }

    // Index of the first record whose Name equals name exactly, -1 if none.
    int FindByName(const std::string& name) const
        requires requires(const T& t) {
            { t.Name } -> std::convertible_to<std::string>;
        }
    {
        for (size_t i = 0; i < count; ++i)
            if (Item(i).Name == name)
                return static_cast<int>(i);
        return -1;
    }

private:
    // Items live in blocks of about 32 KiB rather than one array: growing
    // never copies what is there (the old and the new array are never held
    // together), and the memory of removed blocks is reused by the next ones.
    // Every block but the first and the last is full; only the first may have
    // lost items at its front.
    static constexpr size_t BlockItems = std::max<size_t>(1, 32768 / sizeof(T));

    void Check(int index) const
    {
        if (index < 0 || static_cast<size_t>(index) >= count)
            throw CExceptionWrongIndex{};
    }

    const T& Item(size_t i) const
    {
        const size_t first = blocks.front().size();
        if (i < first)
            return blocks.front()[i];
        i -= first;
        return blocks[1 + i / BlockItems][i % BlockItems];
    }

    T& Item(size_t i) { return const_cast<T&>(std::as_const(*this).Item(i)); }

    std::vector<std::vector<T>> blocks;
    size_t count = 0;
};
