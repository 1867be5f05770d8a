#pragma once
// Builds report files byte by byte for tests, benchmarks and the generator:
// records with any header fields and Windows-1251 texts, and the broken
// shapes a reader must survive (truncated records, wrong text lengths,
// trailing bytes).
#include "loader/core/Cp1251Text.h"
#include "loader/core/ReportRecord.h"

#include <cstdint>
#include <string>
#include <string_view>

// The 80 header bytes of r, little-endian, with textLength as its length word.
std::string EncodeReportHeader(const ReportRecord& r, int32_t textLength);

// UTF-8 text as Windows-1251 bytes; throws std::invalid_argument for a text
// Windows-1251 cannot hold.
Cp1251Text ToCp1251(std::string_view utf8);

class ReportFileWriter {
public:
    // Header and text of r; the length word is the text's length.
    ReportFileWriter& Add(const ReportRecord& r);
    // Header of r with the given length word, followed by r's text as it is.
    ReportFileWriter& AddWithLength(const ReportRecord& r, int32_t textLength);
    // Only the first keep bytes of what Add would write.
    ReportFileWriter& AddTruncated(const ReportRecord& r, size_t keep);
    // Raw bytes, such as junk after the last record.
    ReportFileWriter& AddBytes(std::string_view bytes);

    const std::string& Bytes() const { return bytes; }
    // Writes the file whole, holding an exclusive lock while writing, as a
    // cooperating writer does so the reader never sees half a file; false on
    // any failure.
    bool WriteTo(const std::string& path) const;

private:
    std::string bytes;
};
