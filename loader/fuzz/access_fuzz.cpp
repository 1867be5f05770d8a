// A valid Access file with byte changes as the import reads it: whatever the
// reader process meets, the loader neither crashes, hangs nor keeps rows of
// a file it could not read whole. Each 3 bytes of input change one byte: two
// give its place after the header page, one its new value.
#include "loader/core/CReportParser.h"
#include "loader/core/CZDDatabase.h"
#include "testsupport/AccessWriter.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
std::vector<uint8_t> ValidFile()
{
    // A column deleted in Access (the file not compacted) between the
    // others: the numbers and places after it have a gap.
    const AccessColumn columns[] = {
        {"MOBILE", AccessType::Long},   {"MESSAGE", AccessType::Memo},  {"DATELOCAL", AccessType::DateTime},
        {"DATE", AccessType::Text, 40}, {.Name = "OLD", .Type = AccessType::Double, .Deleted = true},
        {"FLAGS", AccessType::Long},    {"XCOORD", AccessType::Double}, {"YCOORD", AccessType::Double},
        {"COURSE", AccessType::Single}, {"SPEED", AccessType::Integer}};
    AccessTable rxlog{"RXLOG", {std::begin(columns), std::end(columns)}, {}};
    const std::string longText(5000, 'x');
    for (int i = 0; i < 40; ++i)
        rxlog.Rows.push_back({i % 5 ? AccessValue(int64_t{i % 3}) : AccessValue{},
                              i % 7 ? AccessValue(std::string(i % 2 ? "Свежее 3D" : "Входы: 0001")) : longText,
                              45299.5 + i, std::string("2024-01-07T12:30:15"),
                              i < 20 ? AccessValue(1.5) : AccessValue{}, int64_t{i % 2 ? 4 : 0}, 37.5, 55.75, 90.0,
                              int64_t{42}});
    std::string error;
    return AccessFileBytes({{"ADDRESS", {{"MOBILE", AccessType::Long}}, {}}, rxlog}, error);
}

std::string Path()
{
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/kvt-access-fuzz-" + std::to_string(getpid()) + ".mdb";
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::vector<uint8_t> valid = ValidFile();
    static const std::string path = Path();
    std::vector<uint8_t> bytes = valid;
    for (size_t i = 0; i + 2 < size; i += 3) {
        const size_t at = AccessPageSize + (data[i] | data[i + 1] << 8) * 7 % (bytes.size() - AccessPageSize);
        bytes[at] = data[i + 2];
    }
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    CZDDatabase db;
    // A reader that hangs is a read error well before the fuzzer's timeout.
    db.ReadTimeout = std::chrono::milliseconds(3000);
    CReportParser parser;
    if (db.Open(path) == 0 && db.OpenTables() == 0 && ReadRxlogRows(parser, db) != 1 && parser.Records.GetCount() != 0)
        std::abort();
    std::remove(path.c_str());
    return 0;
}
