/*
 * Generates report pairs from one seeded mt19937: every random choice draws from it, so the same
 * seed with the same calls in the same order gives the same records. Each object's track of
 * position, course and counters persists in a map across NextPair calls, so its reports follow on
 * from one another. WriteReportFiles spreads each object's report indices over the planned files
 * and writes each one with ReportFileWriter.
 */
#include "tools/reportfile/RealisticReports.h"

#include "tools/reportfile/ReportFileWriter.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace {
std::string Format(const char* format, double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

// Zero-padded uppercase hex at least digits wide, e.g. Hex(7, 2) gives "07" and Hex(300, 2) gives
// "12C".
std::string Hex(uint32_t v, int digits)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", digits, v);
    return buf;
}
}

RealisticReports::RealisticReports(uint32_t seed) : random(seed) {}

// Returns 0 to below - 1; below must be at least 1.
int RealisticReports::Pick(int below)
{
    return std::uniform_int_distribution<int>(0, below - 1)(random);
}

double RealisticReports::Uniform(double from, double to)
{
    return std::uniform_real_distribution<double>(from, to)(random);
}

RealisticReports::Track& RealisticReports::TrackOf(int32_t objectId)
{
    auto it = tracks.find(objectId);
    // A track is made on an object's first report, so the draws spent on it shift every later
    // number.
    if (it == tracks.end()) {
        Track t{37.4 + Uniform(0, 0.4), 55.6 + Uniform(0, 0.3), Uniform(0, 360),
                static_cast<uint32_t>(Pick(100000)), static_cast<uint32_t>(Pick(1000000)),
                static_cast<uint32_t>(Pick(20))};
        it = tracks.emplace(objectId, t).first;
    }
    return it->second;
}

std::pair<ReportRecord, ReportRecord> RealisticReports::NextPair(int32_t objectId, double date)
{
    Track& t = TrackOf(objectId);
    const double speed = Pick(4) == 0 ? 0.0 : Uniform(5, 90);
    // Adding 360 before fmod keeps the course in [0, 360), e.g. 10 - 15 + 360 gives 355.
    t.Course = std::fmod(t.Course + Uniform(-20, 20) + 360, 360);
    t.X += speed / 3600 * 30 / 60 * std::sin(t.Course * M_PI / 180);
    t.Y += speed / 3600 * 30 / 111 * std::cos(t.Course * M_PI / 180);
    t.Counter += static_cast<uint32_t>(Pick(3));
    t.WorkTime += 30;

    ReportRecord main;
    main.ObjectId = objectId;
    main.Date = date;
    // An OLE date counts days, so 3.0 / 24 puts the local time three hours later.
    main.DateLocal = date + 3.0 / 24;
    main.Flags = static_cast<int32_t>(ReportFlagMain);
    main.Course = std::round(t.Course);
    main.Speed = std::round(speed * 10) / 10;
    ReportRecord companion;
    companion.ObjectId = objectId;
    companion.Date = date;
    companion.DateLocal = main.DateLocal;

    const int satellites = 4 + Pick(9);
    // One state in 20 has no position and leaves X and Y at their defaults, one is an outdated
    // fix, 2 and 3 give the 2D text and 4 to 19 the 3D one.
    const int state = Pick(20);
    std::string m;
    if (state == 0) {
        m = "Навигация: навигационное решение отсутствует, PU";
    } else {
        main.X = t.X;
        main.Y = t.Y;
        if (state == 1) {
            // An outdated fix comes with a companion written a little later.
            m = "Навигация: Устаревшее 3D " + Hex(static_cast<uint32_t>(satellites), 2);
            // 1 to 5 seconds as a fraction of a day.
            companion.Date = date + (1 + Pick(5)) / 86400.0;
        } else {
            m = std::string("Навигация: Свежее ") + (state < 4 ? "2D " : "3D ") + Hex(static_cast<uint32_t>(satellites), 2);
        }
    }

    auto bit = [this] { return Pick(2) ? '1' : '0'; };
    std::string in;
    for (int k = 0; k < 5; ++k)
        in += std::string(1, bit()) + " ";
    for (int k = 0; k < 3; ++k) {
        std::string v = Format("%06.3f", Uniform(0, 30));
        // Half the values get a comma in place of the point, which "%06.3f" puts at index 2 for
        // values below 30, e.g. "07,125".
        if (Pick(2))
            v[2] = ',';
        in += v;
    }
    for (int k = 0; k < 6; ++k)
        in += bit();
    in += Hex(static_cast<uint32_t>(Pick(16)), 1) + Hex(static_cast<uint32_t>(satellites), 2) + Hex(t.Counter, 8);
    for (int k = 0; k < 3; ++k)
        in += bit();
    in += " ";
    for (int k = 0; k < 3; ++k)
        in += Format("%06.1f", Uniform(0, 800));
    in += " 0 0 0 0 0 ";
    in += Pick(10) == 0 ? "3" + Hex(static_cast<uint32_t>(Pick(1 << 30)), 10) : "0";

    std::string out;
    for (int k = 0; k < 5; ++k)
        out += std::string(1, Pick(8) == 0 ? '1' : '0') + (k < 4 ? " " : "");

    std::string extra = std::string("1") + Hex(static_cast<uint32_t>(180 + Pick(60)), 2) +
                        Hex(static_cast<uint32_t>(120 + Pick(40)), 2) + bit() + "100" + bit() + "00" +
                        Hex(static_cast<uint32_t>(10 + Pick(21)), 2) + Format("%05.3f", Uniform(0, 8)) +
                        Hex(static_cast<uint32_t>(Pick(500)), 4) + Hex(static_cast<uint32_t>(Pick(500)), 4) +
                        Hex(static_cast<uint32_t>(Pick(400)), 4) + Hex(t.Resets + 1, 4) + Hex(t.Resets, 4) +
                        Hex(t.WorkTime, 8) + Hex(2, 4) + Hex(0, 4);

    main.Text = ToCp1251(m);
    companion.Text = ToCp1251("Входы: " + in + " Выходы: " + out + " Extra: " + extra);
    return {main, companion};
}

std::vector<std::string> WriteReportFiles(const ReportFilesPlan& plan)
{
    RealisticReports reports(plan.Seed);
    std::vector<std::string> paths;
    for (int f = 0; f < plan.Files; ++f) {
        // File f takes report indices from R * f / F up to R * (f + 1) / F, computed in long long;
        // e.g. 5 reports over 2 files give 0-1 and 2-4, and 1 report over 3 files leaves the first
        // two files empty.
        const int first = static_cast<int>(static_cast<long long>(plan.ReportsPerObject) * f / plan.Files);
        const int end = static_cast<int>(static_cast<long long>(plan.ReportsPerObject) * (f + 1) / plan.Files);
        ReportFileWriter writer;
        for (int object = 1; object <= plan.Objects; ++object) {
            for (int k = first; k < end; ++k) {
                auto [main, companion] =
                    reports.NextPair(object, plan.StartDate + static_cast<double>(k) * plan.IntervalSeconds / 86400);
                if (object == plan.Objects && k == end - 1)
                    companion.Flags |= static_cast<int32_t>(ReportFlagLast);
                writer.Add(main).Add(companion);
            }
        }
        // Empty files are skipped but keep their number, so in the last example the only file is
        // report_0003.dat.
        if (writer.Bytes().empty())
            continue;
        char name[32];
        std::snprintf(name, sizeof name, "report_%04d.dat", f + 1);
        std::string path = plan.Folder + "/" + name;
        if (!writer.WriteTo(path))
            throw std::runtime_error("cannot write " + path);
        paths.push_back(path);
    }
    return paths;
}
