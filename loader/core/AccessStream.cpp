/*
 * Builds and reads the pipe's record message: PutAccessRecord appends 'R', each field's raw bytes
 * and the text, and GetAccessRecord reads the fixed fields back in the same order, so both must
 * change together.
 */
#include "loader/core/AccessStream.h"

#include <cstring>

// The index into this list is the k of a MissingColumn failure.
const char* const RxlogColumnNames[RxlogColumnCount] = {"MOBILE", "MESSAGE", "DATELOCAL", "DATE", "FLAGS",
                                                        "XCOORD", "YCOORD",  "COURSE",    "SPEED"};

namespace {
template <typename T>
void Put(std::string& out, T v)
{
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}
template <typename T>
const unsigned char* Get(const unsigned char* p, T& v)
{
    // memcpy rather than a cast, since p need not be aligned for T.
    std::memcpy(&v, p, sizeof v);
    return p + sizeof v;
}
}  // namespace

void PutAccessRecord(std::string& out, const ReportRecord& r, uint32_t fullLength)
{
    out += 'R';
    Put(out, r.ObjectId);
    Put(out, r.DateLocal);
    Put(out, r.Date);
    Put(out, r.Flags);
    Put(out, r.X);
    Put(out, r.Y);
    Put(out, r.Course);
    Put(out, r.Speed);
    Put(out, fullLength);
    Put(out, static_cast<uint32_t>(r.Text.Length()));
    out += r.Text.Bytes();
}

void GetAccessRecord(const unsigned char* p, ReportRecord& r, uint32_t& textLength, uint32_t& fullLength)
{
    p = Get(p, r.ObjectId);
    p = Get(p, r.DateLocal);
    p = Get(p, r.Date);
    p = Get(p, r.Flags);
    p = Get(p, r.X);
    p = Get(p, r.Y);
    p = Get(p, r.Course);
    p = Get(p, r.Speed);
    p = Get(p, fullLength);
    // The text that follows is left to the caller.
    Get(p, textLength);
}
