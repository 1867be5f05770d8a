// Any bytes as a report file: reading, pairing and building the rows must
// neither crash, hang nor read past what they were given.
#include "loader/core/CReportParser.h"
#include "loader/core/ReportRows.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CReportParser parser;
    parser.ReadReportBytes(data, size, "fuzz.dat");
    // Every neighbour as a pair too, so the row builders see texts that the
    // pairing rules would rarely let through.
    for (int i = 0; i + 1 < parser.Records.GetCount(); ++i) {
        const ReportRecord a = parser.Records.GetAt(i);
        const ReportRecord b = parser.Records.GetAt(i + 1);
        BuildDataEntry(a, a.Text, b.Text);
        ParseExtraText(b.Text);
    }
    parser.PairRecords();
    return 0;
}
