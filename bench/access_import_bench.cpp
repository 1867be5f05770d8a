// The Access import against the file loader, side by side in one run: the
// same 100,000 reports of 100 objects, once as report files (object by
// object in each of 10 files, as the watcher loads them) and once as the
// RXLOG of an .mdb in time order, so the objects' pairs interleave. Each is
// loaded into a database of its own. Prints the reports per second of both,
// their ratio (goal: the import at least 0.5 of the file loader) and the rows
// per second of reading RXLOG alone.
//   scripts/bench.sh access_import_bench
#include "access/Cp1251.h"
#include "access/LoginPrompt.h"
#include "loader/core/AccessImport.h"
#include "loader/core/CDBConnectionSet.h"
#include "loader/core/CReportParser.h"
#include "loader/core/CZDDatabase.h"
#include "loader/core/LoadTurn.h"
#include "loader/tests/RxlogFixtures.h"
#include "testsupport/Files.h"
#include "testsupport/PgTestEnv.h"
#include "tools/reportfile/RealisticReports.h"
#include "tools/reportfile/ReportFileWriter.h"

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

constexpr int Objects = 100;
constexpr int ReportsPerObject = 1000;
constexpr int Files = 10;
constexpr int Reports = Objects * ReportsPerObject;

struct QuietWindow : ImportWindow {
    void ShowMessage(const std::string&) override {}
    void WriteLog(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
    void AddDelivered(int count) override { delivered += count; }
    std::string GetInboxText() override { return {}; }
    void SetInboxFolder(const std::string&) override {}
    void SetWatching(bool) override {}
    void SetConnectionText(const std::string&) override {}
    bool LoginDialog(const DBConnectParams&, DBConnectResult, DBConnectParams&) override { return false; }
    void EnableWatchButton(bool) override {}
    long delivered = 0;
};

AccessRow RxlogRow(const ReportRecord& r)
{
    return {int64_t{r.ObjectId}, Cp1251ToUtf8(r.Text.Bytes()), r.DateLocal, r.Date, int64_t{r.Flags}, r.X, r.Y,
            r.Course, r.Speed};
}

DBConnectParams Connect(CDBConnectionSet& set, const std::string& database)
{
    DBConnectParams p = AdminParams(database);
    set.SetConnectParams(p);
    DBTableDefaults d;
    d.SetSchema("public");
    set.SetTableDefaults(d);
    // The import's connect tries the stored login first, without its
    // password: its retries are the access layer's, not the import's.
    set.ConnectTiming.PollStep = std::chrono::milliseconds(5);
    set.ConnectTiming.Pause = std::chrono::milliseconds(5);
    return p;
}

double Seconds(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}
}  // namespace

int main()
{
    ScopedTempFolder folder("kvt-import-bench");
    // The reports of each object, in time order.
    RealisticReports realistic(7);
    std::vector<std::vector<std::pair<ReportRecord, ReportRecord>>> pairs(Objects);
    for (int k = 0; k < ReportsPerObject; ++k)
        for (int o = 0; o < Objects; ++o)
            pairs[o].push_back(realistic.NextPair(o + 1, 45658.0 + (k * 30 + o * 0.25) / 86400.0));

    std::vector<std::string> files;
    for (int f = 0; f < Files; ++f) {
        ReportFileWriter w;
        for (int o = 0; o < Objects; ++o)
            for (int k = f * ReportsPerObject / Files; k < (f + 1) * ReportsPerObject / Files; ++k)
                w.Add(pairs[o][k].first).Add(pairs[o][k].second);
        files.push_back(folder.Path() + "report_" + std::to_string(f) + ".dat");
        if (!w.WriteTo(files.back())) {
            std::fprintf(stderr, "cannot write %s\n", files.back().c_str());
            return 1;
        }
    }

    AccessTable rxlog{"RXLOG", RxlogColumns(), {}};
    rxlog.Columns[1].Compressed = true;  // MESSAGE, as Access stores short texts
    for (int k = 0; k < ReportsPerObject; ++k)
        for (int o = 0; o < Objects; ++o) {
            rxlog.Rows.push_back(RxlogRow(pairs[o][k].first));
            rxlog.Rows.push_back(RxlogRow(pairs[o][k].second));
        }
    const std::string mdb = folder.Path() + "rxlog.mdb";
    std::printf("writing the .mdb of %d rows...\n", 2 * Reports);
    std::fflush(stdout);
    if (!WriteAccessFile(mdb, {rxlog, AddressTable()}))
        return 1;

    // Reading alone.
    double readSeconds = 0;
    long rows = 0;
    {
        CZDDatabase db;
        CReportParser parser;
        if (db.Open(mdb) != 0 || db.OpenTables() != 0)
            return 1;
        auto t = Clock::now();
        if (ReadRxlogRows(parser, db) != 1)
            return 1;
        readSeconds = Seconds(t);
        rows = parser.Records.GetCount();
    }

    ScopedDatabase fileDb("kvt_bench_files"), importDb("kvt_bench_import");
    QuietWindow window;
    ManualResetEvent stop;

    // The file loader.
    double fileSeconds = 0;
    {
        CDBConnectionSet set;
        Connect(set, fileDb.Name());
        LoadTurn loader(set, window, stop);
        loader.SetJournalFolder(folder.Path() + "files/");
        std::filesystem::create_directories(folder.Path() + "files/");
        CReportParser parser;
        auto t = Clock::now();
        if (set.ConnectAll(1, {}) != DBCONNECT_OK)
            return 1;
        for (const std::string& path : files) {
            parser.Records.RemoveAll();
            parser.Entries.RemoveAll();
            parser.Extras.RemoveAll();
            const std::string& key = path;  // names the file once in this run
            if (parser.ReadReportFile(path) != 1 || parser.PairRecords() != 1
                || loader.LoadParsedReports(parser.Entries, parser.Extras, key) != 1) {
                std::fprintf(stderr, "%s did not load\n", path.c_str());
                return 1;
            }
        }
        set.DisconnectAll();
        fileSeconds = Seconds(t);
    }

    // The import, as its worker runs it.
    double importSeconds = 0;
    {
        CDBConnectionSet set;
        DBConnectParams p = Connect(set, importDb.Name());
        SetLoginPrompt([p](const WindowRef&, const DBConnectParams& preset, DBConnectResult, DBConnectParams& entered) {
            entered = preset;
            entered.Password = p.Password;
            return true;
        });
        LoadTurn loader(set, window, stop);
        loader.SetJournalFolder(folder.Path() + "import/");
        std::filesystem::create_directories(folder.Path() + "import/");
        CReportParser parser;
        CZDDatabase db;
        if (db.Open(mdb) != 0 || db.OpenTables() != 0)
            return 1;
        auto t = Clock::now();
        ImportAccessThread(window, set, parser, loader, stop, db, {});
        importSeconds = Seconds(t);
        SetLoginPrompt({});
    }

    auto dataRows = [](const std::string& database) {
        AdminConnection c(database);
        long n = 0;
        char table[32];
        for (int o = 1; o <= Objects; ++o) {
            std::snprintf(table, sizeof table, "public.kvtdata%04d", o);
            n += std::stol("0" + c.Scalar(std::string("SELECT count(*) FROM ") + table));
        }
        return std::to_string(n);
    };
    std::string inFiles = dataRows(fileDb.Name()), inImport = dataRows(importDb.Name());
    std::printf("%d reports of %d objects; data rows: files %s, import %s\n", Reports, Objects, inFiles.c_str(),
                inImport.c_str());
    std::printf("%-44s %12.0f reports/s (%.2f s)\n", "file loader (10 files, object by object)", Reports / fileSeconds,
                fileSeconds);
    std::printf("%-44s %12.0f reports/s (%.2f s)\n", "Access import (RXLOG, objects interleaved)",
                Reports / importSeconds, importSeconds);
    std::printf("%-44s %12.2f (goal >= 0.5)\n", "import / file loader", fileSeconds / importSeconds);
    std::printf("%-44s %12.0f rows/s (%ld rows, %.2f s)\n", "reading RXLOG alone", rows / readSeconds, rows,
                readSeconds);
    return inFiles == std::to_string(Reports) && inImport == std::to_string(Reports) ? 0 : 1;
}
