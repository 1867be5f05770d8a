/*
 * Assembles report records in one byte string: each header is written field by field in
 * little-endian order, the text follows as raw Windows-1251 bytes, and WriteTo replaces a file's
 * contents with the string under an exclusive flock.
 */
#include "tools/reportfile/ReportFileWriter.h"

#include "access/Cp1251.h"

#include <bit>
#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
void PutLe32(std::string& out, uint32_t v)
{
    // Least significant byte first, e.g. 0x01020304 as 04 03 02 01.
    for (int k = 0; k < 4; ++k)
        out.push_back(static_cast<char>(v >> (8 * k) & 0xFF));
}

void PutInt32(std::string& out, int32_t v)
{
    PutLe32(out, static_cast<uint32_t>(v));
}

void PutDouble(std::string& out, double v)
{
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    PutLe32(out, static_cast<uint32_t>(bits));
    PutLe32(out, static_cast<uint32_t>(bits >> 32));
}
}

std::string EncodeReportHeader(const ReportRecord& r, int32_t textLength)
{
    std::string out;
    // Six 4-byte and seven 8-byte fields make the 80 bytes.
    out.reserve(ReportHeaderSize);
    PutInt32(out, r.ObjectId);
    PutInt32(out, r.Reserved1);
    PutDouble(out, r.Date);
    PutDouble(out, r.Reserved2);
    PutDouble(out, r.DateLocal);
    PutInt32(out, r.Flags);
    PutInt32(out, r.Reserved3);
    PutDouble(out, r.X);
    PutDouble(out, r.Y);
    PutDouble(out, r.Course);
    PutDouble(out, r.Speed);
    PutInt32(out, r.Reserved4);
    PutInt32(out, textLength);
    return out;
}

Cp1251Text ToCp1251(std::string_view utf8)
{
    std::string bytes;
    if (!Utf8ToCp1251(utf8, bytes))
        throw std::invalid_argument("text not representable in Windows-1251");
    return Cp1251Text(std::move(bytes));
}

ReportFileWriter& ReportFileWriter::Add(const ReportRecord& r)
{
    return AddWithLength(r, static_cast<int32_t>(r.Text.Length()));
}

ReportFileWriter& ReportFileWriter::AddWithLength(const ReportRecord& r, int32_t textLength)
{
    bytes += EncodeReportHeader(r, textLength);
    bytes += r.Text.Bytes();
    return *this;
}

ReportFileWriter& ReportFileWriter::AddTruncated(const ReportRecord& r, size_t keep)
{
    std::string whole = EncodeReportHeader(r, static_cast<int32_t>(r.Text.Length())) + r.Text.Bytes();
    // A keep past the record's end appends the whole record, as append clamps the count.
    bytes.append(whole, 0, keep);
    return *this;
}

ReportFileWriter& ReportFileWriter::AddBytes(std::string_view raw)
{
    bytes += raw;
    return *this;
}

bool ReportFileWriter::WriteTo(const std::string& path) const
{
    // No O_TRUNC: the file is emptied only once the lock is held, so a reader taking the lock
    // never finds it cut short by this writer.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = flock(fd, LOCK_EX) == 0 && ftruncate(fd, 0) == 0;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else
            ok = n < 0 && errno == EINTR;
    }
    // The file is closed in every case, and a failed close also counts as failure.
    return close(fd) == 0 && ok;
}
