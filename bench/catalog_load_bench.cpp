// Connect plus catalogue load of a database with 100, 500, 2,000 and 5,000 tracked
// objects (four tables each, a few rows each), in the configuration
// program's mode (1) and the loader's (2), with every trace line formatted;
// then, in mode 1, connect and load up to the configuration program's
// objects page filled and drawn (offscreen); then 5,000 objects whose
// schema and tables a writers' group owns (the standard set-up), read by a
// superuser (behind the group's wall) and by a writer of the group.
// Run from the repository (builds, starts a throwaway cluster, stops it):
//   scripts/bench.sh catalog_load_bench
// The goals: at 100 objects, connect and load in about 0.1 s in mode 1,
// the objects page likewise; at 5,000 objects, connect and load within
// 1.5 s in mode 1 and 3 s in mode 2, at most 0.3 ms for each object beyond
// the first 100 in mode 1, the objects page filled within 2 s of the
// connect; the superuser's read of the group's objects at most 1.3 times
// the writer's in both modes. Each figure is printed with its share of
// its goal (above 1: missed).
#include "access/PGREDBManager.h"
#include "platform/DebugPrint.h"
#include "platform/RuntimeFolder.h"
#include "testsupport/ObjectTables.h"
#include "testsupport/PgTestEnv.h"

#ifdef KVT_BENCH_OBJECTS_PAGE
#include "manager/app/CObjDlg.h"
#include "ui/ListControl.h"
#include "ui/UiServices.h"

#include <QApplication>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSizes[] = {100, 500, 2000, 5000};
constexpr int kLargest = 5000;
constexpr int kRuns = 5;

std::atomic<long> traceLines{0};

DBList<std::string> One(const std::string& name)
{
    DBList<std::string> list;
    list.Add(name);
    return list;
}

// Objects 0 .. count-1 in schema kvt, owned (schema and tables) by owner.
void Fill(AdminConnection& a, int count, const std::string& reader, const std::string& owner)
{
    a.Exec("CREATE SCHEMA kvt AUTHORIZATION " + QuoteIdent(owner));
    const auto w = One(owner), r = One(reader);
    std::string sql;
    for (int n = 0; n < count; ++n) {
        DBObject o;
        o.Number = n;
        o.SetSchema("kvt");
        o.SetName("Объект " + o.GetNumberText());
        o.SetInfoColumns(GetInfoTableLayout());
        o.Channel.HasChannel = 1;
        o.Channel.Id = n;
        o.Channel.Type = 5;
        o.Channel.SetPassword("pw" + std::to_string(n));
        sql += ObjectTablesSql(n, "kvt", owner, w, r);
        sql += "INSERT INTO " + o.GetQuotedInfoTableName() + " VALUES (" + o.GetInfoRowValues() + ");";
        sql += "INSERT INTO " + o.GetQuotedChannelTableName() + " VALUES (" + o.Channel.GetRowValues() + ");";
        sql += "INSERT INTO " + o.GetQuotedDataTableName() +
               " (\"INDEX\",\"DATE\",\"DATELOCAL\") VALUES (1,now(),now()),(2,now(),now()),(3,now(),now());";
        sql += "INSERT INTO " + o.GetQuotedExtraTableName() + " (\"INDEX\") VALUES (1),(2),(4);";
        if (n % 50 == 49 || n == count - 1) {
            a.Exec(sql);
            sql.clear();
        }
    }
    a.Exec("ANALYZE");
}

struct Figures {
    double connectLoadMs;  // median
    double loadMs;         // median of the load alone on an open connection
    double pageMs;         // median of connect, load and the objects page filled (mode 1)
    long tracesPerLoad;
    int objects;
};

// A figure against its goal, and its share of it.
void PrintGoal(const char* what, double value, double goal, const char* unit)
{
    std::printf("        %s: %.2f %s (goal <= %.2f %s; %.2f of it)\n", what, value, unit, goal, unit, value / goal);
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

Figures Measure(const std::string& database, int mode, const ScopedRole* as = nullptr)
{
    DBConnectParams params = AdminParams(database);
    if (as) {
        params.User = as->Name();
        params.Password = as->Password();
    }
    std::vector<double> full, load;
    Figures f{};
    for (int run = 0; run < kRuns; ++run) {
        PGREDBManager m(mode);
        // Poll the connect finely (the 200 ms step would hide the load),
        // within the same time limit.
        m.Connection.Timing.PollStep = std::chrono::milliseconds(1);
        m.Connection.Timing.Polls = 10000;
        m.SetConnectParams(params);
        traceLines = 0;
        auto t0 = Clock::now();
        if (m.Connect() != DBCONNECT_OK) {
            std::fprintf(stderr, "connect to %s failed\n", database.c_str());
            std::exit(1);
        }
        auto t1 = Clock::now();
        f.tracesPerLoad = traceLines;
        f.objects = m.Objects.GetCount();
        m.ClearParameters();
        auto t2 = Clock::now();
        m.LoadParameters();
        auto t3 = Clock::now();
        full.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        load.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
        m.Disconnect();
    }
    f.connectLoadMs = Median(full);
    f.loadMs = Median(load);
    return f;
}

// One mode's figures by size, each against its goal.
void PrintMode(int mode, std::map<int, Figures>& bySize)
{
    std::printf("\nmode %d  objects  connect+load ms  per object ms  load only ms  per object ms  traces/object\n",
                mode);
    for (int size : kSizes) {
        const Figures& f = bySize[size];
        std::printf("        %7d  %15.1f  %13.3f  %12.1f  %13.3f  %13.1f\n", f.objects, f.connectLoadMs,
                    f.connectLoadMs / size, f.loadMs, f.loadMs / size, double(f.tracesPerLoad) / size);
    }
    const Figures& small = bySize[kSizes[0]];
    const Figures& large = bySize[kLargest];
    const double perObject = (large.connectLoadMs - small.connectLoadMs) / (kLargest - kSizes[0]);
    if (mode == 1) {
        PrintGoal("at 100 objects, connect+load", small.connectLoadMs / 1000, 0.1, "s");
        PrintGoal("at 5000 objects, connect+load", large.connectLoadMs / 1000, 1.5, "s");
        PrintGoal("each object beyond 100", perObject, 0.3, "ms");
    } else {
        PrintGoal("at 5000 objects, connect+load", large.connectLoadMs / 1000, 3, "s");
        std::printf("        each object beyond 100: %.3f ms\n", perObject);
    }
}

#ifdef KVT_BENCH_OBJECTS_PAGE
// As the program connects: the load, then the objects page filled and
// drawn once.
double MeasurePage(const std::string& database)
{
    std::vector<double> times;
    for (int run = 0; run < kRuns; ++run) {
        PGREDBManager m(1);
        m.Connection.Timing.PollStep = std::chrono::milliseconds(1);
        m.Connection.Timing.Polls = 10000;
        m.SetConnectParams(AdminParams(database));
        QWidget window;
        window.resize(800, 600);
        CObjDlg page(&m, WindowRef());
        page.Create(&window);
        page.setGeometry(0, 0, 800, 600);
        page.FitList();
        window.show();
        QApplication::processEvents();
        auto t0 = Clock::now();
        if (m.Connect() != DBCONNECT_OK) {
            std::fprintf(stderr, "connect to %s failed\n", database.c_str());
            std::exit(1);
        }
        page.FillList();
        QApplication::processEvents();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (page.List->GetItemCount() != m.Objects.GetCount())
            std::fprintf(stderr, "the page shows %d of %d objects\n", page.List->GetItemCount(), m.Objects.GetCount());
        m.Disconnect();
    }
    return Median(times);
}
#endif

}

int main(int argc, char** argv)
{
#ifdef KVT_BENCH_OBJECTS_PAGE
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ScopedRuntimeFolder runtime;
    QApplication app(argc, argv);
    InstallUiServices();
#else
    (void)argc;
    (void)argv;
#endif
    // Traces are formatted and counted, as a trace window would take them.
    SetDebugPrintSink([](const std::string&) { ++traceLines; });
    ScopedRole reader("kvt_bench_reader", "", "NOLOGIN");

    std::map<int, std::map<int, Figures>> results;
    for (int size : kSizes) {
        ScopedDatabase db("kvt_bench");
        {
            AdminConnection a(db.Name());
            auto t0 = Clock::now();
            Fill(a, size, reader.Name(), TestServer().User);
            std::printf("built %d objects in %.1f s\n", size,
                        std::chrono::duration<double>(Clock::now() - t0).count());
        }
        for (int mode : {1, 2})
            results[mode][size] = Measure(db.Name(), mode);
#ifdef KVT_BENCH_OBJECTS_PAGE
        results[1][size].pageMs = MeasurePage(db.Name());
#endif
    }

    for (int mode : {1, 2})
        PrintMode(mode, results[mode]);
    {
        // The standard set-up: a writers' group owns schema and tables; a
        // superuser reads them behind the group's wall, a writer as herself.
        ScopedRole group("kvt_bench_grp", "", "NOLOGIN"), writer("kvt_bench_writer", "pw-writer");
        ScopedDatabase db("kvt_bench");
        {
            AdminConnection a(db.Name());
            a.Exec("GRANT " + QuoteIdent(group.Name()) + " TO " + QuoteIdent(writer.Name()));
            Fill(a, kLargest, reader.Name(), group.Name());
        }
        std::printf("\n%d objects of a writers' group  connect+load ms: superuser  writer  su/wr\n", kLargest);
        for (int mode : {1, 2}) {
            const Figures su = Measure(db.Name(), mode), wr = Measure(db.Name(), mode, &writer);
            std::printf("mode %d  %27.1f  %7.1f  %5.2f\n", mode, su.connectLoadMs, wr.connectLoadMs,
                        su.connectLoadMs / wr.connectLoadMs);
            PrintGoal("superuser / writer", su.connectLoadMs / wr.connectLoadMs, 1.3, "x");
            PrintGoal("writer, connect+load", wr.connectLoadMs / 1000, mode == 1 ? 1.5 : 3, "s");
        }
    }
#ifdef KVT_BENCH_OBJECTS_PAGE
    std::printf("\nobjects page (mode 1): connect, load and the list filled and drawn\n");
    for (int size : kSizes)
        std::printf("        %7d  %10.1f ms\n", size, results[1][size].pageMs);
    PrintGoal("at 100 objects", results[1][kSizes[0]].pageMs / 1000, 0.1, "s");
    PrintGoal("at 5000 objects", results[1][kLargest].pageMs / 1000, 2, "s");
#endif
    SetDebugPrintSink({});
    return 0;
}
