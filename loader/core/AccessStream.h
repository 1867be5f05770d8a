#pragma once
// What the Access reader process (KVTAccessReader) sends the loader through
// its pipe: one kind byte a message, then its fields in host byte order.
//   'O'                    the file is open and its catalogue read
//   'A', 'X'               the table ADDRESS, RXLOG is there
//   'C'                    RXLOG has every column the import reads
//   'R' record             one row as a report record
//   'S'                    a row skipped (MOBILE NULL or not a number)
//   'D' u64 read, u64 held the rows fetched and the rows RXLOG says it holds
//   'E' u8 failure [u8 k | u16 n, n bytes of text]
//                          what stops the reading; nothing follows
// A record: i32 ObjectId, f64 DateLocal, f64 Date, i32 Flags, f64 X, Y,
// Course, Speed, u32 the MESSAGE's full length, u32 n, then n bytes of its
// Windows-1251 text, cut to MessageLimit.
#include "loader/core/ReportRecord.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The longest MESSAGE (Windows-1251 bytes) a record keeps.
constexpr size_t MessageLimit = 65536;

enum class AccessFailure : uint8_t {
    NotAccess = 1,       // no Access database, or its catalogue cannot be read
    NoAddress = 2,       // no table ADDRESS
    NoRxlog = 3,         // no table RXLOG
    MissingColumn = 4,   // RXLOG lacks column k (of RxlogColumnNames)
    Unreadable = 5,      // the file is damaged; the text says where
};

constexpr int RxlogColumnCount = 9;
extern const char* const RxlogColumnNames[RxlogColumnCount];

constexpr size_t AccessRecordFixed = 4 + 8 + 8 + 4 + 4 * 8 + 4 + 4;

// Appends a record message; fullLength is the MESSAGE's length before the cut.
void PutAccessRecord(std::string& out, const ReportRecord& r, uint32_t fullLength);
// Decodes the AccessRecordFixed bytes after 'R' into r (its text left
// empty); textLength and fullLength give the text that follows.
void GetAccessRecord(const unsigned char* p, ReportRecord& r, uint32_t& textLength, uint32_t& fullLength);
