#pragma once
// Text of a report record as it stands in the file: Windows-1251 bytes, so
// every position is a byte position. Kept apart from the UTF-8 std::string
// used everywhere else; Cp1251ToUtf8 (access/Cp1251.h) converts it where a
// value leaves for the database.
#include <cstddef>
#include <string>
#include <string_view>

class Cp1251Text {
public:
    static constexpr size_t npos = std::string::npos;

    Cp1251Text() = default;
    explicit Cp1251Text(std::string bytes) : bytes(std::move(bytes)) {}

    const std::string& Bytes() const { return bytes; }
    size_t Length() const { return bytes.size(); }

    // Position of the first occurrence of marker (Windows-1251 bytes), npos if none.
    size_t Find(std::string_view marker) const { return bytes.find(marker); }
    bool Contains(std::string_view marker) const { return Find(marker) != npos; }

    bool operator==(const Cp1251Text&) const = default;

private:
    std::string bytes;
};
