/*
 * Checks the layout of an Access file's data pages, table definitions, rows and long values,
 * returning a message describing the first inconsistency found, or an empty string when there is
 * none. PageRowsFault checks a page's row offset table, and RowSpan then gives one row's bounds
 * from it. DefinitionFault checks libmdb's description of a table against itself, and RowFault
 * checks one row's layout against that description. MemoFault follows a long value's pages through
 * the caller's PageReader and compares the text bytes found with the length its header states.
 */
#include "loader/reader/AccessLayout.h"

#include "access/StringHelpers.h"

#include <cstring>
#include <vector>

namespace {
// A data page: its row count at 12, then one offset a row; the top bits of an
// offset are flags (deleted, moved).
constexpr size_t RowCountAt = 12;
// Masks off the flag bits, leaving an offset of 0 to 8191.
constexpr unsigned OffsetMask = 0x1FFF;
// A long value starts with a 12-byte header: its length in the low 24 bits, its kind in the fourth
// byte, and a page and row pointer at 4.
constexpr size_t MemoHeader = 12;
constexpr uint32_t MemoInline = 0x80;
constexpr uint32_t MemoOnePiece = 0x40;
constexpr unsigned char DataPage = 0x01;

unsigned U16(const unsigned char* p, size_t at)
{
    // Little-endian; the caller must make sure that bytes at and at+1 lie in the buffer.
    return p[at] | p[at + 1] << 8;
}

uint32_t U32(const unsigned char* p, size_t at)
{
    return U16(p, at) | static_cast<uint32_t>(U16(p, at + 2)) << 16;
}

unsigned RowOffset(const unsigned char* page, unsigned k)
{
    // Row k's entry is the k-th 16-bit word after the count, so row 0's entry sits at byte 14.
    return U16(page, RowCountAt + 2 + 2 * k) & OffsetMask;
}
}  // namespace

std::string PageRowsFault(const unsigned char* page, size_t size, uint32_t number)
{
    // The count is read before any size test, so size must be at least 14.
    const unsigned rows = U16(page, RowCountAt);
    const size_t table = RowCountAt + 2 + 2 * static_cast<size_t>(rows);
    if (table > size)
        return FormatString("на странице %u %u строк, их смещения не помещаются на ней", number, rows);
    for (unsigned k = 0; k < rows; ++k) {
        const unsigned start = RowOffset(page, k);
        // Rows are packed downward from the page's end: row 0 ends at the page end, and each later
        // row ends where the one before it starts. For example, with size 4096 and offsets 4000
        // and 3900, row 1 spans 3900 to 4000. A row may not start inside the offset table.
        const size_t end = k == 0 ? size : RowOffset(page, k - 1);
        if (start < table || start > end)
            return FormatString("на странице %u строка %u выходит за страницу или заходит на соседнюю", number, k);
    }
    return {};
}

void RowSpan(const unsigned char* page, size_t size, unsigned k, unsigned& start, unsigned& end)
{
    // Gives the same spans that PageRowsFault checks; k must be below the page's row count.
    start = RowOffset(page, k);
    end = k == 0 ? static_cast<unsigned>(size) : RowOffset(page, k - 1);
}

namespace {
// The kinds libmdb takes a column's fixed-length flag for: a long value is
// never fixed, a number always is. Text and binary may be either.
bool KindContradicts(const MdbColumn* c)
{
    switch (c->col_type) {
    case MDB_MEMO:
    case MDB_OLE: return c->is_fixed;
    case MDB_BOOL:
    case MDB_BYTE:
    case MDB_INT:
    case MDB_LONGINT:
    case MDB_MONEY:
    case MDB_FLOAT:
    case MDB_DOUBLE:
    case MDB_DATETIME:
    case MDB_REPID:
    case MDB_NUMERIC: return !c->is_fixed;
    default: return false;
    }
}

const MdbColumn* ColumnAt(const MdbTableDef* t, unsigned i)
{
    return static_cast<const MdbColumn*>(g_ptr_array_index(t->columns, i));
}
}  // namespace

std::string DefinitionFault(const MdbTableDef* t, unsigned maxColumns)
{
    const std::string misplaced =
        FormatString("столбцы таблицы %s в её описании перекрываются или стоят не на своих местах", t->name);
    // Each column is compared with every earlier one, so each pair is tested once.
    for (unsigned i = 0; i < t->num_cols; ++i) {
        const MdbColumn* a = ColumnAt(t, i);
        if (KindContradicts(a))
            return FormatString("столбец %s таблицы %s типа %d описан как столбец %s длины", a->name, t->name,
                                a->col_type, a->is_fixed ? "постоянной" : "переменной");
        if (a->col_num < 0 || static_cast<unsigned>(a->col_num) >= maxColumns
            || (!a->is_fixed && a->var_col_num >= t->num_var_cols))
            return misplaced;
        for (unsigned j = 0; j < i; ++j) {
            const MdbColumn* b = ColumnAt(t, j);
            if (a->col_num == b->col_num || a->row_col_num == b->row_col_num)
                return misplaced;
            if (!a->is_fixed && !b->is_fixed && a->var_col_num == b->var_col_num)
                return misplaced;
            // Boolean columns take no room among the fixed bytes, which RowFault also relies on,
            // so they are left out of the overlap test.
            const bool bytes = a->col_type != MDB_BOOL && b->col_type != MDB_BOOL;
            // The half-open ranges [offset, offset+size) overlap when each starts before the other
            // ends. For example, 4+4 and 6+2 overlap, while 4+4 and 8+2 do not.
            if (bytes && a->is_fixed && b->is_fixed && a->fixed_offset < b->fixed_offset + b->col_size
                && b->fixed_offset < a->fixed_offset + a->col_size)
                return misplaced;
        }
    }
    return {};
}

std::string RowFault(const MdbTableDef* t, const unsigned char* page, unsigned start, unsigned end,
                     unsigned maxColumns)
{
    const unsigned size = end - start;
    if (size < 2)
        return "строка короче числа её столбцов";
    const unsigned columns = U16(page, start);
    if (columns > maxColumns)
        return FormatString("число столбцов строки %u больше, чем в таблице (%u)", columns, maxColumns);
    // One null-mask bit per column, rounded up to whole bytes, so 9 columns need 2 bytes.
    const unsigned mask = (columns + 7) / 8;
    // Then: the column count, the fixed values, the variable ones, where they
    // end, their offsets last first, their count, the null mask.
    unsigned variable = 0;
    unsigned fixedEnd = size - mask;  // where the fixed values end
    // The offsets are stored just before the variable count, last first, so offset(0) is the
    // lowest, the end of the fixed values.
    auto offset = [&](unsigned i) { return U16(page, end - mask - 4 - 2 * i); };
    if (t->num_var_cols == 0) {
        if (size < 2 + mask)
            return "строка короче своей маски NULL";
    } else {
        if (size < 2 + 2 + 2 + mask)
            return "строка короче своей маски NULL и смещений";
        variable = U16(page, end - mask - 2);
        if (variable > t->num_var_cols)
            return FormatString("переменных столбцов строки %u больше, чем в таблице (%u)", variable, t->num_var_cols);
        if (size < 2 + 2 + 2 * (variable + 1) + mask)
            return "строка короче своей маски NULL и смещений";
        // offsets is where the offset table begins, relative to the row's start, and no variable
        // data may pass it. For example, size 100, mask 1 and variable 2 give 100-1-2-6 = 91.
        const unsigned offsets = size - mask - 2 - 2 * (variable + 1);
        // Starting before at 2 keeps the variable data after the column count. A non-decreasing
        // run makes every length offset(i+1)-offset(i) non-negative.
        for (unsigned i = 0, before = 2; i <= variable; ++i) {
            if (offset(i) < before || offset(i) > offsets)
                return "смещения переменных столбцов строки не возрастают или выходят за неё";
            before = offset(i);
        }
        fixedEnd = offset(0);
    }
    // A row holds every fixed column of its table (deleted ones too); libmdb
    // takes those past the row's count of fixed ones as absent.
    unsigned fixed = 0;
    for (unsigned i = 0; i < t->num_cols; ++i)
        fixed += ColumnAt(t, i)->is_fixed;
    // Every fixed column of the table, deleted ones too, plus the row's variable ones must fit in
    // the row's column count.
    if (columns < variable + fixed)
        return FormatString("столбцов %u, из них переменной длины %u, а столбцов постоянной длины в таблице %u",
                            columns, variable, fixed);
    for (unsigned i = 0; i < t->num_cols; ++i) {
        const MdbColumn* c = ColumnAt(t, i);
        const auto number = static_cast<unsigned>(c->col_num);
        // A column numbered past the row's count came after the row: NULL.
        const bool there = number < columns && (page[end - mask + number / 8] >> (number % 8) & 1);
        if (c->is_fixed) {
            if (number >= columns)
                return FormatString("столбца %s постоянной длины в строке нет", c->name);
            // The 2 covers the column count that precedes the fixed values.
            if (c->col_type != MDB_BOOL && 2 + static_cast<unsigned>(c->fixed_offset + c->col_size) > fixedEnd)
                return FormatString("столбец %s заходит на переменную часть строки", c->name);
            continue;
        }
        // slot means the row has an offset pair for this column, and its byte count is the gap
        // between the two offsets.
        const bool slot = c->var_col_num < variable;
        const unsigned bytes = slot ? offset(c->var_col_num + 1) - offset(c->var_col_num) : 0;
        if (!there && bytes > 0)
            return FormatString("столбец %s пуст (NULL), но занимает %u байт", c->name, bytes);
        // libmdb reads a value without a place in the row as NULL.
        if (there && !slot)
            return FormatString("столбец %s не пуст, но места среди переменных столбцов строки у него нет", c->name);
    }
    return {};
}

std::string MemoFault(const MdbColumn* c, const unsigned char* value, size_t valueBytes, size_t pageSize,
                      const PageReader& read)
{
    if (valueBytes < MemoHeader)
        return FormatString("значение %s короче заголовка длинного текста", c->name);
    // The kind is the fourth byte: 0x80 for text inline after the header, 0x40 for one piece on
    // another page, and 0 for a chain of pieces.
    const uint32_t length = U32(value, 0) & 0x00FFFFFF;
    const uint32_t kind = value[3];
    size_t got = 0;
    if (kind == MemoInline) {
        got = valueBytes - MemoHeader;
    } else if (kind == MemoOnePiece || kind == 0) {
        std::vector<unsigned char> page(pageSize);
        // The pointer holds the page number in the top 24 bits and the row in the low 8. Each
        // chain piece adds at least one byte, so the loop ends after at most length+1 pages even
        // if the chain loops back.
        for (uint32_t pointer = U32(value, 4); got <= length;) {
            const uint32_t number = pointer >> 8;
            const unsigned k = pointer & 0xFF;
            if (!read(number, page.data()) || page[0] != DataPage || std::memcmp(&page[4], "LVAL", 4) != 0)
                return FormatString("%s ссылается на страницу %u, которая не является страницей длинных значений",
                                    c->name, number);
            // Each page is checked whole before its row offsets are used.
            std::string fault = PageRowsFault(page.data(), pageSize, number);
            if (!fault.empty())
                return fault;
            if (k >= U16(page.data(), RowCountAt))
                return FormatString("%s ссылается на строку %u страницы %u, а её там нет", c->name, k, number);
            unsigned start = 0, end = 0;
            RowSpan(page.data(), pageSize, k, start, end);
            if (kind == MemoOnePiece) {
                got = end - start;
                break;
            }
            // A piece of a chain: the pointer to the next piece, then text.
            if (end - start <= 4)
                return FormatString("на странице %u кусок %s пуст", number, c->name);
            got += end - start - 4;
            pointer = U32(page.data(), start);
            if (pointer == 0)
                break;
        }
    } else {
        return FormatString("заголовок %s неизвестного вида %02X", c->name, kind);
    }
    // Both a chain cut short and one holding extra text end here; for example, a header stating
    // 300 with pieces of 200 and 150 gives 350.
    if (got != length)
        return FormatString("длина %s в его заголовке %u байт, а его текста %zu байт", c->name, length, got);
    return {};
}
