#include "loader/core/CReportParser.h"

#include "access/DBMessages.h"
#include "access/StringHelpers.h"
#include "loader/core/ReportRows.h"
#include "platform/DebugPrint.h"
#include "platform/FileDescriptor.h"
#include "platform/InboxFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <memory>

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

}

// The bytes of a report as the reader walks them: already in memory, or
// read from a file a part at a time, so that no copy of a whole large file
// is held beside its records.
class CReportParser::Source {
public:
    Source(const unsigned char* data, size_t size) : begin(data), end(data + size) {}
    // The first size bytes of the open file fd, from its start.
    Source(int fd, size_t size) : fd(fd), unread(size) {}

    // n bytes from the current position are in view at At(). False when the
    // input ends first, or (Failed) a read fails.
    bool Have(size_t n)
    {
        const size_t held = static_cast<size_t>(end - begin);
        if (held >= n)
            return true;
        if (n - held > unread)
            return false;
        // What is left of the part moves to the front; a text longer than
        // a part gets a buffer of its size.
        if (n > capacity || begin != buffer.get()) {
            if (n > capacity) {
                // Not zeroed: only the bytes read are used.
                const size_t size = std::max(n, std::min(PartSize, held + unread));
                std::unique_ptr<unsigned char[]> larger(new unsigned char[size]);
                if (held)
                    std::memcpy(larger.get(), begin, held);
                buffer = std::move(larger);
                capacity = size;
            } else {
                std::memmove(buffer.get(), begin, held);
            }
            begin = buffer.get();
            end = begin + held;
        }
        // Here begin is the buffer's start.
        while (static_cast<size_t>(end - begin) < n) {
            const size_t filled = static_cast<size_t>(end - begin);
            ssize_t got = read(fd, buffer.get() + filled, std::min(unread, capacity - filled));
            if (got > 0) {
                end += got;
                unread -= static_cast<size_t>(got);
            } else if (got == 0) {
                unread = 0;  // shorter now than when it was opened
                return false;
            } else if (errno != EINTR) {
                failed = true;
                return false;
            }
        }
        return true;
    }
    const unsigned char* At() const { return begin; }
    void Skip(size_t n)
    {
        begin += n;
        offset += static_cast<int64_t>(n);
    }
    // How far the walk came, from the start of the bytes read.
    int64_t Offset() const { return offset; }
    bool Failed() const { return failed; }

private:
    static constexpr size_t PartSize = size_t{1} << 20;

    int fd = -1;
    size_t unread = 0;  // bytes of the file not read yet
    std::unique_ptr<unsigned char[]> buffer;
    size_t capacity = 0;
    const unsigned char* begin = nullptr;
    const unsigned char* end = nullptr;
    int64_t offset = 0;
    bool failed = false;
};

CReportParser::CReportParser(WindowRef notifyWnd) : NotifyWnd(std::move(notifyWnd)) {}

int CReportParser::ReadReportFile(const std::string& path)
{
    // Read under an exclusive lock that no other holder of a lock on the file
    // may share (a writer that locks keeps it from being read half written),
    // and only while no process has it open for writing (a writer that does
    // not lock). A link or a file with more than one name is not opened.
    FileDescriptor fd(OpenInboxFile(path));
    if (!fd)
        return -1;
    return ReadReportFd(fd, path);
}

int CReportParser::ReadReportFd(int fd, const std::string& path, bool pastLastMarks)
{
    try {
        struct stat st {};
        if (flock(fd, LOCK_EX | LOCK_NB) != 0 || IsOpenForWriting(fd) || fstat(fd, &st) != 0)
            return -1;
        Source in(fd, static_cast<size_t>(st.st_size));
        return ReadRecords(in, path, pastLastMarks);
    } catch (const std::exception&) {
        return -1;
    }
}

int CReportParser::ReadReportBytes(const unsigned char* data, size_t size, const std::string& path)
{
    Source in(data, size);
    return ReadRecords(in, path, false);
}

int CReportParser::ReadRecords(Source& in, const std::string& path, bool pastLastMarks)
{
    const int before = Records.GetCount();
    int dateErrors = 0;
    int result = -1;
    try {
        result = ReadRecordsFrom(in, dateErrors, pastLastMarks);
    } catch (const std::exception&) {
    }
    // A file that could not be read to its end leaves nothing behind, as
    // when it could not be opened.
    if (in.Failed()) {
        while (Records.GetCount() > before)
            Records.RemoveAt(Records.GetCount() - 1);
        return -1;
    }
    // Logged once the input is through, so that a failed read logs nothing.
    try {
        for (int k = 0; k < dateErrors; ++k)
            SendLog(NotifyWnd, FormatString("#01: File Error: %s", path.c_str()));
    } catch (const std::exception&) {
        return -1;
    }
    return result;
}

int CReportParser::ReadRecordsFrom(Source& in, int& dateErrors, bool pastLastMarks)
{
    for (;;) {
        if (!in.Have(ReportHeaderSize))
            return 0;
        ReportRecord r = DecodeReportHeader(in.At());
        in.Skip(ReportHeaderSize);
        // A negative length, widened with its sign, is too large as well.
        const uint64_t length = static_cast<uint64_t>(static_cast<int64_t>(r.TextLength));
        if (!in.Have(length))
            return 0;
        const char* text = reinterpret_cast<const char*>(in.At());
        const void* zero = std::memchr(text, 0, length);
        const size_t textLength = zero ? static_cast<size_t>(static_cast<const char*>(zero) - text) : length;
        r.Text = textLength ? Cp1251Text(std::string(text, textLength)) : Cp1251Text(" ");
        in.Skip(static_cast<size_t>(length));
        r.End = in.Offset();
        const bool last = (r.IsLast() && !pastLastMarks) || !in.Have(1);
        if (r.Date < 1.0) {
            ++dateErrors;
            r.Date = r.DateLocal;
        }
        Records.Add(std::move(r));
        if (StopEvent.IsSet())
            return -1;
        if (last)
            return 1;
    }
}

int CReportParser::PairRecords()
{
    const int count = Records.GetCount();
    std::map<int32_t, int> dropped;
    int result = 1;
    // Records behind the walk are released a step at a time, so that the
    // rows grow into their memory; released is how many went.
    int released = 0;
    int i = 0;
    for (;;) {
        DebugPrint("%i = %i", i, count);
        if (i >= count - 1)
            break;
        if (i - released >= ReleaseStep) {
            Records.RemoveFirst(i - released);
            released = i;
        }
        const ReportRecord* a = &Records.ElementAt(i - released);
        const ReportRecord* b = &Records.ElementAt(i + 1 - released);
        if (a->ObjectId != b->ObjectId) {
            ++i;
            continue;
        }
        if (!a->IsMain())
            std::swap(a, b);
        if (a->IsMain() != b->IsMain() && (a->Date == b->Date || a->Text.Contains(MarkerOutdated))) {
            if (IsTableNumber(a->ObjectId))
                CombinePair(*a, *b);
            else
                ++dropped[a->ObjectId];
            i += 2;
        } else {
            ++i;
        }
        if (StopEvent.IsSet()) {
            result = -1;
            break;
        }
    }
    Records.RemoveAll();
    if (result == 1)
        for (const auto& [objectId, pairs] : dropped)
            SendLog(NotifyWnd,
                    FormatString("(Объект=%i) Номер объекта вне диапазона 0-9999, отчеты не загружены (%i)", objectId,
                                 pairs));
    return result;
}

void CReportParser::CombinePair(const ReportRecord& main, const ReportRecord& companion)
{
    DBEntry entry = BuildDataEntry(main, main.Text, companion.Text);
    entry.Date = OleDateTime(std::max(main.Date, companion.Date));
    Entries.Add(std::move(entry));
    Extras.Add(ParseExtraText(companion.Text));
    Ends.push_back(std::max(main.End, companion.End));
}
