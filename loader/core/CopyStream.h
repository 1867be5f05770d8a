#pragma once
// PostgreSQL's binary COPY stream ("PGCOPY"): header, rows of length-prefixed
// big-endian fields, trailer, built in one buffer that grows as needed.
#include "access/DBList.h"
#include "access/TableLayouts.h"
#include "loader/core/Cp1251Text.h"
#include "loader/core/DBEntry.h"
#include "platform/OleDateTime.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What a server can store of a Windows-1251 text sent as UTF-8.
enum class ServerTextKind {
    Unicode,  // UTF8 (and SQL_ASCII, which keeps the bytes): every character
    Win1251,  // WIN1251: every character Windows-1251 defines (not 0x98)
    Ascii,    // any other encoding: ASCII only
};
ServerTextKind ServerTextKindOf(const std::string& serverEncoding);

// text as UTF-8, with every character the server cannot hold replaced by '?';
// replaced tells whether that happened.
std::string StorableUtf8(const Cp1251Text& text, ServerTextKind kind, bool& replaced);

// Microseconds since 2000-01-01 00:00:00 of date's calendar date and time of
// day, rounded to whole seconds; 0 for an invalid date.
int64_t CopyTimestamp(const OleDateTime& date);

class CopyStream {
public:
    static constexpr size_t InitialSize = 262144;

    CopyStream();
    void Clear() { bytes.clear(); }
    const std::string& Data() const { return bytes; }
    size_t Size() const { return bytes.size(); }

    void WriteHeader();   // signature, flags, extension length: 19 bytes
    void WriteTrailer();  // int16 -1

    void PutInt16(int16_t v);
    void PutInt32(int32_t v);
    // A whole field: its length word and its bytes.
    void FieldInt4(int32_t v);
    void FieldFloat4(double v);  // narrowed to an IEEE single
    void FieldFloat8(double v);
    void FieldTimestamp(const OleDateTime& date);
    void FieldText(const std::string& utf8);

private:
    void PutInt64(int64_t v);
    std::string bytes;
};

// The data-table fields one COPY sends, in the data layout's order: the first
// sixteen always, each later column when the table has it (TP1-TP8 only with
// the type "real"). Columns names them for the COPY statement.
struct DataRowFields {
    std::vector<int> Fields;  // positions in the data layout, from 0
    std::string Columns;      // "\"INDEX\",\"DATE\",..."
    ServerTextKind Text = ServerTextKind::Unicode;
};

// dataColumns: the object's data-table columns (read at connect, or the
// layout for tables just created).
DataRowFields SelectDataFields(const DBList<DBColumn>& dataColumns, ServerTextKind text);

// The extra layout's 20 columns, named for the COPY statement.
const std::string& ExtraColumns();

// One data row (field count and fields) with record index; the bytes written.
// textReplaced, when given, is set when the RFID text had to be changed.
size_t WriteDataRow(CopyStream& out, int32_t index, const DBEntry& entry, const DataRowFields& fields,
                    bool* textReplaced = nullptr);
// One extra row: INDEX and the 19 values; the bytes written.
size_t WriteExtraRow(CopyStream& out, int32_t index, const DBEntryExtra& extra);

// The names of the 43 data fields the writer knows, in its order (the data
// layout's).
std::vector<std::string> DataFieldNames();
