#include "loader/core/CReportParser.h"

#include "access/DBMessages.h"
#include "access/StringHelpers.h"
#include "loader/core/ReportRows.h"
#include "platform/DebugPrint.h"
#include "platform/InboxFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <new>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Object numbers are the four digits of the table names.
bool IsTableNumber(int32_t objectId)
{
    return objectId >= 0 && objectId <= 9999;
}

void SendLog(const WindowRef& w, const std::string& text)
{
    if (IsWindow(w))
        SendMessage(w, WM_DB_LOG, reinterpret_cast<WPARAM>(text.c_str()), 0);
}

// The whole file, read under an exclusive lock that no other holder of a lock
// on it may share (a writer that locks keeps the file from being read half
// written), and only while no process has it open for writing (a writer that
// does not lock). False when it cannot be opened, locked or read, and for a
// link or a file with more than one name.
bool ReadWholeFile(const std::string& path, std::unique_ptr<unsigned char[]>& bytes, size_t& size)
{
    int fd = OpenInboxFile(path);
    if (fd < 0)
        return false;
    bool ok = flock(fd, LOCK_EX | LOCK_NB) == 0 && !IsOpenForWriting(fd);
    struct stat st {};
    ok = ok && fstat(fd, &st) == 0;
    if (ok) {
        // Not zeroed first: only the bytes read are used. No throw here, so
        // that a file too large for memory still closes its descriptor.
        const size_t expected = static_cast<size_t>(st.st_size);
        bytes.reset(new (std::nothrow) unsigned char[expected]);
        ok = bytes != nullptr;
        size = 0;
        while (ok && size < expected) {
            ssize_t n = read(fd, bytes.get() + size, expected - size);
            if (n > 0)
                size += static_cast<size_t>(n);
            else if (n == 0)
                break;
            else
                ok = errno == EINTR;
        }
    }
    close(fd);
    return ok;
}
}

CReportParser::CReportParser(WindowRef notifyWnd) : NotifyWnd(std::move(notifyWnd)) {}

int CReportParser::ReadReportFile(const std::string& path)
{
    try {
        std::unique_ptr<unsigned char[]> bytes;
        size_t size = 0;
        if (!ReadWholeFile(path, bytes, size))
            return -1;
        return ReadReportBytes(bytes.get(), size, path);
    } catch (const std::exception&) {
        return -1;
    }
}

int CReportParser::ReadReportBytes(const unsigned char* data, size_t size, const std::string& path)
{
    try {
        size_t pos = 0;
        for (;;) {
            if (size - pos < ReportHeaderSize)
                return 0;
            ReportRecord r = DecodeReportHeader(data + pos);
            pos += ReportHeaderSize;
            // A negative length, widened with its sign, is too large as well.
            const uint64_t length = static_cast<uint64_t>(static_cast<int64_t>(r.TextLength));
            if (length > size - pos)
                return 0;
            const char* text = reinterpret_cast<const char*>(data + pos);
            const void* zero = std::memchr(text, 0, length);
            const size_t textLength = zero ? static_cast<size_t>(static_cast<const char*>(zero) - text) : length;
            r.Text = textLength ? Cp1251Text(std::string(text, textLength)) : Cp1251Text(" ");
            pos += length;
            const bool last = r.IsLast() || pos == size;
            if (r.Date < 1.0) {
                SendLog(NotifyWnd, FormatString("#01: File Error: %s", path.c_str()));
                r.Date = r.DateLocal;
            }
            Records.Add(std::move(r));
            if (StopEvent.IsSet())
                return -1;
            if (last)
                return 1;
        }
    } catch (const std::exception&) {
        return -1;
    }
}

int CReportParser::PairRecords()
{
    const int count = Records.GetCount();
    std::map<int32_t, int> dropped;
    int i = 0;
    for (;;) {
        DebugPrint("%i = %i", i, count);
        if (i >= count - 1)
            break;
        ReportRecord a = Records.GetAt(i);
        ReportRecord b = Records.GetAt(i + 1);
        if (a.ObjectId != b.ObjectId) {
            ++i;
            continue;
        }
        if (!a.IsMain())
            std::swap(a, b);
        if (a.IsMain() != b.IsMain() && (a.Date == b.Date || a.Text.Contains(MarkerOutdated))) {
            if (IsTableNumber(a.ObjectId))
                CombinePair(a, b);
            else
                ++dropped[a.ObjectId];
            i += 2;
        } else {
            ++i;
        }
        if (StopEvent.IsSet())
            return -1;
    }
    for (const auto& [objectId, pairs] : dropped)
        SendLog(NotifyWnd,
                FormatString("(Объект=%i) Номер объекта вне диапазона 0-9999, отчеты не загружены (%i)", objectId,
                             pairs));
    return 1;
}

void CReportParser::CombinePair(const ReportRecord& main, const ReportRecord& companion)
{
    DBEntry entry = BuildDataEntry(main, main.Text, companion.Text);
    entry.Date = OleDateTime(std::max(main.Date, companion.Date));
    Entries.Add(std::move(entry));
    Extras.Add(ParseExtraText(companion.Text));
}
