#pragma once
// One record of a report file: an 80-byte header and its text.
#include "loader/core/Cp1251Text.h"

#include <cstddef>
#include <cstdint>

constexpr size_t ReportHeaderSize = 80;
// Bits of the header's Flags.
constexpr uint32_t ReportFlagLast = 0x80000000u;  // last record of the file
constexpr uint32_t ReportFlagMain = 0x4u;         // main record of a pair

struct ReportRecord {
    int32_t ObjectId = 0;
    int32_t Reserved1 = 0;
    double Date = 0;
    double Reserved2 = 0;
    double DateLocal = 0;
    int32_t Flags = 0;
    int32_t Reserved3 = 0;
    double X = 0;
    double Y = 0;
    double Course = 0;
    double Speed = 0;
    int32_t Reserved4 = 0;
    int32_t TextLength = 0;
    Cp1251Text Text;
    // Where it ends in the bytes read: the offset of the next record.
    int64_t End = 0;

    bool IsMain() const { return static_cast<uint32_t>(Flags) & ReportFlagMain; }
    bool IsLast() const { return static_cast<uint32_t>(Flags) & ReportFlagLast; }
};

// The header fields of the ReportHeaderSize bytes at p, little-endian,
// field by field; Text is left empty.
ReportRecord DecodeReportHeader(const unsigned char* p);
