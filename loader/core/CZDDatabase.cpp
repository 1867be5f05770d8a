#include "loader/core/CZDDatabase.h"

#include "access/Cp1251.h"
#include "access/DBMessages.h"
#include "access/StringHelpers.h"
#include "loader/core/CReportParser.h"
#include "platform/OleDateTime.h"

// glib first: mdbtools.h includes it inside its extern "C".
#include <glib.h>
#include <mdbtools.h>

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {
enum Column { Mobile, Message, DateLocal, Date, Flags, XCoord, YCoord, Course, Speed, ColumnCount };
const char* const ColumnNames[ColumnCount] = {"MOBILE", "MESSAGE", "DATELOCAL", "DATE", "FLAGS",
                                            "XCOORD", "YCOORD",  "COURSE",    "SPEED"};
// The longest text (UTF-8 bytes) libmdb hands back for one value.
constexpr size_t TextLimit = 65536;

bool IsNull(const MdbColumn* c)
{
    // A boolean keeps its value in the null mask; a value of any other type
    // that is there has bytes.
    return c->col_type != MDB_BOOL && c->cur_value_len == 0;
}

// The value's bytes, at least need of them, lie inside the page.
bool InPage(const MdbHandle* mdb, const MdbColumn* c, int need)
{
    return c->cur_value_len >= need && c->cur_value_start >= 0
        && c->cur_value_start + c->cur_value_len <= mdb->fmt->pg_size;
}

std::string TextOf(MdbHandle* mdb, const MdbColumn* c)
{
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
    case MDB_BOOL:
        value = c->cur_value_len ? 0.0 : -1.0;
        return true;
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

// A date as stored; another type converted; 0.0 when it cannot be.
double DateOf(MdbHandle* mdb, const MdbColumn* c)
{
    double value = 0;
    if (IsText(c))
        return ParseDateText(TextOf(mdb, c), value) ? value : 0.0;
    return NumberOf(mdb, c, value) && std::isfinite(value) ? value : 0.0;
}

double DoubleOf(MdbHandle* mdb, const MdbColumn* c)
{
    double value = 0;
    return NumberOf(mdb, c, value) ? value : 0.0;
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
}  // namespace

struct CZDDatabase::Handles {
    MdbHandle* Mdb = nullptr;
    MdbTableDef* Rxlog = nullptr;
    MdbTableDef* Address = nullptr;
    MdbColumn* Columns[ColumnCount] = {};
};

CZDDatabase::CZDDatabase() = default;

CZDDatabase::~CZDDatabase()
{
    CloseAll();
}

void CZDDatabase::Error(const std::string& description)
{
    if (IsWindow(NotifyWnd))
        SendMessage(NotifyWnd, WM_DB_LOG, reinterpret_cast<WPARAM>(description.c_str()), 0);
}

int CZDDatabase::Open(const std::string& path)
{
    if (path.empty())
        return E_FAIL;
    if (handles && path == lastConnection)
        return 0;
    CloseAll();
    lastConnection = path;
    // Only a regular file: a FIFO would hang the open.
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        Error(FormatString("Description = The file %s cannot be opened.\n", path.c_str()));
        return E_FAIL;
    }
    MdbHandle* mdb = mdb_open(path.c_str(), MDB_NOFLAGS);
    if (mdb && !mdb_read_catalog(mdb, MDB_TABLE)) {
        mdb_close(mdb);
        mdb = nullptr;
    }
    if (!mdb) {
        Error(FormatString("Description = The file %s is not an Access database.\n", path.c_str()));
        return E_FAIL;
    }
    mdb_set_bind_size(mdb, TextLimit);
    handles = std::make_unique<Handles>();
    handles->Mdb = mdb;
    return 0;
}

namespace {
MdbTableDef* OpenTable(MdbHandle* mdb, const char* name)
{
    MdbTableDef* t = mdb_read_table_by_name(mdb, const_cast<gchar*>(name), MDB_TABLE);
    if (t && !mdb_read_columns(t)) {
        mdb_free_tabledef(t);
        t = nullptr;
    }
    return t;
}
}

int CZDDatabase::OpenAddressTable()
{
    if (!handles)
        return E_FAIL;
    CloseAddressTable();
    handles->Address = OpenTable(handles->Mdb, "ADDRESS");
    if (!handles->Address) {
        Error("(CreateRS - Error): Description = The table ADDRESS cannot be found.\n");
        return E_FAIL;
    }
    return 0;
}

int CZDDatabase::OpenTables()
{
    if (OpenAddressTable() != 0)
        return E_FAIL;
    if (handles->Rxlog)
        mdb_free_tabledef(handles->Rxlog);
    handles->Rxlog = OpenTable(handles->Mdb, "RXLOG");
    if (!handles->Rxlog) {
        Error("(CreateRS - Error): Description = The table RXLOG cannot be found.\n");
        return E_FAIL;
    }
    return 0;
}

void CZDDatabase::CloseAddressTable()
{
    if (handles && handles->Address) {
        mdb_free_tabledef(handles->Address);
        handles->Address = nullptr;
    }
}

void CZDDatabase::CloseAll()
{
    if (handles) {
        CloseAddressTable();
        if (handles->Rxlog)
            mdb_free_tabledef(handles->Rxlog);
        mdb_close(handles->Mdb);
        handles.reset();
    }
    lastConnection.clear();
}

bool CZDDatabase::BeginRxlog()
{
    if (!handles || !handles->Rxlog) {
        Error("Description = The table RXLOG is not open.\n");
        return false;
    }
    MdbTableDef* t = handles->Rxlog;
    for (int k = 0; k < ColumnCount; ++k) {
        handles->Columns[k] = nullptr;
        for (unsigned i = 0; i < t->num_cols; ++i) {
            auto* c = static_cast<MdbColumn*>(g_ptr_array_index(t->columns, i));
            if (g_ascii_strcasecmp(c->name, ColumnNames[k]) == 0)
                handles->Columns[k] = c;
        }
        if (!handles->Columns[k]) {
            Error(FormatString("Description = The table RXLOG has no column %s.\n", ColumnNames[k]));
            std::fill(std::begin(handles->Columns), std::end(handles->Columns), nullptr);
            return false;
        }
    }
    mdb_rewind_table(t);
    return true;
}

int CZDDatabase::NextRxlogRow(ReportRecord& record)
{
    if (!handles || !handles->Rxlog || !handles->Columns[Mobile])
        return 0;
    MdbHandle* mdb = handles->Mdb;
    if (!mdb_fetch_row(handles->Rxlog))
        return 0;
    MdbColumn* const* c = handles->Columns;
    double mobile = 0;
    if (!NumberOf(mdb, c[Mobile], mobile) || !(mobile >= INT32_MIN && mobile <= INT32_MAX))
        return 2;
    record = ReportRecord{};
    record.ObjectId = static_cast<int32_t>(std::llround(mobile));
    record.DateLocal = DateOf(mdb, c[DateLocal]);
    record.Date = DateOf(mdb, c[Date]);
    double flags = DoubleOf(mdb, c[Flags]);
    if (flags >= INT32_MIN && flags <= UINT32_MAX)
        record.Flags = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(std::llround(flags))) & ~ReportFlagLast);
    record.X = DoubleOf(mdb, c[XCoord]);
    record.Y = DoubleOf(mdb, c[YCoord]);
    record.Course = DoubleOf(mdb, c[Course]);
    record.Speed = DoubleOf(mdb, c[Speed]);
    // Last: a long text may read further pages.
    record.Text = Cp1251Text(ToCp1251(TextOf(mdb, c[Message])));
    record.TextLength = static_cast<int32_t>(record.Text.Length());
    return 1;
}

long CZDDatabase::RxlogRowCount() const
{
    return handles && handles->Rxlog ? static_cast<long>(handles->Rxlog->num_rows) : 0;
}

int ReadRxlogRows(CReportParser& parser, CZDDatabase& db)
{
    if (!db.BeginRxlog())
        return 0;
    long rows = 0;
    ReportRecord record;
    for (int got; (got = db.NextRxlogRow(record)) != 0;) {
        ++rows;
        if (got == 1)
            parser.Records.Add(std::move(record));
        if (parser.StopEvent.IsSet())
            return -1;
    }
    // libmdb passes over a row it cannot read.
    if (rows < db.RxlogRowCount() && IsWindow(db.NotifyWnd)) {
        std::string text = FormatString("Description = %ld of the %ld rows of RXLOG could not be read.\n",
                                        db.RxlogRowCount() - rows, db.RxlogRowCount());
        SendMessage(db.NotifyWnd, WM_DB_LOG, reinterpret_cast<WPARAM>(text.c_str()), 0);
    }
    return 1;
}

bool OpenAccessFile(const std::string& path, CZDDatabase& db, const WindowRef& mainWnd)
{
    if (db.Open(path) != 0)
        return false;
    db.NotifyWnd = mainWnd;
    return true;
}
