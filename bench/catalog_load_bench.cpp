// Connect plus catalogue load of a database with 100, 500, 2,000 and 5,000 tracked
// objects (four tables each, a few rows each), in the configuration
// program's mode (1) and the loader's (2), with every trace line formatted.
// Run from the repository (builds, starts a throwaway cluster, stops it):
//   cmake --build build --target catalog_load_bench && e=$(scripts/pgcluster.sh start /tmp/kvt-bench-pg) && source $e && build/bench/catalog_load_bench; scripts/pgcluster.sh stop /tmp/kvt-bench-pg
// The goals: connect and load at 5,000 objects within 1.5 s, and at most
// 0.3 ms for each object beyond the first 100.
#include "access/PGREDBManager.h"
#include "platform/DebugPrint.h"
#include "testsupport/PgTestEnv.h"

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

// Objects 0 .. count-1 in schema kvt, owned by the server's superuser.
void Fill(AdminConnection& a, int count, const std::string& reader)
{
    const std::string owner = TestServer().User;
    a.Exec("CREATE SCHEMA kvt");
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
        sql += BuildCreateInfoTableSql(n, GetInfoTableLayout(), "kvt", owner, w, r) +
               BuildCreateChannelTableSql(n, GetChannelTableLayout(), "kvt", owner, w) +
               BuildCreateDataTableSql(n, GetDataTableLayout(), "kvt", owner, w, r) +
               BuildCreateExtraTableSql(n, GetExtraTableLayout(), "kvt", owner, w, r);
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
    long tracesPerLoad;
    int objects;
};

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

Figures Measure(const std::string& database, int mode)
{
    DBConnectParams params = AdminParams(database);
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

}

int main()
{
    // Traces are formatted and counted, as a trace window would take them.
    SetDebugPrintSink([](const std::string&) { ++traceLines; });
    ScopedRole reader("kvt_bench_reader", "", "NOLOGIN");

    std::map<int, std::map<int, Figures>> results;
    for (int size : kSizes) {
        ScopedDatabase db("kvt_bench");
        {
            AdminConnection a(db.Name());
            auto t0 = Clock::now();
            Fill(a, size, reader.Name());
            std::printf("built %d objects in %.1f s\n", size,
                        std::chrono::duration<double>(Clock::now() - t0).count());
        }
        for (int mode : {1, 2})
            results[mode][size] = Measure(db.Name(), mode);
    }

    for (int mode : {1, 2}) {
        std::printf("\nmode %d  objects  connect+load ms  per object ms  load only ms  per object ms  traces/object\n",
                    mode);
        for (int size : kSizes) {
            const Figures& f = results[mode][size];
            std::printf("        %7d  %15.1f  %13.3f  %12.1f  %13.3f  %13.1f\n", f.objects, f.connectLoadMs,
                        f.connectLoadMs / size, f.loadMs, f.loadMs / size, double(f.tracesPerLoad) / size);
        }
        const Figures& small = results[mode][kSizes[0]];
        const Figures& large = results[mode][kLargest];
        std::printf("        at %d: connect+load %.2f s (goal <= 1.5); %.3f ms for each object beyond %d (goal <= 0.3)\n",
                    kLargest, large.connectLoadMs / 1000,
                    (large.connectLoadMs - small.connectLoadMs) / (kLargest - kSizes[0]), kSizes[0]);
    }
    SetDebugPrintSink({});
    return 0;
}
