/*
 * Turns parsed report files into items and per-object batches, finds each object's tables in each
 * database, then copies every batch into them inside one open transaction per database, leaving
 * the commits to Commit. Take builds items and batches once, and FindTargets fills each Copying's
 * Targets. Copy then runs LoadDatabase for each loading database, through OnEach when several
 * load, with SerialReporter and SerialTarget sharing one mutex so reporter calls and window
 * messages go one at a time. Copying::Added holds rows per object until Commit adds them to
 * LastIndex. Stops, failures and the destructor end open transactions through RollBack or Fail.
 */
#include "loader/core/ReportLoader.h"

#include "access/SqlQuote.h"
#include "access/StringHelpers.h"
#include "loader/core/CDBConnectionSet.h"
#include "loader/core/CopyStream.h"
#include "loader/core/CopyWriter.h"
#include "loader/core/OnEach.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace {
// Take cuts a run of one object's items every 1024, so 2500 consecutive reports of one object make
// batches of 1024, 1024 and 452.
constexpr int MaxBatch = 1024;

// Given to entries whose index is past their file's extras count, so every item has a non-null
// Extra.
const DBEntryExtra NoExtra{};

// The window behind a connection, reached by one sender at a time: the
// database threads share the program's window.
class SerialTarget : public MessageTarget {
public:
    SerialTarget(WindowRef to, std::mutex& lock) : to(std::move(to)), lock(lock) {}
    bool IsAlive() const override { return IsWindow(to); }
    LRESULT OnSentMessage(unsigned msg, WPARAM wParam, LPARAM lParam) override
    {
        std::lock_guard<std::mutex> hold(lock);
        // The lock is held for the whole SendMessage, so a second database thread waits until the
        // window has handled the first thread's message.
        return SendMessage(to, msg, wParam, lParam);
    }

private:
    WindowRef to;
    std::mutex& lock;
};

// The reporter as the database threads reach it: one call at a time.
class SerialReporter : public LoadReporter {
public:
    SerialReporter(LoadReporter& to, std::mutex& lock) : to(to), lock(lock) {}
    void ShowMessage(const std::string& text) override
    {
        // Copy gives this the same mutex as its SerialTarget objects, so reporter calls and window
        // messages from different threads never interleave.
        std::lock_guard<std::mutex> hold(lock);
        to.ShowMessage(text);
    }
    void WriteLog(const std::string& text) override
    {
        std::lock_guard<std::mutex> hold(lock);
        to.WriteLog(text);
    }
    void AddDelivered(int count) override
    {
        std::lock_guard<std::mutex> hold(lock);
        to.AddDelivered(count);
    }

private:
    LoadReporter& to;
    std::mutex& lock;
};

bool Exec(PGREDBManager* m, const std::string& sql, int expected, int report)
{
    // Callers pass report 0 for ROLLBACK and 1 for COMMIT.
    return m->Connection.Exec(sql, expected, 1, report);
}

// The server's word on the last failed statement, for the status line.
std::string ServerRefusal(PGREConnection& c)
{
    std::string text = PQerrorMessage(c.Conn);
    // Only libpq's first line is kept, the ERROR line without any DETAIL or HINT lines; an empty
    // message falls back to a fixed text.
    text = text.substr(0, text.find('\n'));
    return text.empty() ? "ошибка сервера" : text;
}

// The date shown is the batch's last entry's; an ObjectId of -1 on its first entry picks the form
// without an object number.
std::string DeliveredText(const DBEntry& first, const DBEntry& last)
{
    if (first.ObjectId == -1)
        return FormatString("Сообщения доставлено (%s)...", FormatDateTime(last.Date).c_str());
    return FormatString("(Объект=%04i) Сообщения доставлены (%s)...", first.ObjectId,
                        FormatDateTime(last.Date).c_str());
}
}  // namespace

// The digest taken over exactly Length bytes; empty when no digests were taken or none exists for
// that length.
std::string ParsedReportFile::Digest() const
{
    if (!Digests)
        return {};
    auto d = Digests->find(Length);
    return d == Digests->end() ? std::string() : d->second;
}

struct ReportLoader::Target {
    int ObjectIndex = -1;
    // Copied when FindTargets runs, so LastIndex stays at the committed value for the whole load
    // and rows added since are counted in Copying::Added.
    DBObject Object;  // as listed when the load began: LastIndex is the committed one
    DataRowFields Fields;
};

// One database's copies.
struct ReportLoader::Copying {
    ServerTextKind Text = ServerTextKind::Unicode;
    std::map<int, Target> Targets;  // by object number
    std::map<int, int> Added;       // rows per object index, not yet committed
    // Follows libpq's transaction status after Begin, so Fail, RollBack and the destructor send
    // ROLLBACK only while a transaction is open.
    bool InTransaction = false;
    // Made anew by each LoadDatabase, which finishes it on every path out, directly or through
    // Fail.
    std::optional<CopyWriter> Writer;
    // Limits the replaced-character log line to once per database per load.
    bool TextReplacedLogged = false;
    // The plain reporter when one database loads, the SerialReporter when several do; Copy sets it
    // before LoadDatabase runs.
    LoadReporter* Reporter = nullptr;
    // Index into databases and copying, so Begin and Fail reach this part's Database.
    size_t Index = 0;
    // The object and table (0 data, 1 extra) its statements are at (-1:
    // none yet).
    int Object = -1;
    int Table = 0;
};

namespace {
std::string HeldUpSet(std::chrono::milliseconds limit)
{
    // An empty text when the limit is 0, so no timeout is set; 1500 ms gives SET LOCAL
    // statement_timeout = 1500, which lasts only until the transaction ends.
    return limit.count() > 0 ? "SET LOCAL statement_timeout = " + std::to_string(limit.count()) : std::string();
}
}  // namespace

ReportLoader::ReportLoader(CDBConnectionSet& connections, LoadReporter& reporter,
                           const ManualResetEvent& stopRequest, const CopySettings& settings,
                           const std::vector<const ParsedReportFile*>& files, int64_t from,
                           const std::vector<bool>& loads)
    : connections(connections), reporter(reporter), stopRequest(stopRequest), settings(settings)
{
    for (size_t i = 0; i < connections.Managers.size(); ++i) {
        Database d;
        d.Manager = connections.Managers[i].get();
        d.Id = connections.DatabaseId(static_cast<int>(i));
        // Database, Copying and manager share index i; a loads vector shorter than the managers
        // leaves the rest not loading.
        d.Loads = i < loads.size() && loads[i];
        auto c = std::make_unique<Copying>();
        c->Index = i;
        // Without a reported server encoding, Text stays Unicode.
        if (const char* enc = PQparameterStatus(d.Manager->Connection.Conn, "server_encoding"))
            c->Text = ServerTextKindOf(enc);
        databases.push_back(std::move(d));
        copying.push_back(std::move(c));
    }
    Take(files, from);
}

ReportLoader::~ReportLoader()
{
    // Any part left open, such as a Ready part that was never committed, is rolled back here.
    RollBack();
}

void ReportLoader::Take(const std::vector<const ParsedReportFile*>& files, int64_t from)
{
    // total counts every entry before the Ends filter, so the reserve is an upper bound.
    size_t total = 0;
    for (const ParsedReportFile* f : files)
        total += static_cast<size_t>(f->Entries->GetCount());
    items.reserve(total);
    for (const ParsedReportFile* f : files) {
        const int n = f->Entries->GetCount();
        const int x = f->Extras->GetCount();
        // With Ends, only entries ending past from are taken: with from 4096, an entry ending at
        // 5000 is kept and one ending at 4096 is dropped.
        for (int i = 0; i < n; ++i)
            if (!f->Ends || (*f->Ends)[static_cast<size_t>(i)] > from)
                items.push_back({&f->Entries->ElementAt(i), i < x ? &f->Extras->ElementAt(i) : &NoExtra});
    }
    // A group's reports go object by object, each object's in file order:
    // its batches fill up across the files.
    auto byObject = [](const Item& a, const Item& b) { return a.Entry->ObjectId < b.Entry->ObjectId; };
    // Only several files are sorted; stable_sort keeps each object's reports in file order, and a
    // single file's order is never changed.
    if (files.size() > 1 && !std::is_sorted(items.begin(), items.end(), byObject))
        std::stable_sort(items.begin(), items.end(), byObject);
    // A batch ends at a change of object or at MaxBatch items; it never is empty, since e starts
    // at b + 1.
    for (size_t b = 0; b < items.size();) {
        size_t e = b + 1;
        while (e < items.size() && e - b < MaxBatch && items[e].Entry->ObjectId == items[b].Entry->ObjectId)
            ++e;
        batches.push_back({b, e});
        b = e;
    }
}

bool ReportLoader::HasExtraRows(size_t batch) const
{
    for (size_t i = batches[batch].Begin; i < batches[batch].End; ++i)
        if (items[i].Extra->Valid)
            return true;
    return false;
}

bool ReportLoader::Stopping()
{
    // A load of one item ignores the stop request, so a single report goes whole; once set,
    // stopped stays set for every database thread.
    if (items.size() > 1 && stopRequest.IsSet())
        stopped = true;
    return stopped;
}

bool ReportLoader::FindTargets(std::string& why)
{
    std::vector<int> numbers;
    // Consecutive batches of one object give one number; sort and unique also fold an object that
    // a single unsorted file revisits.
    for (const Batch& b : batches)
        if (numbers.empty() || numbers.back() != items[b.Begin].Entry->ObjectId)
            numbers.push_back(items[b.Begin].Entry->ObjectId);
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    for (auto& [number, found] : connections.EnsureObjectTables(numbers, &why)) {
        // An object no database holds or could be given: nothing of the load goes.
        if (found.GetCount() == 0)
            return false;
        for (int k = 0; k < found.GetCount(); ++k) {
            DBTarget t = found.GetAt(k);
            for (size_t i = 0; i < databases.size(); ++i) {
                Copying& c = *copying[i];
                // Only the first target found for a number in a given database is kept.
                if (databases[i].Manager != t.Manager || c.Targets.count(number))
                    continue;
                Target target;
                target.ObjectIndex = t.Index;
                target.Object = t.Manager->Objects.GetAt(t.Index);
                // The fields are chosen for the database's text kind, so each database may write
                // different columns.
                target.Fields = SelectDataFields(target.Object.GetDataColumns(), c.Text);
                c.Targets.emplace(number, std::move(target));
            }
        }
    }
    return true;
}

bool ReportLoader::TakesRows(size_t i) const
{
    return databases[i].Loads && !copying[i]->Targets.empty();
}

bool ReportLoader::Copy()
{
    // Each database's copies on a thread of its own when there are several;
    // what they send to the window goes one message at a time.
    std::vector<size_t> loading;
    for (size_t i = 0; i < databases.size(); ++i) {
        // A loading database with no targets ends Empty, which counts as success though it runs no
        // COPY.
        if (!databases[i].Loads)
            continue;
        if (copying[i]->Targets.empty())
            databases[i].State = Part::Empty;
        else
            loading.push_back(i);
    }
    std::mutex windowLock;
    SerialReporter serial(reporter, windowLock);
    // With zero or one loading database the work stays on this thread and uses the unserialised
    // reporter.
    if (loading.size() <= 1) {
        for (size_t i : loading) {
            copying[i]->Reporter = &reporter;
            LoadDatabase(i);
        }
    } else {
        std::vector<std::pair<PGREConnection*, WindowRef>> windows;
        std::vector<std::shared_ptr<SerialTarget>> targets;
        for (size_t i : loading) {
            copying[i]->Reporter = &serial;
            PGREConnection& c = databases[i].Manager->Connection;
            // Each loading connection's NotifyWnd is swapped for a SerialTarget during OnEach and
            // restored afterwards, so messages sent through it share the reporter's lock.
            windows.emplace_back(&c, c.NotifyWnd);
            targets.push_back(std::make_shared<SerialTarget>(c.NotifyWnd, windowLock));
            c.NotifyWnd = WindowRef(targets.back());
        }
        OnEach(loading.size(), [&](size_t k) { LoadDatabase(loading[k]); });
        for (auto& [c, w] : windows)
            c->NotifyWnd = w;
    }
    // A stop seen by any database rolls back every part, including those already Ready.
    if (stopped) {
        RollBack();
        return false;
    }
    // True when at least one database is Ready or Empty, even if others refused.
    for (const Database& d : databases)
        if (d.State == Part::Ready || d.State == Part::Empty)
            return true;
    return false;
}

bool ReportLoader::Begin(Copying& c)
{
    // The transaction begins with the first batch that goes here, with the
    // load's ledger rows.
    if (c.InTransaction)
        return true;
    Database& d = databases[c.Index];
    const bool ok = BeginLoad(d.Manager->Connection, d.Ledger, HeldUpSet(settings.HeldUpLimit));
    // InTransaction comes from libpq's status rather than ok, so a BeginLoad that opened the
    // transaction and then failed is still rolled back by Fail.
    c.InTransaction = PQtransactionStatus(d.Manager->Connection.Conn) != PQTRANS_IDLE;
    return ok;
}

bool ReportLoader::Fail(Copying& c)
{
    Database& d = databases[c.Index];
    c.Writer->Finish();
    PGREConnection& conn = d.Manager->Connection;
    // Why and SqlState are read only while the connection is up; after a lost connection they keep
    // their earlier values.
    if (PQstatus(conn.Conn) == CONNECTION_OK) {
        d.Why = ServerRefusal(conn);
        d.SqlState = conn.SqlState;
    }
    // Cancelled by the server at the limit, not by a stop.
    if (conn.SqlState == "57014" && !stopRequest.IsSet() && settings.HeldUpLimit.count() > 0) {
        d.HeldUp = true;
        // HeldObject and HeldTable are the place CopyBatches last recorded, with Table reset to 0
        // before Move.
        d.HeldObject = c.Object;
        auto t = c.Targets.find(c.Object);
        if (t != c.Targets.end())
            d.HeldTable = c.Table == 0 ? t->second.Object.GetQuotedDataTableName()
                                       : t->second.Object.GetQuotedExtraTableName();
    }
    if (c.InTransaction)
        Exec(d.Manager, "ROLLBACK", PGRES_COMMAND_OK, 0);
    c.InTransaction = false;
    // This load's rows are dropped, so no LastIndex advances for them.
    c.Added.clear();
    d.State = Part::Refused;
    return false;
}

bool ReportLoader::LoadDatabase(size_t i)
{
    Copying& c = *copying[i];
    Database& d = databases[i];
    // The writer is given both tables of every target, data before extra, in object-number order.
    std::vector<std::string> tables;
    for (const auto& [number, target] : c.Targets)
        for (const std::string& name :
             {target.Object.GetQuotedDataTableName(), target.Object.GetQuotedExtraTableName()})
            tables.push_back(name);
    CopyWriter& writer = c.Writer.emplace(d.Manager->Connection, std::move(tables),
                                          [&c](const std::string& text) { c.Reporter->ShowMessage(text); },
                                          settings.RetryPause, HeldUpSet(settings.HeldUpLimit));
    for (size_t b = 0; b < batches.size();) {
        if (Stopping()) {
            writer.Finish();
            return false;
        }
        // The batches of one object that follow one another go into each of
        // its tables by one COPY.
        size_t e = b + 1;
        // Consecutive batches of one object form one group; after Take's sort that is all of the
        // object's batches, but a single unsorted file may bring the object back in a later group.
        while (e < batches.size() && ObjectOf(e) == ObjectOf(b))
            ++e;
        // An object with no target here is skipped, and its rows are not counted.
        auto t = c.Targets.find(ObjectOf(b));
        if (t != c.Targets.end()) {
            // The steps short-circuit in order: Begin, data COPY, extra COPY, then Move; the comma
            // sets Table to 0 before Move, so a failure in Move is recorded against the data
            // table.
            if (!Begin(c) || !CopyDataRows(c, t->second, b, e) || !CopyExtraRows(c, t->second, b, e) ||
                (c.Table = 0, !writer.Move())) {
                // After a stop, no error is read and nothing is rolled back here; Copy's RollBack
                // does it for every database.
                if (!stopped)
                    return Fail(c);
                writer.Finish();
                return false;
            }
            // Added rises only after the group succeeds, so a later group of the same object
            // numbers its rows after these.
            for (size_t k = b; k < e; ++k)
                c.Added[t->second.ObjectIndex] += Count(k);
        }
        b = e;
    }
    // A failure in either Finish or BeforeCommit refuses the part through Fail.
    if (!writer.Finish() || !writer.BeforeCommit())
        return Fail(c);
    // The last answer is read here, and a stop may have come while its
    // texts were shown: as between objects, nothing is committed.
    if (items.size() > 1 && stopRequest.IsSet())
        stopped = true;
    if (stopped)
        return false;
    d.State = Part::Ready;
    return true;
}

bool ReportLoader::Commit(size_t i)
{
    Copying& c = *copying[i];
    Database& d = databases[i];
    // Cleared before COMMIT, since either outcome ends the transaction and RollBack must not send
    // ROLLBACK afterwards.
    c.InTransaction = false;
    if (!Exec(d.Manager, "COMMIT", PGRES_COMMAND_OK, 1)) {
        c.Added.clear();
        d.State = Part::Refused;
        d.Why = ServerRefusal(d.Manager->Connection);
        return false;
    }
    for (auto [index, count] : c.Added) {
        DBObject o = d.Manager->Objects.GetAt(index);
        // With 5000 committed and 1024 added, the object's LastIndex becomes 6024 for the next
        // load.
        o.LastIndex += count;
        d.Manager->Objects.SetAt(o, index);
    }
    c.Added.clear();
    d.State = Part::Committed;
    return true;
}

void ReportLoader::RollBack()
{
    for (size_t i = 0; i < databases.size(); ++i) {
        Copying& c = *copying[i];
        if (c.InTransaction)
            Exec(databases[i].Manager, "ROLLBACK", PGRES_COMMAND_OK, 0);
        c.InTransaction = false;
        c.Added.clear();
        // Ready parts become Refused; Committed, Empty, Skips and Refused parts keep their state.
        if (databases[i].State == Part::Ready)
            databases[i].State = Part::Refused;
    }
}

std::map<int, std::string> TablesLockedByOthers(PGREConnection& c,
                                                const std::vector<std::pair<int, std::string>>& tables)
{
    std::map<int, std::string> locked;
    std::string values;
    // Builds a VALUES list of (number, 'quoted name') pairs, each name quoted as a literal.
    for (const auto& [number, name] : tables)
        values += (values.empty() ? "" : ", ") + std::string("(") + std::to_string(number) + ", " +
                  QuoteLiteral(name) + ")";
    if (values.empty())
        return locked;
    // The lock manager's view: no table of another role is planned or read.
    if (!c.Exec("SELECT DISTINCT ON (t.n) t.n, t.name FROM (VALUES " + values + ") AS t(n, name) JOIN "
                "pg_catalog.pg_locks l ON l.locktype = 'relation' AND l.relation = pg_catalog.to_regclass(t.name) "
                "AND l.database = (SELECT d.oid FROM pg_catalog.pg_database d WHERE d.datname = "
                "pg_catalog.current_database()) WHERE l.granted AND l.pid OPERATOR(pg_catalog.<>) "
                "pg_catalog.pg_backend_pid() AND l.mode IN ('ShareLock', 'ShareRowExclusiveLock', "
                "'ExclusiveLock', 'AccessExclusiveLock') ORDER BY t.n, t.name",
                PGRES_TUPLES_OK, 0, 0))
        return locked;
    for (int r = 0; r < PQntuples(c.Result); ++r)
        locked[std::atoi(PQgetvalue(c.Result, r, 0))] = PQgetvalue(c.Result, r, 1);
    c.ClearResult();
    return locked;
}

std::map<int, std::string> ReportLoader::LockedByOthers(size_t i)
{
    std::vector<std::pair<int, std::string>> tables;
    for (const auto& [number, target] : copying[i]->Targets) {
        tables.emplace_back(number, target.Object.GetQuotedDataTableName());
        tables.emplace_back(number, target.Object.GetQuotedExtraTableName());
    }
    return TablesLockedByOthers(databases[i].Manager->Connection, tables);
}

std::string ReportLoader::MissingInsert(size_t i)
{
    std::string names;
    for (const auto& [number, target] : copying[i]->Targets)
        for (const std::string& name :
             {target.Object.GetQuotedDataTableName(), target.Object.GetQuotedExtraTableName()})
            names += (names.empty() ? "" : ", ") + QuoteLiteral(name);
    PGREConnection& c = databases[i].Manager->Connection;
    // An empty target list or a failed query gives an empty text.
    if (names.empty() || !c.Exec("SELECT t FROM pg_catalog.unnest(ARRAY[" + names + "]::pg_catalog.text[]) AS t "
                                 "WHERE NOT pg_catalog.has_table_privilege(t, 'INSERT') LIMIT 1",
                                 PGRES_TUPLES_OK, 0, 0))
        return {};
    std::string table = PQntuples(c.Result) == 1 ? PQgetvalue(c.Result, 0, 0) : "";
    c.ClearResult();
    return table;
}

void ReportLoader::ShowDelivered(bool everywhere)
{
    // What is stored now is shown, batch by batch, each database's lines
    // in their order; the count once the files are in every database.
    for (size_t b = 0; b < batches.size(); ++b) {
        const Batch& batch = batches[b];
        // The text takes the object from the batch's first entry and the date from its last.
        const std::string text = DeliveredText(*items[batch.Begin].Entry, *items[batch.End - 1].Entry);
        for (size_t i = 0; i < databases.size(); ++i)
            if (databases[i].State == Part::Committed && copying[i]->Targets.count(ObjectOf(b)))
                for (int copy = HasExtraRows(b) ? 2 : 1; copy > 0; --copy)
                    reporter.ShowMessage(text);
        // The count is added once per batch, however many databases committed.
        if (everywhere)
            reporter.AddDelivered(Count(b));
    }
}

bool ReportLoader::CopyDataRows(Copying& c, Target& t, size_t first, size_t end)
{
    return CopyBatches(c, t, first, end, 0, t.Object.GetQuotedDataTableName(),
                       [&](CopyStream& stream, size_t batch, int base) {
                           // now is taken once per batch, so every entry in the batch is tested
                           // against the same time.
                           const OleDateTime now = OleDateTime::Now();
                           const Batch& b = batches[batch];
                           bool replaced = false;
                           for (size_t i = b.Begin; i < b.End; ++i) {
                               const DBEntry& e = *items[i].Entry;
                               // A held-back entry writes no row, but its number is still used:
                               // with base 100 and the middle of three entries held back, rows 101
                               // and 103 are written.
                               if (!IsHeldBack(settings.Filter, e.Date, now))
                                   WriteDataRow(stream, base + 1 + static_cast<int>(i - b.Begin), e, t.Fields,
                                                &replaced);
                           }
                           if (replaced && !c.TextReplacedLogged) {
                               c.TextReplacedLogged = true;
                               c.Reporter->WriteLog(FormatString("(Объект=%04i) RFID: символ, который база данных "
                                                                 "%s не может хранить, заменен на '?'.",
                                                                 t.Object.Number, databases[c.Index].Id.c_str()));
                           }
                           // The target's field columns are returned even when every row was held
                           // back.
                           return t.Fields.Columns;
                       });
}

bool ReportLoader::CopyExtraRows(Copying& c, Target& t, size_t first, size_t end)
{
    return CopyBatches(c, t, first, end, 1, t.Object.GetQuotedExtraTableName(),
                       [&](CopyStream& stream, size_t batch, int base) {
                           const Batch& b = batches[batch];
                           int rows = 0;
                           for (size_t i = b.Begin; i < b.End; ++i) {
                               const DBEntryExtra& x = *items[i].Extra;
                               if (x.Valid) {
                                   // Extra rows take the same numbers as their entries, so gaps
                                   // appear where an extra is not valid.
                                   WriteExtraRow(stream, base + 1 + static_cast<int>(i - b.Begin), x);
                                   ++rows;
                               }
                           }
                           // An empty column text tells the writer that this batch has no extra
                           // rows.
                           return rows == 0 ? std::string() : ExtraColumns();
                       });
}

bool ReportLoader::CopyBatches(Copying& c, Target& t, size_t first, size_t end, int table,
                               const std::string& quotedTable,
                               const std::function<std::string(CopyStream& stream, size_t batch, int base)>& writeRows)
{
    // Records the position for Fail, which reports it as HeldObject and HeldTable.
    c.Object = t.Object.Number;
    c.Table = table;
    // Each batch's record indexes follow the committed ones and this load's.
    std::vector<int> bases;
    // Bases follow the committed LastIndex plus this load's rows: with LastIndex 5000, Added 1024,
    // and batches of 1024 and 300, the bases are 6024 and 7048; data and extra get the same bases
    // because Added changes only after both.
    int base = t.Object.LastIndex + c.Added[t.ObjectIndex];
    for (size_t b = first; b < end; base += Count(b), ++b)
        bases.push_back(base);
    // The writer takes end - first batches; batch k is written by writeRows from bases[k], and
    // Stopping is polled as its stop test.
    return c.Writer->Copy(
        quotedTable, table, end - first,
        [&](CopyStream& stream, size_t k) { return writeRows(stream, first + k, bases[k]); },
        [&] { return Stopping(); });
}
