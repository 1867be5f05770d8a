/*
 * Decodes the fixed 80-byte report header at p into a ReportRecord, reading each field
 * little-endian at its fixed offset whatever the host's byte order. p must have at least
 * ReportHeaderSize readable bytes.
 */
#include "loader/core/ReportRecord.h"

#include <bit>

namespace {
uint32_t Le32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

int32_t Int32At(const unsigned char* p)
{
    return static_cast<int32_t>(Le32(p));
}

double DoubleAt(const unsigned char* p)
{
    // Bytes p to p+3 form the low half and p+4 to p+7 the high half of the 64-bit pattern, which
    // bit_cast reinterprets unchanged.
    return std::bit_cast<double>(static_cast<uint64_t>(Le32(p)) | static_cast<uint64_t>(Le32(p + 4)) << 32);
}
}

ReportRecord DecodeReportHeader(const unsigned char* p)
{
    ReportRecord r;
    r.ObjectId = Int32At(p);
    r.Reserved1 = Int32At(p + 4);
    r.Date = DoubleAt(p + 8);
    r.Reserved2 = DoubleAt(p + 16);
    r.DateLocal = DoubleAt(p + 24);
    r.Flags = Int32At(p + 32);
    r.Reserved3 = Int32At(p + 36);
    r.X = DoubleAt(p + 40);
    r.Y = DoubleAt(p + 48);
    r.Course = DoubleAt(p + 56);
    r.Speed = DoubleAt(p + 64);
    r.Reserved4 = Int32At(p + 72);
    r.TextLength = Int32At(p + 76);
    return r;
}
