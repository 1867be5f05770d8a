#pragma once
// Access database files (.mdb, Jet 4) for tests, benchmarks and the fuzz
// seed: tables with their columns and rows, written the way libmdb reads
// them. No indexes, no properties, no system tables besides the catalogue.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

enum class AccessType { Boolean, Byte, Integer, Long, Currency, Single, Double, DateTime, Text, Memo };

struct AccessColumn {
    std::string Name;
    AccessType Type;
    int Length = 255;         // characters, Text only
    bool Compressed = false;  // Text and Memo: Jet's Unicode compression where shorter
    // Deleted in Access and the file not compacted since: the definition no
    // longer lists it, but it keeps its number, its null bit and its place
    // among the fixed or variable values of every row. Its value in a row is
    // the one a row written before the deletion keeps (NULL: one written after).
    bool Deleted = false;
};

// NULL, an integer (also Boolean), a number (also Currency and DateTime as
// days since 1899-12-30) or a UTF-8 text.
using AccessValue = std::variant<std::monostate, int64_t, double, std::string>;
using AccessRow = std::vector<AccessValue>;

struct AccessTable {
    std::string Name;
    std::vector<AccessColumn> Columns;
    std::vector<AccessRow> Rows;
};

// The file's bytes; empty, with the reason in error, when a value does not
// fit its column or a table does not fit the layout.
std::vector<uint8_t> AccessFileBytes(const std::vector<AccessTable>& tables, std::string& error,
                                     int codePage = 1251);
// Writes the file at path; false (with the reason on stderr) when it failed.
bool WriteAccessFile(const std::string& path, const std::vector<AccessTable>& tables, int codePage = 1251);

// The page size of the files, for tests that damage a file on purpose.
constexpr size_t AccessPageSize = 4096;
