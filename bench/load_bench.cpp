// Loading 100,000 reports into the 43-column data table and the extra table,
// side by side in one run: the loader (the watcher's groups of files, one
// transaction per group and database, a thread per database, journal, a
// ledger row per file), a replay of the same binary COPY
// streams pre-built in memory with the same batches and transactions (the
// ceiling of this design), and `psql \copy` of the same rows in binary
// format. Files of one object (full batches) and fragmented files (100
// objects, 10 reports each per file); one database and two. The tables
// belong to a writers' group, as does their schema: the loader runs as a
// writer (a member of it, the standard set-up) and as a superuser, whose
// rows go behind the wall that keeps the group's code from running with the
// superuser's rights. Prints reports
// per second, the ratios and the WAL bytes per report and database. Then the
// peak memory of reading one report file of 200 MB, pairing it and building
// its rows, in a process of its own.
// Run from the repository (builds, starts a throwaway cluster, stops it):
//   scripts/bench.sh load_bench                      (fsync off)
//   KVT_BENCH_FSYNC=1 scripts/bench.sh load_bench    (fsync on, as a real server)
// Goals: ldr/psql at least 0.95 with one database in both shapes; with two
// (psql loads them one after the other) at least 1.7 for one-object files
// and 1.9 for fragmented ones; the superuser's time at most 1.5 times the
// writer's in every shape; peak memory at most twice the file's size.
#include "access/SqlQuote.h"
#include "access/TableLayouts.h"
#include "loader/core/CDBConnectionSet.h"
#include "loader/core/InboxWatcher.h"
#include "loader/core/CopyStream.h"
#include "loader/core/LoadTurn.h"
#include "loader/core/CReportParser.h"
#include "testsupport/ObjectTables.h"
#include "testsupport/PgTestEnv.h"
#include "tools/reportfile/RealisticReports.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

namespace {
using Clock = std::chrono::steady_clock;

// The goals of each shape (one-object, fragmented) and number of databases.
double PsqlGoal(int shape, size_t dbs)
{
    return dbs == 1 ? 0.95 : shape == 0 ? 1.7 : 1.9;
}
constexpr double SuperGoal = 1.5;

constexpr int Reports = 100000;
constexpr int Objects = 100;  // of the fragmented files
constexpr int Runs = 5;       // the best of

struct File {
    DBList<DBEntry> Entries;
    DBList<DBEntryExtra> Extras;
};

DBEntry MakeEntry(int object, int k)
{
    OleDateTime date(45000.0 + k / 86400.0);
    DBEntry e(date, date);
    e.ObjectId = object;
    e.Flags = 0x13280000 | (k & 0x3ff);
    e.Valid = 1;
    e.X = 37.6 + k * 1e-6;
    e.Y = 55.7 - k * 1e-6;
    e.Course = k % 360;
    e.Speed = k % 120;
    e.Counter = k;
    e.Analog = {12.5, 0.25, k * 0.5};
    e.Lls = {100, 200, 300};
    e.Rfid = Cp1251Text("A1B2C" + std::to_string(k % 1000));
    e.Tp = {1, 2, 3, 4, 5, 6, 7, 8};
    return e;
}

DBEntryExtra MakeExtra(int k)
{
    DBEntryExtra x;
    x.Valid = 1;
    x.VCC = 120;
    x.VBAT = 41;
    x.GSM_RSSI_DBM = 70;
    x.GSM_BER = 0.5;
    x.WORKTIME = k;
    return x;
}

// 100,000 reports of object 1 in files of 10,000.
std::vector<File> OneObjectFiles()
{
    std::vector<File> files(10);
    for (int k = 0; k < Reports; ++k) {
        files[static_cast<size_t>(k / 10000)].Entries.Add(MakeEntry(1, k));
        files[static_cast<size_t>(k / 10000)].Extras.Add(MakeExtra(k));
    }
    return files;
}

// Files of 1,000 reports: 10 of each of objects 1 to 100 in turn.
std::vector<File> FragmentedFiles()
{
    std::vector<File> files(Reports / (Objects * 10));
    for (int k = 0; k < Reports; ++k) {
        File& f = files[static_cast<size_t>(k / (Objects * 10))];
        int object = 1 + k % (Objects * 10) / 10;
        f.Entries.Add(MakeEntry(object, k));
        f.Extras.Add(MakeExtra(k));
    }
    return files;
}

// What the loader sends for a batch, built ahead.
struct Batch {
    std::string DataStatement, Data, ExtraStatement, Extra;
};

// The loader's batches: a change of object, 1024 reports or the end of the file.
std::vector<std::vector<Batch>> BuildStreams(const std::vector<File>& files)
{
    std::vector<int> last(10000, 0);
    DataRowFields fields = SelectDataFields(GetDataTableLayout(), ServerTextKind::Unicode);
    std::vector<std::vector<Batch>> out;
    for (const File& f : files) {
        std::vector<Batch>& batches = out.emplace_back();
        int start = 0;
        const int n = f.Entries.GetCount();
        while (start < n) {
            int object = f.Entries.GetAt(start).ObjectId;
            int end = start;
            while (end < n && end - start < 1024 && f.Entries.GetAt(end).ObjectId == object)
                ++end;
            DBObject o;
            o.Number = object;
            o.SetSchema("kvt");
            CopyStream data, extra;
            data.WriteHeader();
            extra.WriteHeader();
            for (int i = start; i < end; ++i) {
                WriteDataRow(data, last[static_cast<size_t>(object)] + 1 + i - start, f.Entries.GetAt(i), fields);
                WriteExtraRow(extra, last[static_cast<size_t>(object)] + 1 + i - start, f.Extras.GetAt(i));
            }
            data.WriteTrailer();
            extra.WriteTrailer();
            last[static_cast<size_t>(object)] += end - start;
            batches.push_back({"COPY " + o.GetQuotedDataTableName() + " (" + fields.Columns + ") FROM STDIN WITH BINARY",
                               data.Data(),
                               "COPY " + o.GetQuotedExtraTableName() + " (" + ExtraColumns() + ") FROM STDIN WITH BINARY",
                               extra.Data()});
            start = end;
        }
    }
    return out;
}

bool Copy(PGconn* c, const std::string& statement, const std::string& stream)
{
    PGresult* r = PQexec(c, statement.c_str());
    bool ok = PQresultStatus(r) == PGRES_COPY_IN;
    PQclear(r);
    ok = ok && PQputCopyData(c, stream.data(), static_cast<int>(stream.size())) == 1 && PQputCopyEnd(c, nullptr) == 1;
    while ((r = PQgetResult(c))) {
        ok = ok && PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
    }
    return ok;
}

struct NullReporter : LoadReporter {
    void ShowMessage(const std::string&) override {}
    void WriteLog(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
    void AddDelivered(int count) override { delivered += count; }
    long delivered = 0;
};

struct Bench {
    std::vector<std::string> databases;
    std::string folder;
    // The writers' group that owns schema and tables, and a writer in it.
    std::string group = UniqueName("kvt_bench_grp"), writer = UniqueName("kvt_bench_writer");
    std::string writerPassword = "bench-writer";
    int loaderRuns = 0;

    void Prepare()
    {
        {
            AdminConnection a;
            a.Exec("CREATE ROLE " + QuoteIdent(group) + " NOLOGIN");
            a.Exec("CREATE ROLE " + QuoteIdent(writer) + " LOGIN PASSWORD " + QuoteLiteral(writerPassword) + " IN ROLE " +
                   QuoteIdent(group));
        }
        // As the standard set-up has it: the group owns the databases too,
        // so that each login may make the schema of its ledger.
        for (const std::string& db : databases) {
            AdminConnection a(db);
            a.Exec("ALTER DATABASE " + QuoteIdent(db) + " OWNER TO " + QuoteIdent(group));
            a.Exec("CREATE SCHEMA kvt AUTHORIZATION " + QuoteIdent(group));
            for (int n = 1; n <= Objects; ++n)
                CreateObjectTables(a, n, "kvt", group);
        }
    }

    void DropRoles()
    {
        AdminConnection a;
        a.Exec("DROP ROLE " + QuoteIdent(writer));
        a.Exec("DROP ROLE " + QuoteIdent(group));
    }

    void Empty(size_t dbs)
    {
        for (size_t d = 0; d < dbs; ++d) {
            AdminConnection a(databases[d]);
            std::string sql = "TRUNCATE ";
            for (int n = 1; n <= Objects; ++n)
                sql += GetQuotedTableName("kvt", DBTABLE_DATA, n) + "," + GetQuotedTableName("kvt", DBTABLE_EXTRA, n) +
                       (n < Objects ? "," : "");
            a.Exec(sql);
            a.Exec("CHECKPOINT");
        }
    }

    // Rows in every table of the first dbs databases, to check each run.
    long Rows(size_t dbs)
    {
        long total = 0;
        for (size_t d = 0; d < dbs; ++d) {
            AdminConnection a(databases[d]);
            std::string sql = "SELECT 0";
            for (int n = 1; n <= Objects; ++n)
                sql += "+(SELECT count(*) FROM " + GetQuotedTableName("kvt", DBTABLE_DATA, n) + ")+(SELECT count(*) FROM " +
                       GetQuotedTableName("kvt", DBTABLE_EXTRA, n) + ")";
            total += std::atol(a.Scalar(sql).c_str());
        }
        return total;
    }

    long long WalPosition()
    {
        AdminConnection a;
        return std::atoll(a.Scalar("SELECT pg_wal_lsn_diff(pg_current_wal_lsn(), '0/0')::bigint").c_str());
    }

    struct Result {
        double seconds = 1e9;
        double walPerReport = 0;
    };

    // One timed run: prepare (untimed) gives what run works with.
    template <typename P, typename F>
    void MeasureOnce(size_t dbs, Result& best, P prepare, F run)
    {
        Empty(dbs);
        auto prepared = prepare();
        long long wal = WalPosition();
        auto t0 = Clock::now();
        run(*prepared);
        double s = std::chrono::duration<double>(Clock::now() - t0).count();
        long long walBytes = WalPosition() - wal;
        long rows = Rows(dbs);
        if (rows != 2L * Reports * static_cast<long>(dbs))
            std::fprintf(stderr, "run loaded %ld rows, expected %ld\n", rows, 2L * Reports * static_cast<long>(dbs));
        if (s < best.seconds)
            best = {s, static_cast<double>(walBytes) / Reports / static_cast<double>(dbs)};
    }

    // The watcher's state once connected: the set, its loader.
    struct Connected {
        CDBConnectionSet set;
        NullReporter reporter;
        ManualResetEvent stop;
        LoadTurn loader{set, reporter, stop};
        ~Connected() { set.DisconnectAll(); }
    };

    // The rows of every ledger in the databases.
    long LedgerRows() const
    {
        long rows = 0;
        for (const std::string& db : databases) {
            AdminConnection a(db);
            const std::string n = a.Scalar(
                "SELECT sum((xpath('/row/c/text()', query_to_xml(format('SELECT count(*) AS c FROM ONLY %I.%I', "
                "n.nspname, c.relname), false, true, '')))[1]::text::int) FROM pg_class c JOIN pg_namespace n ON "
                "n.oid = c.relnamespace WHERE c.relname LIKE 'loadledger%' AND c.relkind = 'r'");
            rows += n.empty() ? 0 : std::stol(n);
        }
        return rows;
    }

    std::unique_ptr<Connected> Connect(size_t dbs, bool superuser)
    {
        auto c = std::make_unique<Connected>();
        DBConnectParams p = AdminParams();
        if (!superuser) {
            p.User = writer;
            p.Password = writerPassword;
        }
        std::string list;
        for (size_t d = 0; d < dbs; ++d)
            list += (d ? "," : "") + databases[d];
        p.Database = list;
        c->set.SetConnectParams(p);
        // The program's schema: new object tables go there.
        DBTableDefaults defaults;
        defaults.SetSchema("kvt");
        c->set.SetTableDefaults(defaults);
        if (c->set.ConnectAll(1, {}) != DBCONNECT_OK) {
            std::fprintf(stderr, "connect failed\n");
            std::exit(1);
        }
        const std::string journal = folder + (superuser ? "/superuser" : "/writer");
        std::filesystem::create_directories(journal);
        c->loader.SetJournalFolder(journal);
        return c;
    }

    // As the watcher does: the files of a scan in groups, with its bounds.
    // Each run's files are new ones (keys of their own): files the journal
    // knows already would go alone.
    void Loader(Connected& c, const std::vector<File>& files)
    {
        const std::string run = "run-" + std::to_string(++loaderRuns) + "-file-";
        LoadTurn& loader = c.loader;
        const WatchSettings bounds;
        std::vector<ParsedReportFile> group;
        int reports = 0, n = 0;
        auto load = [&] {
            for (const TurnResult& r : loader.Load(group))
                if (r.Outcome != TurnOutcome::Loaded)
                    std::fprintf(stderr, "a file did not load\n");
            for (const ParsedReportFile& f : group)
                loader.FileDone(f.Key);
            group.clear();
            reports = 0;
        };
        for (const File& f : files) {
            group.push_back({&f.Entries, &f.Extras, run + std::to_string(n++)});
            reports += f.Entries.GetCount();
            if (static_cast<int>(group.size()) >= bounds.GroupFiles || reports >= bounds.GroupReports)
                load();
        }
        load();
    }

    struct Raw {
        std::vector<PGconn*> conns;
        ~Raw()
        {
            for (PGconn* c : conns)
                PQfinish(c);
        }
    };

    std::unique_ptr<Raw> ConnectRaw(size_t dbs)
    {
        auto r = std::make_unique<Raw>();
        for (size_t d = 0; d < dbs; ++d)
            r->conns.push_back(AdminConnectionRaw(databases[d]));
        return r;
    }

    void Replay(Raw& raw, const std::vector<std::vector<Batch>>& streams)
    {
        const std::vector<PGconn*>& conns = raw.conns;
        // As the loader does: a file's transaction open in every database,
        // each batch into one database after the other.
        for (const auto& file : streams) {
            for (PGconn* c : conns)
                PQclear(PQexec(c, "BEGIN"));
            for (const Batch& b : file)
                for (PGconn* c : conns)
                    if (!Copy(c, b.DataStatement, b.Data) || !Copy(c, b.ExtraStatement, b.Extra))
                        std::fprintf(stderr, "replay copy failed: %s\n", PQerrorMessage(c));
            for (PGconn* c : conns)
                PQclear(PQexec(c, "COMMIT"));
        }
    }

    PGconn* AdminConnectionRaw(const std::string& db)
    {
        const PgServer& s = TestServer();
        std::string info = "host=" + QuoteConnValue(s.Host) + " port=" + std::to_string(s.Port) +
                           " dbname=" + QuoteConnValue(db) + " user=" + QuoteConnValue(s.User);
        setenv("PGPASSWORD", s.Password.c_str(), 1);
        return PQconnectdb(info.c_str());
    }

    // One binary file per table with all its rows, then one psql per database.
    void WritePsqlFiles(const std::vector<std::vector<Batch>>& streams)
    {
        std::vector<std::string> data(Objects + 1), extra(Objects + 1);
        std::vector<std::string> dataStatement(Objects + 1), extraStatement(Objects + 1);
        for (const auto& file : streams)
            for (const Batch& b : file) {
                int object = std::atoi(b.DataStatement.substr(b.DataStatement.find("kvtdata") + 7, 4).c_str());
                auto body = [](const std::string& s) { return s.substr(19, s.size() - 21); };
                data[static_cast<size_t>(object)] += body(b.Data);
                extra[static_cast<size_t>(object)] += body(b.Extra);
                dataStatement[static_cast<size_t>(object)] = b.DataStatement;
                extraStatement[static_cast<size_t>(object)] = b.ExtraStatement;
            }
        std::ofstream script(folder + "/copy.psql");
        CopyStream header;
        header.WriteHeader();
        CopyStream trailer;
        trailer.WriteTrailer();
        for (int n = 1; n <= Objects; ++n) {
            if (data[static_cast<size_t>(n)].empty())
                continue;
            for (auto [rows, statement, name] :
                 {std::tuple{&data[static_cast<size_t>(n)], &dataStatement[static_cast<size_t>(n)], "data"},
                  std::tuple{&extra[static_cast<size_t>(n)], &extraStatement[static_cast<size_t>(n)], "extra"}}) {
                std::string path = folder + "/" + name + std::to_string(n) + ".bin";
                std::ofstream(path, std::ios::binary) << header.Data() << *rows << trailer.Data();
                std::string target = statement->substr(5, statement->find(" FROM STDIN") - 5);
                script << "\\copy " << target << " FROM '" << path << "' WITH BINARY\n";
            }
        }
    }

    // psql run without a shell, so no name can change the command.
    void Psql(size_t dbs)
    {
        const PgServer& s = TestServer();
        std::string psql = s.BinDir + "/psql", port = std::to_string(s.Port), script = folder + "/copy.psql";
        for (size_t d = 0; d < dbs; ++d) {
            std::vector<std::string> args = {psql, "-q", "-X", "-o", "/dev/null", "-v", "ON_ERROR_STOP=1", "-h", s.Host,
                                             "-p", port, "-U", s.User, "-d", databases[d], "-f", script};
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            pid_t pid = 0;
            int status = 0;
            if (posix_spawn(&pid, psql.c_str(), nullptr, nullptr, argv.data(), environ) != 0 ||
                waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
                std::fprintf(stderr, "psql failed\n");
        }
    }
};
}

// The process's peak resident size so far, in bytes (VmHWM).
long long PeakResident()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atoll(line.c_str() + 6) * 1024;
    return -1;
}

// The child's part: what the watcher does with one file, then its peak.
int PeakOfOneFile(const std::string& path)
{
    const long long before = PeakResident();
    CReportParser parser;
    if (parser.ReadReportFile(path) != 1 || parser.PairRecords() != 1)
        return 1;
    DataRowFields fields = SelectDataFields(GetDataTableLayout(), ServerTextKind::Unicode);
    CopyStream stream;
    const int n = parser.Entries.GetCount();
    for (int start = 0; start < n; start += 1024) {
        stream.Clear();
        stream.WriteHeader();
        for (int i = start; i < n && i < start + 1024; ++i)
            WriteDataRow(stream, i + 1, parser.Entries.GetAt(i), fields);
        stream.WriteTrailer();
    }
    const long long size = static_cast<long long>(std::filesystem::file_size(path));
    const long long peak = PeakResident();
    std::printf("one report file of %.0f MB (%d pairs), read, paired and built into rows:\n", size / 1e6, n);
    std::printf("  peak memory %.0f MB (%.0f MB at the start): %.2f x the file (goal <= 2)\n", peak / 1e6,
                before / 1e6, static_cast<double>(peak) / static_cast<double>(size));
    return 0;
}

// A file of about 200 MB, measured in a process of its own.
void PrintPeakMemory(const std::string& folder)
{
    ReportFilesPlan plan;
    plan.Folder = folder + "/sample";
    plan.ReportsPerObject = 1000;
    std::filesystem::create_directory(plan.Folder);
    const double perReport =
        static_cast<double>(std::filesystem::file_size(WriteReportFiles(plan).front())) / plan.ReportsPerObject;
    plan.Folder = folder + "/large";
    std::filesystem::create_directory(plan.Folder);
    plan.Objects = 10;
    plan.ReportsPerObject = static_cast<int>(200e6 / perReport / plan.Objects);
    std::string path = WriteReportFiles(plan).front();
    std::string self = "/proc/self/exe", flag = "--peak-memory";
    char* argv[] = {self.data(), flag.data(), path.data(), nullptr};
    pid_t pid = 0;
    int status = 0;
    std::fflush(stdout);
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) != 0 || waitpid(pid, &status, 0) != pid ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "the peak memory run failed\n");
}

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--peak-memory")
        return PeakOfOneFile(argv[2]);
    setenv("PGPASSWORD", TestServer().Password.c_str(), 1);
    Bench bench;
    char tmpl[] = "/tmp/kvt-load-bench.XXXXXX";
    bench.folder = mkdtemp(tmpl);
    bench.databases = {UniqueName("kvt_bench_a"), UniqueName("kvt_bench_b")};
    {
        AdminConnection admin;
        for (const std::string& db : bench.databases)
            admin.Exec("CREATE DATABASE " + QuoteIdent(db));
    }
    bench.Prepare();

    struct Shape {
        const char* name;
        std::vector<File> files;
    } shapes[] = {{"one object, files of 10,000", OneObjectFiles()},
                  {"fragmented: 100 objects x 10 per file of 1,000", FragmentedFiles()}};

    double loaderRate[2][3] = {};
    {
        AdminConnection admin;
        std::printf("%d reports (data row of 43 columns, extra row each); fsync %s\n\n", Reports,
                    admin.Scalar("SHOW fsync").c_str());
    }
    std::printf("%-48s %3s %12s %12s %12s %8s %8s %10s %10s %8s\n", "files", "dbs", "loader r/s", "replay r/s",
                "psql r/s", "ldr/rpl", "ldr/psql", "WAL B/rep", "super r/s", "t su/wr");
    for (int s = 0; s < 2; ++s) {
        std::vector<std::vector<Batch>> streams = BuildStreams(shapes[s].files);
        bench.WritePsqlFiles(streams);
        for (size_t dbs = 1; dbs <= 2; ++dbs) {
            // Interleaved, so that a busy machine slows all three alike; the best run counts.
            Bench::Result loader, super, replay, psql;
            auto as = [&](bool superuser) { return [&bench, dbs, superuser] { return bench.Connect(dbs, superuser); }; };
            auto load = [&](Bench::Connected& c) { bench.Loader(c, shapes[s].files); };
            for (int run = 0; run < Runs; ++run) {
                bench.MeasureOnce(dbs, loader, as(false), load);
                bench.MeasureOnce(dbs, super, as(true), load);
                bench.MeasureOnce(
                    dbs, replay, [&] { return bench.ConnectRaw(dbs); }, [&](Bench::Raw& r) { bench.Replay(r, streams); });
                bench.MeasureOnce(
                    dbs, psql, [] { return std::make_unique<int>(0); }, [&](int&) { bench.Psql(dbs); });
            }
            double lr = Reports / loader.seconds, rr = Reports / replay.seconds, pr = Reports / psql.seconds;
            loaderRate[s][dbs] = lr;
            std::printf("%-48s %3zu %12.0f %12.0f %12.0f %8.2f %8.2f %10.0f %10.0f %8.2f\n", shapes[s].name, dbs, lr, rr,
                        pr, lr / rr, lr / pr, loader.walPerReport, Reports / super.seconds,
                        super.seconds / loader.seconds);
            std::printf("%-48s %3s %12s %12s %12s %8s %8s %10.0f (replay) %.0f (psql)\n", "", "", "", "", "", "", "",
                        replay.walPerReport, psql.walPerReport);
            const double psqlGoal = PsqlGoal(s, dbs), su = super.seconds / loader.seconds;
            std::printf("%-48s goals: ldr/psql %.2f >= %.2f %s; t su/wr %.2f <= %.2f %s\n", "", lr / pr, psqlGoal,
                        lr / pr >= psqlGoal ? "met" : "NOT MET", su, SuperGoal, su <= SuperGoal ? "met" : "NOT MET");
        }
    }
    for (size_t dbs = 1; dbs <= 2; ++dbs)
        std::printf("\nfragmented / one-object loader rate, %zu database%s: %.2f", dbs, dbs > 1 ? "s" : "",
                    loaderRate[1][dbs] / loaderRate[0][dbs]);
    std::printf("\nreports per second count each report once, however many databases it goes into;"
                "\nloader: as a writer of the tables' group; super: as a superuser, behind the wall of the group"
                "\n(goals: ldr/psql >= 0.95 with one database, with two >= 1.7 one-object and >= 1.9 fragmented;"
                "\n t su/wr <= 1.5 in every shape)\n");

    // The ledgers keep rows only of files not yet removed: the last runs'
    // rows go with the next turn of each login.
    std::printf("\nledger rows left after the runs: %ld", bench.LedgerRows());
    for (bool superuser : {false, true})
        bench.Connect(bench.databases.size(), superuser)->loader.Load({});
    std::printf("; after an idle turn of each login: %ld\n", bench.LedgerRows());

    {
        AdminConnection admin;
        for (const std::string& db : bench.databases)
            admin.Exec("DROP DATABASE " + QuoteIdent(db) + " WITH (FORCE)");
    }
    bench.DropRoles();
    std::printf("\n");
    PrintPeakMemory(bench.folder);
    std::filesystem::remove_all(bench.folder);
    return 0;
}
