// make_reports: writes realistic report files for the loader's inbox.
#include "platform/OleDateTime.h"
#include "tools/reportfile/RealisticReports.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

namespace {
// Printed for --help or -h, and after every usage error together with exit code 2.
const char usage[] =
    "Usage: make_reports --out DIR --objects N --reports M [--files K] [--seed S]\n"
    "                    [--start YYYY-MM-DD] [--interval SECONDS]\n"
    "\n"
    "Writes report files as tracking controllers deliver them to the loader's\n"
    "inbox: for each of the objects 1 to N, M reports (a main and a companion\n"
    "record each), spread in time order over K files (default 1) named\n"
    "report_0001.dat, ... in DIR (created when missing). Reports of one object\n"
    "are SECONDS apart (default 30) from START 00:00 (default 2025-01-01).\n"
    "The same seed (default 1) gives the same files.\n";

// Accepts only a whole decimal string from min up to 100000000, e.g. "12x" and, for min 1, "0"
// both fail.
bool ParseInt(const char* text, long min, long& out)
{
    char* end = nullptr;
    out = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && out >= min && out <= 100000000;
}

bool ParseDate(const char* text, double& out)
{
    int y, m, d;
    char tail;
    // A fourth conversion means text after the day, e.g. "2025-01-01x", which is rejected; whether
    // the date exists is left to OleDateTime.
    if (std::sscanf(text, "%d-%d-%d%c", &y, &m, &d, &tail) != 3)
        return false;
    OleDateTime date = OleDateTime::FromParts(y, m, d, 0, 0, 0);
    out = date.Date;
    return date.Valid;
}
}

int main(int argc, char** argv)
{
    ReportFilesPlan plan;
    long objects = 0, reports = 0, value = 0;
    for (int i = 1; i < argc; ++i) {
        const char* opt = argv[i];
        if (!std::strcmp(opt, "--help") || !std::strcmp(opt, "-h")) {
            std::fputs(usage, stdout);
            return 0;
        }
        // Every option but help takes the next argument, consumed through ++i; an option in last
        // place has none, so it fails.
        const char* arg = i + 1 < argc ? argv[++i] : nullptr;
        bool ok = arg != nullptr;
        // Assignments inside the conditions store the parsed values: the --files and --interval
        // values are at least 1 and so read as true, while a --seed of 0 would not, so a comma
        // expression yields true after it; --objects is also capped at 9999.
        if (ok && !std::strcmp(opt, "--out"))
            plan.Folder = arg;
        else if (ok && !std::strcmp(opt, "--objects"))
            ok = ParseInt(arg, 1, objects) && objects <= 9999;
        else if (ok && !std::strcmp(opt, "--reports"))
            ok = ParseInt(arg, 1, reports);
        else if (ok && !std::strcmp(opt, "--files"))
            ok = ParseInt(arg, 1, value) && (plan.Files = static_cast<int>(value));
        else if (ok && !std::strcmp(opt, "--seed"))
            ok = ParseInt(arg, 0, value) && ((plan.Seed = static_cast<uint32_t>(value)), true);
        else if (ok && !std::strcmp(opt, "--start"))
            ok = ParseDate(arg, plan.StartDate);
        else if (ok && !std::strcmp(opt, "--interval"))
            ok = ParseInt(arg, 1, value) && (plan.IntervalSeconds = static_cast<int>(value));
        else
            ok = false;
        if (!ok) {
            std::fprintf(stderr, "make_reports: bad or missing value for %s\n\n%s", opt, usage);
            return 2;
        }
    }
    // A zero count means the option was never given, since parsing accepts 1 at the least.
    if (plan.Folder.empty() || objects == 0 || reports == 0) {
        std::fprintf(stderr, "make_reports: --out, --objects and --reports are required\n\n%s", usage);
        return 2;
    }
    plan.Objects = static_cast<int>(objects);
    plan.ReportsPerObject = static_cast<int>(reports);
    try {
        // Creates the folder and any missing parents; a failure here or in WriteReportFiles ends
        // with exit code 1.
        std::filesystem::create_directories(plan.Folder);
        auto paths = WriteReportFiles(plan);
        std::printf("%zu files, %ld reports of %ld objects in %s\n", paths.size(), objects * reports, objects,
                    plan.Folder.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_reports: %s\n", e.what());
        return 1;
    }
    return 0;
}
