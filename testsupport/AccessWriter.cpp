/*
 * Builds a Jet 4 database in memory, page by page, then writes it to disk. Pages hands out page
 * numbers, and each page is either a RowPage filled from its end backwards or raw bytes. RowStore
 * fills one owner's row pages in turn. TableWriter maps each table's columns to fixed and variable
 * slots, then encodes rows, long memo values and the definition page. AccessFileBytes reserves the
 * header, usage-map and catalogue pages, writes the catalogue rows as placeholders, then the table
 * rows. Next it patches the catalogue with definition page numbers, builds usage maps and
 * definitions last, and copies every page into the file.
 */
#include "testsupport/AccessWriter.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr size_t PageSize = AccessPageSize;
// The row offset table starts right after this header, two bytes per row.
constexpr size_t DataHeader = 14;  // type, 1, free space, owner, 4 unknown, row count
// 4096 - 14 - 2 = 4080: the largest row an empty page holds together with its single offset entry.
constexpr size_t MaxRowBytes = PageSize - DataHeader - 2;
constexpr size_t MaxRowsPerPage = 255;  // a row pointer keeps the row number in one byte
constexpr size_t TdefColumns = 63;      // where the column descriptors start
constexpr size_t MemoHeader = 12;
// The memo length word carries flags in its top bits; MaxMemoBytes keeps the length below them.
constexpr uint32_t MemoInline = 0x80000000u;
constexpr uint32_t MemoOneRow = 0x40000000u;
constexpr size_t MemoInlineMax = 64;
// 4080 - 4 = 4076 data bytes per chain piece, so each full piece fills an empty page alone.
constexpr size_t ChainChunk = MaxRowBytes - 4;  // after the next row's pointer
constexpr size_t MaxMemoBytes = 0x00FFFFFF;     // libmdb reads chains of 24-bit lengths
// A map row is a type byte and a 4-byte first page, and the rest is bitmap: (4080 - 5) * 8 = 32600
// pages.
constexpr size_t MaxMapBits = (MaxRowBytes - 5) * 8;

using Bytes = std::vector<uint8_t>;

// Little-endian. Put32 writes the low half first, then the high half.
void Put16(uint8_t* p, uint32_t v)
{
    p[0] = v & 0xFF;
    p[1] = (v >> 8) & 0xFF;
}
void Put32(uint8_t* p, uint32_t v)
{
    Put16(p, v);
    Put16(p + 2, v >> 16);
}
void Append16(Bytes& b, uint32_t v)
{
    b.resize(b.size() + 2);
    Put16(&b[b.size() - 2], v);
}
void Append32(Bytes& b, uint32_t v)
{
    b.resize(b.size() + 4);
    Put32(&b[b.size() - 4], v);
}
void AppendRaw(Bytes& b, const void* p, size_t n)
{
    const auto* s = static_cast<const uint8_t*>(p);
    b.insert(b.end(), s, s + n);
}

uint32_t RowPointer(size_t page, size_t row)
{
    // The row index takes the low 8 bits and the page the rest: page 3, row 2 gives 0x302. Fits
    // keeps the row index at 254 or less.
    return static_cast<uint32_t>(page << 8 | row);
}

// UTF-8 to UTF-16LE of the Basic Multilingual Plane; false for anything else.
bool Ucs2(const std::string& text, std::vector<uint16_t>& out)
{
    out.clear();
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        uint32_t cp = 0;
        size_t n = 0;
        if (c < 0x80) {
            cp = c;
            n = 1;
        } else if ((c >> 5) == 6) {
            cp = c & 0x1F;
            n = 2;
        } else if ((c >> 4) == 14) {
            cp = c & 0x0F;
            n = 3;
        } else {
            return false;
        }
        if (i + n > text.size())
            return false;
        for (size_t k = 1; k < n; ++k) {
            const auto t = static_cast<unsigned char>(text[i + k]);
            if ((t >> 6) != 2)
                return false;
            cp = cp << 6 | (t & 0x3F);
        }
        // Surrogate code points are rejected as well, since they cannot be stored as single UTF-16
        // units.
        if (cp >= 0xD800 && cp <= 0xDFFF)
            return false;
        out.push_back(static_cast<uint16_t>(cp));
        i += n;
    }
    return true;
}

// Jet 4 "Unicode compression": FF FE, then runs starting in one-byte mode, a
// zero byte switching modes. Empty when a character has a zero low byte.
Bytes Compress(const std::vector<uint16_t>& chars)
{
    Bytes out = {0xFF, 0xFE};
    bool oneByte = true;
    for (uint16_t c : chars) {
        // A zero byte here would read as a mode switch, so the whole value is left uncompressed.
        // Example: "Aж" (0x41, 0x436) packs as FF FE 41 00 36 04.
        if ((c & 0xFF) == 0)
            return {};
        if ((c < 0x100) != oneByte) {
            out.push_back(0);
            oneByte = !oneByte;
        }
        if (oneByte)
            out.push_back(static_cast<uint8_t>(c));
        else
            Append16(out, c);
    }
    return out;
}

struct Fail {
    std::string What;
};

// A data page or long-value page: rows stored from the end backwards.
struct RowPage {
    size_t Number = 0;
    uint32_t Owner = 0;  // TDEF page, or "LVAL"
    std::vector<Bytes> Rows;
    size_t Used = DataHeader;

    // Each row costs its bytes plus a 2-byte offset entry, and a page takes at most 255 rows.
    bool Fits(size_t size) const { return Rows.size() < MaxRowsPerPage && Used + 2 + size <= PageSize; }
    uint32_t Add(Bytes row)
    {
        Used += 2 + row.size();
        Rows.push_back(std::move(row));
        return RowPointer(Number, Rows.size() - 1);
    }
    // Row 0 ends at byte 4096 and each following row ends where the previous one starts. Its
    // offset entry sits at 14 + 2i, and the free space goes at byte 2.
    void WriteTo(uint8_t* page) const
    {
        page[0] = 0x01;
        page[1] = 0x01;
        Put32(page + 4, Owner);
        Put16(page + 12, static_cast<uint32_t>(Rows.size()));
        size_t end = PageSize;
        for (size_t i = 0; i < Rows.size(); ++i) {
            const size_t start = end - Rows[i].size();
            std::memcpy(page + start, Rows[i].data(), Rows[i].size());
            Put16(page + DataHeader + 2 * i, static_cast<uint32_t>(start));
            end = start;
        }
        Put16(page + 2, static_cast<uint32_t>(PageSize - Used));
    }
};

// Page numbers in file order; each is a row page or raw bytes.
struct Pages {
    std::vector<RowPage> RowPages;
    // Raw has an entry for every page, including row pages, whose entry stays empty.
    std::vector<long> Slot;  // page -> index in RowPages, -1 raw
    std::vector<Bytes> Raw;

    size_t Reserve()
    {
        Slot.push_back(-1);
        Raw.emplace_back();
        return Slot.size() - 1;
    }
    // Returns the index into RowPages, not the page number. RowStore::Used and the usage maps
    // expect that index.
    size_t NewRowPage(uint32_t owner)
    {
        const size_t n = Reserve();
        Slot[n] = static_cast<long>(RowPages.size());
        RowPages.push_back({n, owner, {}, DataHeader});
        return RowPages.size() - 1;
    }
};

// Rows filled page after page; the pages of one owner.
struct RowStore {
    Pages& P;
    uint32_t Owner;
    std::vector<size_t> Used;  // indexes into P.RowPages

    uint32_t Add(Bytes row)
    {
        // All stores share one Pages, so an owner's pages can interleave with other owners' pages.
        // UsageMap therefore spans first to last.
        if (Used.empty() || !P.RowPages[Used.back()].Fits(row.size()))
            Used.push_back(P.NewRowPage(Owner));
        return P.RowPages[Used.back()].Add(std::move(row));
    }
};

// The four characters L, V, A, L in little-endian byte order.
const uint32_t LvalOwner = 'L' | 'V' << 8 | 'A' << 16 | static_cast<uint32_t>('L') << 24;

struct ColumnLayout {
    uint8_t TypeCode = 0;
    int FixedSize = -1;  // -1 variable
    size_t FixedOffset = 0;
    size_t VarIndex = 0;
};

ColumnLayout LayoutOf(const AccessColumn& c)
{
    switch (c.Type) {
    // A Boolean takes no fixed bytes; its value is its null-mask bit.
    case AccessType::Boolean: return {1, 0};
    case AccessType::Byte: return {2, 1};
    case AccessType::Integer: return {3, 2};
    case AccessType::Long: return {4, 4};
    case AccessType::Currency: return {5, 8};
    case AccessType::Single: return {6, 4};
    case AccessType::Double: return {7, 8};
    case AccessType::DateTime: return {8, 8};
    case AccessType::Text: return {10, -1};
    case AccessType::Memo: return {12, -1};
    }
    return {};
}

class TableWriter {
public:
    // Fixed offsets and variable indexes are assigned in column order, deleted columns included,
    // so every row keeps its positions. oleColumns needs one entry per column and turns a set one
    // into a variable type 11.
    TableWriter(const AccessTable& t, bool system, const std::vector<uint8_t>* oleColumns = nullptr)
        : table(t), system(system)
    {
        size_t fixed = 0, var = 0;
        for (size_t i = 0; i < t.Columns.size(); ++i) {
            ColumnLayout l = LayoutOf(t.Columns[i]);
            if (oleColumns && (*oleColumns)[i])
                l = {11, -1};
            if (l.FixedSize >= 0) {
                l.FixedOffset = fixed;
                fixed += static_cast<size_t>(l.FixedSize);
            } else {
                l.VarIndex = var++;
            }
            layout.push_back(l);
        }
        fixedBytes = fixed;
        varColumns = var;
        for (const AccessColumn& c : t.Columns)
            listed += !c.Deleted;
        // The throw comes after the layout is built, so a rejected table leaves no writer in use.
        if (listed == 0 || t.Columns.size() > 255)
            throw Fail{"table " + t.Name + ": 1 to 255 columns"};
    }

    // The definition on one page.
    Bytes Tdef(uint32_t rows, uint32_t usedMap, uint32_t freeMap) const
    {
        // The fixed part of the definition; descriptors are appended from byte 63, and the names
        // follow them.
        Bytes b(TdefColumns, 0);
        b[0] = 0x02;
        b[1] = 0x01;
        Put32(&b[16], rows);
        b[0x28] = system ? 0x53 : 0x4E;
        // The most columns and variable values a row has count the deleted
        // columns too, the columns of the definition do not.
        Put16(&b[41], static_cast<uint32_t>(table.Columns.size()));
        Put16(&b[43], static_cast<uint32_t>(varColumns));
        Put16(&b[45], static_cast<uint32_t>(listed));
        Put32(&b[55], usedMap);
        Put32(&b[59], freeMap);
        for (size_t i = 0; i < table.Columns.size(); ++i) {
            const AccessColumn& c = table.Columns[i];
            const ColumnLayout& l = layout[i];
            if (c.Deleted)
                continue;
            uint8_t d[25] = {};
            d[0] = l.TypeCode;
            // Its number (its null bit) and its id: Access renumbers neither
            // when a column before it is deleted.
            Put16(d + 5, static_cast<uint32_t>(i));
            Put16(d + 7, static_cast<uint32_t>(l.VarIndex));
            Put16(d + 9, static_cast<uint32_t>(i));
            const bool text = l.TypeCode == 10 || l.TypeCode == 12;
            if (text)
                Put16(d + 11, 0x0409);  // the "General" sort order
            // Bit 0 marks a fixed-size column; bit 1 is set on every column.
            d[15] = (l.FixedSize >= 0 ? 0x01 : 0x00) | 0x02;
            d[16] = text && c.Compressed ? 0x01 : 0x00;
            Put16(d + 21, static_cast<uint32_t>(l.FixedOffset));
            // Booleans give 1 and fixed types give their byte size. Text gives 2 bytes per
            // character (Length 255 gives 510), and memo and OLE give 0.
            const int size = l.TypeCode == 1 ? 1 : l.FixedSize >= 0 ? l.FixedSize : l.TypeCode == 10 ? 2 * c.Length : 0;
            Put16(d + 23, static_cast<uint32_t>(size));
            AppendRaw(b, d, sizeof d);
        }
        for (const AccessColumn& c : table.Columns) {
            if (c.Deleted)
                continue;
            std::vector<uint16_t> name;
            if (c.Name.empty() || !Ucs2(c.Name, name) || name.size() > 64)
                throw Fail{"table " + table.Name + ": bad column name " + c.Name};
            // Each name is its length in bytes, then its UTF-16 units.
            Append16(b, static_cast<uint32_t>(2 * name.size()));
            for (uint16_t ch : name)
                Append16(b, ch);
        }
        // libmdb moves on to a next definition page when a read ends at the
        // page end, so a definition must end before it.
        if (b.size() >= PageSize)
            throw Fail{"table " + table.Name + ": the definition needs more than a page"};
        // The length excludes the first 8 bytes: a 100-byte definition records 92.
        Put32(&b[8], static_cast<uint32_t>(b.size() - 8));
        Put16(&b[2], static_cast<uint32_t>(PageSize - b.size()));
        return b;
    }

    Bytes Row(const AccessRow& values, size_t rowNumber, RowStore* longValues) const
    {
        const size_t n = table.Columns.size();
        if (values.size() != n)
            throw Fail{Where(rowNumber, "") + ": " + std::to_string(values.size()) + " values for "
                       + std::to_string(n) + " columns"};
        // One bit per column, deleted ones too: 9 columns need 2 bytes. A set bit means a value is
        // present.
        Bytes nullMask((n + 7) / 8, 0);
        Bytes fixed(fixedBytes, 0);
        std::vector<Bytes> var(varColumns);
        std::vector<bool> present(varColumns, false);
        for (size_t i = 0; i < n; ++i) {
            const AccessColumn& c = table.Columns[i];
            const ColumnLayout& l = layout[i];
            const AccessValue& v = values[i];
            const std::string where = Where(rowNumber, c.Name);
            if (c.Type == AccessType::Boolean) {
                if (!std::holds_alternative<int64_t>(v))
                    throw Fail{where + ": a boolean is 0 or 1, never NULL"};
                if (std::get<int64_t>(v))
                    nullMask[i / 8] |= 1 << (i % 8);
                continue;
            }
            if (std::holds_alternative<std::monostate>(v))
                continue;
            nullMask[i / 8] |= 1 << (i % 8);
            if (l.FixedSize >= 0) {
                Fixed(c, v, &fixed[l.FixedOffset], where);
            } else {
                var[l.VarIndex] = Variable(c, v, where, longValues);
                present[l.VarIndex] = true;
            }
        }
        // Layout: column count, fixed area, variable values in index order, end of data, offsets
        // last to first, variable count, null mask. Example: a Long and the uncompressed Text "ab"
        // give 2 + 4 + 4 + 2 + 2 + 2 + 1 = 17 bytes, with offset 6 and end 10.
        Bytes row;
        Append16(row, static_cast<uint32_t>(n));
        AppendRaw(row, fixed.data(), fixed.size());
        if (varColumns) {
            std::vector<uint32_t> offsets;
            for (size_t k = 0; k < varColumns; ++k) {
                offsets.push_back(static_cast<uint32_t>(row.size()));
                AppendRaw(row, var[k].data(), var[k].size());
            }
            Append16(row, static_cast<uint32_t>(row.size()));  // end of data
            for (size_t k = varColumns; k-- > 0;)
                Append16(row, offsets[k]);
            Append16(row, static_cast<uint32_t>(varColumns));
        }
        AppendRaw(row, nullMask.data(), nullMask.size());
        // This limit guarantees the row fits an empty page.
        if (row.size() > MaxRowBytes)
            throw Fail{Where(rowNumber, "") + ": the row does not fit a page"};
        return row;
    }

    // Inline usage map: type 0, the first page, one bit a page from there.
    static Bytes UsageMap(const Pages& p, const std::vector<size_t>& used, const std::string& name)
    {
        // Map type 0, then the 32-bit first page, then a bitmap relative to it. Pages 5 and 7 give
        // first page 5 and a bitmap byte of 0x05.
        Bytes b = {0};
        if (used.empty()) {
            // No pages at all: first page 0 and one zero byte.
            Append32(b, 0);
            b.push_back(0);
            return b;
        }
        const size_t first = p.RowPages[used.front()].Number;
        const size_t last = p.RowPages[used.back()].Number;
        if (last - first >= MaxMapBits)
            throw Fail{"table " + name + ": its pages lie too far apart for an inline usage map"};
        Append32(b, static_cast<uint32_t>(first));
        Bytes bits((last - first) / 8 + 1, 0);
        for (size_t i : used) {
            const size_t k = p.RowPages[i].Number - first;
            bits[k / 8] |= 1 << (k % 8);
        }
        AppendRaw(b, bits.data(), bits.size());
        return b;
    }

private:
    std::string Where(size_t row, const std::string& column) const
    {
        return "table " + table.Name + ", row " + std::to_string(row) + (column.empty() ? "" : ", column " + column);
    }

    static void Fixed(const AccessColumn& c, const AccessValue& v, uint8_t* at, const std::string& where)
    {
        const bool integer = std::holds_alternative<int64_t>(v);
        const bool number = integer || std::holds_alternative<double>(v);
        if (!number)
            throw Fail{where + ": a number is needed"};
        // Byte, Integer and Long need an integer in range. Single, Double and DateTime take either
        // kind of number, with DateTime stored as a double.
        const double d = integer ? static_cast<double>(std::get<int64_t>(v)) : std::get<double>(v);
        auto whole = [&](int64_t lo, int64_t hi) {
            if (!integer || std::get<int64_t>(v) < lo || std::get<int64_t>(v) > hi)
                throw Fail{where + ": an integer from " + std::to_string(lo) + " to " + std::to_string(hi)};
            return std::get<int64_t>(v);
        };
        switch (c.Type) {
        case AccessType::Byte: *at = static_cast<uint8_t>(whole(0, 255)); break;
        case AccessType::Integer: Put16(at, static_cast<uint32_t>(whole(-32768, 32767))); break;
        case AccessType::Long: Put32(at, static_cast<uint32_t>(whole(INT32_MIN, INT32_MAX))); break;
        case AccessType::Single: {
            const float f = static_cast<float>(d);
            std::memcpy(at, &f, 4);
            break;
        }
        case AccessType::Double:
        case AccessType::DateTime: std::memcpy(at, &d, 8); break;
        case AccessType::Currency: {
            // Stored as a 64-bit count of ten-thousandths: 1.5 becomes 15000. Doubles are rounded
            // to the nearest count.
            const int64_t scaled = integer ? std::get<int64_t>(v) * 10000 : std::llround(d * 10000.0);
            Put32(at, static_cast<uint32_t>(scaled));
            // The high half comes from an unsigned shift, which keeps a negative amount in two's
            // complement.
            Put32(at + 4, static_cast<uint32_t>(static_cast<uint64_t>(scaled) >> 32));
            break;
        }
        // Boolean, Text and Memo columns never reach here.
        default: break;
        }
    }

    static Bytes Variable(const AccessColumn& c, const AccessValue& v, const std::string& where, RowStore* longValues)
    {
        if (!std::holds_alternative<std::string>(v))
            throw Fail{where + ": a text is needed"};
        std::vector<uint16_t> chars;
        if (!Ucs2(std::get<std::string>(v), chars))
            throw Fail{where + ": not UTF-8 of the Basic Multilingual Plane"};
        if (!chars.empty() && chars[0] == 0xFEFF)
            throw Fail{where + ": a leading U+FEFF would read as the compression mark"};
        if (c.Type == AccessType::Text && chars.size() > static_cast<size_t>(c.Length))
            throw Fail{where + ": longer than the column"};
        Bytes data;
        // The uncompressed form is UTF-16LE; compression replaces it only when shorter. "abc"
        // takes 6 bytes plain and 5 packed (FF FE 61 62 63).
        for (uint16_t ch : chars)
            Append16(data, ch);
        // Access compresses memo values of up to 1024 characters only.
        if (c.Compressed && (c.Type == AccessType::Text || chars.size() <= 1024)) {
            Bytes packed = Compress(chars);
            if (!packed.empty() && packed.size() < data.size())
                data = std::move(packed);
        }
        if (c.Type == AccessType::Text)
            return data;
        if (data.size() > MaxMemoBytes)
            throw Fail{where + ": a memo of more than 16 MiB"};
        // 12-byte memo field: a length word with flags, and from byte 4 a row pointer.
        Bytes memo(MemoHeader, 0);
        const auto size = static_cast<uint32_t>(data.size());
        // Up to 64 bytes stay in the row itself, making a memo field of at most 76 bytes.
        if (data.size() <= MemoInlineMax) {
            Put32(&memo[0], size | MemoInline);
            AppendRaw(memo, data.data(), data.size());
        } else if (data.size() <= MaxRowBytes) {
            Put32(&memo[0], size | MemoOneRow);
            // One long-value row holds it; longValues is only needed on this path and the chain
            // path.
            Put32(&memo[4], longValues->Add(std::move(data)));
        } else {
            // A chain: each row starts with the pointer to the next, 0 ends it.
            std::vector<std::pair<size_t, size_t>> slots;  // (page, row) of each piece
            // 10000 bytes make pieces of 4076, 4076 and 1848 bytes. Each 4080-byte piece needs an
            // empty page.
            for (size_t at = 0; at < data.size(); at += ChainChunk) {
                const size_t n = std::min(ChainChunk, data.size() - at);
                Bytes piece(4, 0);
                AppendRaw(piece, &data[at], n);
                const uint32_t p = longValues->Add(std::move(piece));
                // Records the RowPages index of the page the piece landed on and its row within
                // it. Next pointers can only be written once the following piece is placed.
                slots.emplace_back(longValues->Used.back(), p & 0xFF);
            }
            for (size_t k = 0; k + 1 < slots.size(); ++k) {
                const RowPage& next = longValues->P.RowPages[slots[k + 1].first];
                Bytes& piece = longValues->P.RowPages[slots[k].first].Rows[slots[k].second];
                Put32(&piece[0], RowPointer(next.Number, slots[k + 1].second));
            }
            // A chain's length word carries neither flag, and its last piece keeps the zero next
            // pointer.
            Put32(&memo[0], size);
            const RowPage& first = longValues->P.RowPages[slots[0].first];
            Put32(&memo[4], RowPointer(first.Number, slots[0].second));
        }
        return memo;
    }

    const AccessTable& table;
    bool system;
    std::vector<ColumnLayout> layout;
    size_t listed = 0;  // columns not deleted
    size_t fixedBytes = 0;
    size_t varColumns = 0;
};

// Page 0: bytes 0x18 to 0x97 are masked with RC4 under a fixed key; inside
// them sit the code page, the database key (0: no page is encrypted) and
// the sort order.
Bytes HeaderPage(int codePage)
{
    Bytes page(PageSize, 0);
    page[1] = 0x01;
    std::memcpy(&page[4], "Standard Jet DB", 16);
    page[0x14] = 0x01;  // Jet 4
    uint8_t masked[128] = {};
    Put16(masked + 0x3C - 0x18, static_cast<uint32_t>(codePage));
    Put32(masked + 0x6E - 0x18, 0x0409);
    // Key scheduling: the 256-byte state is permuted under the key.
    const uint8_t key[4] = {0xC7, 0xDA, 0x39, 0x6B};
    uint8_t s[256];
    for (int i = 0; i < 256; ++i)
        s[i] = static_cast<uint8_t>(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + key[i % 4]) & 0xFF;
        std::swap(s[i], s[j]);
    }
    // Each of the 128 keystream bytes is XORed with the prepared plaintext, so the code page and
    // sort order become readable only after unmasking.
    for (int n = 0, i = 0, j = 0; n < 128; ++n) {
        i = (i + 1) & 0xFF;
        j = (j + s[i]) & 0xFF;
        std::swap(s[i], s[j]);
        page[0x18 + n] = masked[n] ^ s[(s[i] + s[j]) & 0xFF];
    }
    return page;
}

AccessTable CatalogTable()
{
    return {"MSysObjects",
            {{"Id", AccessType::Long},
             {"ParentId", AccessType::Long},
             {"Name", AccessType::Text, 128},
             {"Type", AccessType::Integer},
             {"Flags", AccessType::Long},
             {"LvProp", AccessType::Memo}},
            {}};
}

// Marks column 5 as OLE.
const std::vector<uint8_t> CatalogOle = {0, 0, 0, 0, 0, 1};  // LvProp is an OLE column, always NULL

AccessRow CatalogRow(size_t id, const std::string& name, bool system)
{
    const int64_t tables = 0x0F000001;  // the container of tables
    // Values follow CatalogTable's column order, with Type 1 for every entry.
    return {static_cast<int64_t>(id), tables, name, int64_t{1}, system ? int64_t{INT32_MIN + 2} : int64_t{0},
            std::monostate{}};
}

}  // namespace

std::vector<uint8_t> AccessFileBytes(const std::vector<AccessTable>& tables, std::string& error, int codePage)
{
    try {
        Pages p;
        // Page 0 becomes the header and page 1 the first usage-map page. The catalogue definition
        // follows as page 2.
        p.Reserve();                         // 0 header
        const size_t maps = p.NewRowPage(0);  // 1 usage maps
        const size_t catalogTdef = p.Reserve();
        AccessTable catalog = CatalogTable();
        TableWriter catalogWriter(catalog, true, &CatalogOle);
        // Catalogue rows are the same size whatever the ids: laid out now,
        // filled once the tables' pages are known.
        catalog.Rows.push_back(CatalogRow(0, catalog.Name, true));
        for (const AccessTable& t : tables)
            catalog.Rows.push_back(CatalogRow(0, t.Name, false));
        RowStore catalogRows{p, static_cast<uint32_t>(catalogTdef), {}};
        std::vector<uint32_t> catalogPointers;
        for (size_t i = 0; i < catalog.Rows.size(); ++i)
            catalogPointers.push_back(catalogRows.Add(catalogWriter.Row(catalog.Rows[i], i + 1, nullptr)));

        std::vector<size_t> tdefs;
        std::vector<RowStore> data;
        for (const AccessTable& t : tables) {
            TableWriter w(t, false);
            // Each definition page is reserved before its table's rows, so its data and long-value
            // pages follow it.
            tdefs.push_back(p.Reserve());
            data.push_back({p, static_cast<uint32_t>(tdefs.back()), {}});
            // A separate long-value store per table, so no long-value page holds two tables'
            // values.
            RowStore longValues{p, LvalOwner, {}};
            for (size_t r = 0; r < t.Rows.size(); ++r) {
                Bytes row = w.Row(t.Rows[r], r + 1, &longValues);
                data.back().Add(std::move(row));
            }
        }
        for (size_t i = 0; i < catalog.Rows.size(); ++i) {
            // Entry 0 describes the catalogue itself. Each later entry gets its table's definition
            // page as its id.
            catalog.Rows[i] = CatalogRow(i == 0 ? catalogTdef : tdefs[i - 1], i == 0 ? catalog.Name : tables[i - 1].Name, i == 0);
            // The pointer's upper bits give the page number, and Slot turns that into the RowPages
            // index.
            RowPage& page = p.RowPages[p.Slot[catalogPointers[i] >> 8]];
            page.Rows[catalogPointers[i] & 0xFF] = catalogWriter.Row(catalog.Rows[i], i + 1, nullptr);
        }

        // Usage maps on page 1, further map pages at the end when it is full.
        RowStore mapRows{p, 0, {maps}};
        // A free-space map: type 0, first page 0, one empty bitmap byte.
        const Bytes noFreeSpace = {0, 0, 0, 0, 0, 0};
        std::vector<std::pair<uint32_t, uint32_t>> mapPointers;
        auto addMaps = [&](const std::vector<size_t>& used, const std::string& name) {
            const uint32_t usedMap = mapRows.Add(TableWriter::UsageMap(p, used, name));
            // Each table gets two rows, its usage map and then its free-space map, and its
            // definition points at both.
            mapPointers.emplace_back(usedMap, mapRows.Add(noFreeSpace));
        };
        addMaps(catalogRows.Used, catalog.Name);
        for (size_t i = 0; i < tables.size(); ++i)
            addMaps(data[i].Used, tables[i].Name);

        p.Raw[0] = HeaderPage(codePage);
        // Definitions come last because they need the map pointers; a fresh TableWriter per table
        // repeats the column checks.
        p.Raw[catalogTdef] = catalogWriter.Tdef(static_cast<uint32_t>(catalog.Rows.size()), mapPointers[0].first,
                                                mapPointers[0].second);
        for (size_t i = 0; i < tables.size(); ++i)
            p.Raw[tdefs[i]] = TableWriter(tables[i], false)
                                  .Tdef(static_cast<uint32_t>(tables[i].Rows.size()), mapPointers[i + 1].first,
                                        mapPointers[i + 1].second);

        // Page count times 4096; the zeroed file pads raw pages shorter than a page, such as
        // definitions.
        std::vector<uint8_t> file(p.Slot.size() * PageSize, 0);
        for (size_t n = 0; n < p.Slot.size(); ++n) {
            uint8_t* page = &file[n * PageSize];
            if (p.Slot[n] >= 0)
                p.RowPages[static_cast<size_t>(p.Slot[n])].WriteTo(page);
            else
                std::memcpy(page, p.Raw[n].data(), p.Raw[n].size());
        }
        error.clear();
        return file;
    } catch (const Fail& f) {
        error = f.What;
        return {};
    }
}

bool WriteAccessFile(const std::string& path, const std::vector<AccessTable>& tables, int codePage)
{
    std::string error;
    std::vector<uint8_t> bytes = AccessFileBytes(tables, error, codePage);
    // A successful result always has at least three pages, so empty means failure.
    if (bytes.empty()) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    // Written beside and renamed, so a failed write leaves no half file.
    const std::string temp = path + ".part";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0;
    // Partial writes continue from where they stopped; a zero or negative return ends the loop
    // with failure.
    for (size_t at = 0; ok && at < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        ok = n > 0;
        at += ok ? static_cast<size_t>(n) : 0;
    }
    // The file is closed before the rename. If the open failed, close is skipped and the temporary
    // file is deleted.
    ok = fd >= 0 && ::close(fd) == 0 && ok && std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        std::perror(path.c_str());
        std::remove(temp.c_str());
    }
    return ok;
}
