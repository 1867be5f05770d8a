// KVTAccessReader: reads the Access file on descriptor 3 through libmdb and
// writes what the loader imports to descriptor 4 (loader/core/
// AccessStream.h). libmdb is not made for hostile files: a file that crashes
// or hangs it ends only this process, never the loader that started it.
#include "access/Cp1251.h"
#include "access/StringHelpers.h"
#include "loader/core/AccessStream.h"
#include "loader/reader/AccessLayout.h"
#include "platform/OleDateTime.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {
enum Column { Mobile, Message, DateLocal, Date, Flags, XCoord, YCoord, Course, Speed };

// A value that is there has bytes: no column the import reads is a boolean,
// kept in its null bit.
bool IsNull(const MdbColumn* c)
{
    return c->cur_value_len == 0;
}

// The value's bytes, at least need of them, lie inside the page.
bool InPage(const MdbHandle* mdb, const MdbColumn* c, int need)
{
    return c->cur_value_len >= need && c->cur_value_start >= 0
        && c->cur_value_start + c->cur_value_len <= mdb->fmt->pg_size;
}

// libmdb turns a value into text in a buffer of its bind size: large enough
// for this value whole (UCS-2 or compressed text at most doubles in UTF-8),
// small for every other one.
void BindFor(MdbHandle* mdb, const MdbColumn* c)
{
    size_t stored = static_cast<size_t>(std::max(c->cur_value_len, 0));
    if (c->col_type == MDB_MEMO && InPage(mdb, c, 4))
        stored += std::min<size_t>(mdb_get_int32(mdb->pg_buf, c->cur_value_start) & 0x3FFFFFFF, 0x00FFFFFF);
    mdb_set_bind_size(mdb, 2 * (stored + static_cast<size_t>(mdb->fmt->pg_size)) + 256);
}

std::string TextOf(MdbHandle* mdb, const MdbColumn* c)
{
    BindFor(mdb, c);
    if (IsNull(c) || !InPage(mdb, c, 0))
        return {};
    char* s = c->col_type == MDB_NUMERIC
        ? mdb_numeric_to_string(mdb, c->cur_value_start, c->col_scale, c->col_prec)
        : mdb_col_to_string(mdb, mdb->pg_buf, c->cur_value_start, c->col_type, c->cur_value_len);
    std::string text = s ? s : "";
    g_free(s);
    return text;
}

bool IsText(const MdbColumn* c)
{
    return c->col_type == MDB_TEXT || c->col_type == MDB_MEMO;
}

// A number written out whole, blanks around it allowed, in no locale.
bool ParseNumber(const std::string& text, double& value)
{
    const char* b = text.c_str();
    const char* e = b + text.size();
    while (b < e && *b == ' ')
        ++b;
    while (e > b && e[-1] == ' ')
        --e;
    if (b < e && *b == '+')
        ++b;
    auto [end, ec] = std::from_chars(b, e, value);
    return ec == std::errc() && end == e && b < e;
}

// A value of any numeric type (or a text that holds a number) as a double.
bool NumberOf(MdbHandle* mdb, const MdbColumn* c, double& value)
{
    if (IsNull(c))
        return false;
    void* page = mdb->pg_buf;
    const int at = c->cur_value_start;
    switch (c->col_type) {
    case MDB_BYTE:
        if (!InPage(mdb, c, 1))
            return false;
        value = mdb_get_byte(page, at);
        return true;
    case MDB_INT:
        if (!InPage(mdb, c, 2))
            return false;
        value = static_cast<int16_t>(mdb_get_int16(page, at));
        return true;
    case MDB_LONGINT:
        if (!InPage(mdb, c, 4))
            return false;
        value = static_cast<int32_t>(mdb_get_int32(page, at));
        return true;
    case MDB_FLOAT:
        if (!InPage(mdb, c, 4))
            return false;
        value = mdb_get_single(page, at);
        return true;
    case MDB_DOUBLE:
    case MDB_DATETIME:
        if (!InPage(mdb, c, 8))
            return false;
        value = mdb_get_double(page, at);
        return true;
    case MDB_MONEY: {
        if (!InPage(mdb, c, 8))
            return false;
        uint64_t raw = 0;
        for (int i = 7; i >= 0; --i)
            raw = raw << 8 | mdb->pg_buf[at + i];
        value = static_cast<double>(static_cast<int64_t>(raw)) / 10000.0;
        return true;
    }
    case MDB_TEXT:
    case MDB_MEMO:
    case MDB_NUMERIC:
        return ParseNumber(TextOf(mdb, c), value);
    default:
        return false;
    }
}

// "yyyy-mm-dd[( |T)hh:mm[:ss[.fff]]]" or "dd.mm.yyyy[ hh:mm[:ss]]".
bool ParseDateText(const std::string& text, double& date)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, n = 0;
    const char* p = text.c_str();
    while (*p == ' ')
        ++p;
    if (std::sscanf(p, "%4d-%2d-%2d%n", &y, &mo, &d, &n) == 3 || std::sscanf(p, "%2d.%2d.%4d%n", &d, &mo, &y, &n) == 3)
        p += n;
    else
        return false;
    double fraction = 0;
    if ((*p == ' ' || *p == 'T') && p[1] != '\0' && p[1] != ' ') {
        n = 0;
        if (std::sscanf(p + 1, "%2d:%2d%n", &h, &mi, &n) != 2)
            return false;
        p += 1 + n;
        if (*p == ':') {
            n = 0;
            if (std::sscanf(p + 1, "%2d%n", &s, &n) != 1)
                return false;
            p += 1 + n;
            if (*p == '.') {
                double scale = 0.1;
                for (++p; *p >= '0' && *p <= '9'; ++p, scale /= 10)
                    fraction += (*p - '0') * scale;
            }
        }
    }
    while (*p == ' ')
        ++p;
    if (*p)
        return false;
    OleDateTime t = OleDateTime::FromParts(y, mo, d, h, mi, s);
    if (!t.Valid)
        return false;
    date = t.Date >= 0 ? t.Date + fraction / 86400.0 : t.Date - fraction / 86400.0;
    return true;
}

// Characters Windows-1251 lacks become '?'.
std::string ToCp1251(const std::string& utf8)
{
    std::string out;
    if (Utf8ToCp1251(utf8, out))
        return out;
    out.clear();
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        len = std::min(len, utf8.size() - i);
        std::string one;
        out += Utf8ToCp1251(std::string_view(utf8).substr(i, len), one) ? one : std::string("?");
        i += len;
    }
    return out;
}

std::string pending;  // written to the loader by Flush

bool Flush()
{
    for (size_t at = 0; at < pending.size();) {
        const ssize_t n = ::write(4, pending.data() + at, pending.size() - at);
        if (n <= 0)
            return false;
        at += static_cast<size_t>(n);
    }
    pending.clear();
    return true;
}

// What stops the reading: sent, and the process ends.
[[noreturn]] void Fail(AccessFailure why, int column = 0)
{
    pending += 'E';
    pending += static_cast<char>(why);
    if (why == AccessFailure::MissingColumn)
        pending += static_cast<char>(column);
    Flush();
    _exit(0);
}

// why is our own text; what libmdb printed is made plain before it is quoted.
[[noreturn]] void Unreadable(const std::string& why)
{
    const auto n = static_cast<uint16_t>(why.size());
    pending += 'E';
    pending += static_cast<char>(AccessFailure::Unreadable);
    pending.append(reinterpret_cast<const char*>(&n), sizeof n);
    pending += why;
    Flush();
    _exit(0);
}

// libmdb warns on stdout or stderr of damage it then reads past (an offset
// beyond the file, a wrong memo length) and goes on with wrong values; glib's
// own warnings go to stderr too. Both are caught in a file of their own.
int said = -1;

void CatchWarnings()
{
    said = ::memfd_create("libmdb", MFD_CLOEXEC);
    if (said < 0 || std::setvbuf(stdout, nullptr, _IONBF, 0) != 0 || ::dup2(said, 1) < 0 || ::dup2(said, 2) < 0)
        Unreadable("читатель не может перехватить то, что сообщает libmdb");
}

// Any warning so far makes the file unreadable; row 0 before the rows.
void CheckWarnings(uint64_t row)
{
    if (::lseek(said, 0, SEEK_CUR) == 0)
        return;
    char text[200] = {};
    const ssize_t n = ::pread(said, text, sizeof text - 1, 0);
    std::string first(text, static_cast<size_t>(std::max<ssize_t>(n, 0)));
    first.resize(std::min(first.find('\n'), first.size()));
    for (char& ch : first)
        if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) >= 0x7F)
            ch = ' ';
    Unreadable(row ? FormatString("в строке %llu libmdb сообщает \"%s\"", static_cast<unsigned long long>(row), first.c_str())
                   : FormatString("libmdb сообщает \"%s\"", first.c_str()));
}

[[noreturn]] void NotFinite(const MdbColumn* c, uint64_t row)
{
    Unreadable(FormatString("в строке %llu значение %s не является конечным числом", static_cast<unsigned long long>(row), c->name));
}

// A number of the row; 0 when it is NULL or no number. One that is not
// finite makes the file unreadable.
double NumberAt(MdbHandle* mdb, const MdbColumn* c, uint64_t row)
{
    double value = 0;
    if (!NumberOf(mdb, c, value))
        return 0.0;
    if (!std::isfinite(value))
        NotFinite(c, row);
    return value;
}

// A date as stored, or converted from another type; 0.0 when it is NULL or a
// text that is no date. A number outside the dates the tables hold makes the
// file unreadable.
double DateAt(MdbHandle* mdb, const MdbColumn* c, uint64_t row)
{
    double value = 0;
    if (IsText(c))
        return ParseDateText(TextOf(mdb, c), value) ? value : 0.0;
    if (!NumberOf(mdb, c, value))
        return 0.0;
    if (!OleDateTime(value).Valid)
        Unreadable(FormatString("в строке %llu значение %s не является датой 100–9999 годов",
                                static_cast<unsigned long long>(row), c->name));
    return value;
}

// The bytes a value of a fixed type takes in the row.
int FixedWidth(int type)
{
    switch (type) {
    case MDB_BYTE: return 1;
    case MDB_INT: return 2;
    case MDB_LONGINT:
    case MDB_FLOAT: return 4;
    case MDB_MONEY:
    case MDB_DOUBLE:
    case MDB_DATETIME: return 8;
    case MDB_NUMERIC: return 17;
    default: return 0;
    }
}

// The type of column k in the import's table (MESSAGE aside, a text).
int OwnType(int k)
{
    switch (k) {
    case Mobile:
    case Flags: return MDB_LONGINT;
    case DateLocal:
    case Date: return MDB_DATETIME;
    default: return MDB_DOUBLE;
    }
}

// A type that a changed type byte could make of column k's own: of the
// same width, read as another number (a boolean reads no bytes at all). A
// column made so cannot be told from a damaged one, so k takes none of
// them; a date and a double read alike.
bool MistakenForOwn(const MdbColumn* c, int k)
{
    if (k == Message)
        return false;
    auto reading = [](int type) { return type == MDB_DATETIME ? MDB_DOUBLE : type; };
    const int own = OwnType(k);
    return c->col_type == MDB_BOOL
        || (FixedWidth(c->col_type) == FixedWidth(own) && reading(c->col_type) != reading(own));
}

// A type the import converts for column k, laid out as that type is: a
// changed type byte leaves the old width (or kind) behind.
bool Convertible(const MdbColumn* c, int k)
{
    if (MistakenForOwn(c, k))
        return false;
    switch (c->col_type) {
    case MDB_TEXT:
        return !c->is_fixed && c->col_size > 0;
    case MDB_MEMO:
        return !c->is_fixed;
    default:
        return c->is_fixed && FixedWidth(c->col_type) > 0 && c->col_size == FixedWidth(c->col_type);
    }
}

void Send(char kind)
{
    pending += kind;
    if (!Flush())
        _exit(1);
}

// Page n of the file, read past libmdb: its own page buffers stay as they are.
bool ReadPage(MdbHandle* mdb, uint32_t n, unsigned char* page)
{
    const auto size = static_cast<size_t>(mdb->fmt->pg_size);
    return ::pread(3, page, size, static_cast<off_t>(n) * static_cast<off_t>(size)) == static_cast<ssize_t>(size);
}

// The most columns a row of t may have: a row written before a column was
// deleted still has it. Jet 4 keeps that count at 41 of the definition.
unsigned MaxColumns(MdbHandle* mdb, const MdbTableDef* t)
{
    std::vector<unsigned char> p(static_cast<size_t>(mdb->fmt->pg_size));
    const unsigned max = ReadPage(mdb, static_cast<uint32_t>(t->entry->table_pg), p.data()) ? p[41] | p[42] << 8 : 0;
    return std::max(max, t->num_cols);
}

// The page and row libmdb just fetched, as the file lays them out; the page
// only when it is not checkedPage, which it becomes.
void CheckLayout(MdbHandle* mdb, const MdbTableDef* t, unsigned maxColumns, uint64_t row, uint32_t& checkedPage)
{
    const auto size = static_cast<size_t>(mdb->fmt->pg_size);
    if (t->cur_phys_pg != checkedPage) {
        const std::string fault = PageRowsFault(mdb->pg_buf, size, t->cur_phys_pg);
        if (!fault.empty())
            Unreadable(fault);
        checkedPage = t->cur_phys_pg;
    }
    unsigned start = 0, end = 0;
    RowSpan(mdb->pg_buf, size, t->cur_row - 1, start, end);
    const std::string fault = RowFault(t, mdb->pg_buf, start, end, maxColumns);
    if (!fault.empty())
        Unreadable(FormatString("в строке %llu %s", static_cast<unsigned long long>(row), fault.c_str()));
}

// A memo's pieces before libmdb reads them: it reads past a wrong one.
void CheckMemo(MdbHandle* mdb, const MdbColumn* c, uint64_t row)
{
    if (c->col_type != MDB_MEMO || IsNull(c) || !InPage(mdb, c, 0))
        return;
    const std::string fault =
        MemoFault(c, mdb->pg_buf + c->cur_value_start, static_cast<size_t>(c->cur_value_len),
                  static_cast<size_t>(mdb->fmt->pg_size), [mdb](uint32_t n, unsigned char* page) {
                      return ReadPage(mdb, n, page);
                  });
    if (!fault.empty())
        Unreadable(FormatString("в строке %llu %s", static_cast<unsigned long long>(row), fault.c_str()));
}

MdbTableDef* OpenTable(MdbHandle* mdb, const char* name)
{
    MdbTableDef* t = mdb_read_table_by_name(mdb, const_cast<gchar*>(name), MDB_TABLE);
    if (t && !mdb_read_columns(t))
        t = nullptr;
    return t;
}

void PutU64(uint64_t v)
{
    pending.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// The opening: the file and its catalogue ('O'), ADDRESS ('A'), RXLOG ('X')
// and in it each column the import reads, in c, of a type it converts and
// laid out as the file says ('C'). What is missing or damaged ends here.
MdbTableDef* OpenRxlog(MdbHandle*& mdb, MdbColumn* c[RxlogColumnCount], unsigned& maxColumns)
{
    // Through /proc: libmdb opens by name, and this names the very file the
    // loader opened.
    mdb = mdb_open("/proc/self/fd/3", MDB_NOFLAGS);
    if (!mdb || !mdb_read_catalog(mdb, MDB_TABLE)) {
        CheckWarnings(0);
        Fail(AccessFailure::NotAccess);
    }
    CheckWarnings(0);
    Send('O');
    const bool address = OpenTable(mdb, "ADDRESS");
    CheckWarnings(0);
    if (!address)
        Fail(AccessFailure::NoAddress);
    Send('A');
    MdbTableDef* t = OpenTable(mdb, "RXLOG");
    CheckWarnings(0);
    if (!t)
        Fail(AccessFailure::NoRxlog);
    Send('X');
    for (int k = 0; k < RxlogColumnCount; ++k) {
        c[k] = nullptr;
        for (unsigned i = 0; i < t->num_cols; ++i) {
            auto* column = static_cast<MdbColumn*>(g_ptr_array_index(t->columns, i));
            if (g_ascii_strcasecmp(column->name, RxlogColumnNames[k]) == 0)
                c[k] = column;
        }
        if (!c[k])
            Fail(AccessFailure::MissingColumn, k);
        if (!Convertible(c[k], k))
            Unreadable(FormatString("столбец %s таблицы RXLOG имеет тип %d длиной %d байт, такой столбец не прочитать",
                                    RxlogColumnNames[k], c[k]->col_type, c[k]->col_size));
    }
    maxColumns = MaxColumns(mdb, t);
    const std::string fault = DefinitionFault(t, maxColumns);
    if (!fault.empty())
        Unreadable(fault);
    Send('C');
    return t;
}

// The row libmdb just fetched, the row-th, as the record it makes ('R'), or
// 'S' when it has no MOBILE.
void PutRow(MdbHandle* mdb, MdbColumn* const c[RxlogColumnCount], uint64_t row, ReportRecord& record)
{
    double mobile = 0;
    const bool numbered = NumberOf(mdb, c[Mobile], mobile);
    if (numbered && !std::isfinite(mobile))
        NotFinite(c[Mobile], row);
    if (!numbered || !(mobile >= INT32_MIN && mobile <= INT32_MAX)) {
        pending += 'S';
        return;
    }
    record.ObjectId = static_cast<int32_t>(std::llround(mobile));
    record.DateLocal = DateAt(mdb, c[DateLocal], row);
    record.Date = DateAt(mdb, c[Date], row);
    record.Flags = 0;
    const double flags = NumberAt(mdb, c[Flags], row);
    if (flags >= INT32_MIN && flags <= UINT32_MAX)
        record.Flags =
            static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(std::llround(flags))) & ~ReportFlagLast);
    record.X = NumberAt(mdb, c[XCoord], row);
    record.Y = NumberAt(mdb, c[YCoord], row);
    record.Course = NumberAt(mdb, c[Course], row);
    record.Speed = NumberAt(mdb, c[Speed], row);
    // Last: a long text may read further pages.
    CheckMemo(mdb, c[Message], row);
    std::string text = ToCp1251(TextOf(mdb, c[Message]));
    const auto full = static_cast<uint32_t>(text.size());
    text.resize(std::min(text.size(), MessageLimit));
    record.Text = Cp1251Text(std::move(text));
    PutAccessRecord(pending, record, full);
}
}  // namespace

int main()
{
    // Ends with the loader, also when libmdb hangs.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Options of the user's libmdb (a debug output, a deprecated option's
    // notice) would speak on every file.
    ::unsetenv("MDBOPTS");
    CatchWarnings();
    MdbHandle* mdb = nullptr;
    MdbColumn* c[RxlogColumnCount] = {};
    unsigned maxColumns = 0;
    MdbTableDef* t = OpenRxlog(mdb, c, maxColumns);

    mdb_rewind_table(t);
    uint64_t fetched = 0;
    uint32_t checkedPage = 0;  // the header page, never a data page
    ReportRecord record;
    while (mdb_fetch_row(t)) {
        ++fetched;
        CheckLayout(mdb, t, maxColumns, fetched, checkedPage);
        PutRow(mdb, c, fetched, record);
        CheckWarnings(fetched);
        if (pending.size() >= 65536 && !Flush())
            return 1;
    }
    // What the last fetch met.
    CheckWarnings(fetched + 1);
    pending += 'D';
    PutU64(fetched);
    PutU64(t->num_rows);
    if (!Flush())
        return 1;
    _exit(0);
}
