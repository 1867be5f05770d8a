#include "loader/core/ReportLoader.h"

#include "access/OwnerWall.h"
#include "access/StringHelpers.h"
#include "loader/core/CDBConnectionSet.h"
#include "loader/core/CopyStream.h"
#include "loader/core/CopyWriter.h"
#include "platform/InboxFile.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {
constexpr int MaxBatch = 1024;
// Ledger rows of done files removed with each file's transaction.
constexpr size_t RemovedRowsPerFile = 64;

enum class DatabaseState {
    Active,  // takes this run's rows
    Holds,   // holds the file already (journal) or committed it now
    Failed,  // did not take it this time; rolled back
};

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
}

// One object in one database, for one run.
struct ReportLoader::LoadTarget {
    PGREDBManager* Manager = nullptr;
    int ObjectIndex = -1;
    DBObject Object;  // as listed when the run began: LastIndex is the committed one
    DataRowFields Fields;
};

// One database, for one run.
struct ReportLoader::DatabaseRun {
    PGREDBManager* Manager = nullptr;
    std::string Id;
    DatabaseState State = DatabaseState::Active;
    bool InTransaction = false;
    // The login's ledger, the rows of the run's files in it (none when
    // nothing is journalled or the database takes no rows of the run) and
    // the rows of done files that go with them.
    LedgerPlace Ledger;
    std::vector<LedgerRow> Rows;
    std::vector<LedgerRow> Done;
    // Why the ledger was refused when the transaction took it; why the
    // database refused the run's rows.
    std::string LedgerRefused;
    std::string Refused;
    ServerTextKind Text = ServerTextKind::Unicode;
    std::map<int, LoadTarget> Targets;  // by object number
    std::map<int, int> Added;  // rows of this run per object index, not yet committed
    // The COPYs of this run, made with its first batch.
    std::optional<CopyWriter> Writer;
    bool TextReplacedLogged = false;
    LoadReporter* Reporter = nullptr;
};

struct ReportLoader::FileRun {
    struct Item {
        const DBEntry* Entry;
        const DBEntryExtra* Extra;
    };
    struct Batch {
        size_t Begin, End;  // into Items
    };
    std::vector<DatabaseRun> Databases;
    std::vector<Item> Items;
    // A change of object, MaxBatch reports or the end: the same for every database.
    std::vector<Batch> Batches;
    std::atomic<bool> Stopped{false};

    int ObjectOf(size_t batch) const { return Items[Batches[batch].Begin].Entry->ObjectId; }
    int Count(size_t batch) const { return static_cast<int>(Batches[batch].End - Batches[batch].Begin); }
    bool HasExtraRows(size_t batch) const
    {
        for (size_t i = Batches[batch].Begin; i < Batches[batch].End; ++i)
            if (Items[i].Extra->Valid)
                return true;
        return false;
    }
    // A stop was asked: the run ends here (a run of one report goes whole).
    bool Stopping(const ManualResetEvent& stopRequest)
    {
        if (Items.size() > 1 && stopRequest.IsSet())
            Stopped = true;
        return Stopped;
    }
    bool AnyActive() const
    {
        for (const DatabaseRun& d : Databases)
            if (d.State == DatabaseState::Active)
                return true;
        return false;
    }
    // Every database holds the files (and there is at least one).
    bool AllHold() const
    {
        for (const DatabaseRun& d : Databases)
            if (d.State != DatabaseState::Holds)
                return false;
        return !Databases.empty();
    }
};

std::string ReportFileKey(const std::string& path)
{
    int fd = OpenInboxFile(path);
    if (fd < 0)
        return {};
    std::string key = ReportFileKey(fd, path.substr(path.find_last_of('/') + 1));
    close(fd);
    return key;
}

std::string ReportFileKey(int fd, const std::string& name)
{
    if (lseek(fd, 0, SEEK_SET) != 0)
        return {};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    EVP_DigestUpdate(ctx, name.data(), name.size() + 1);  // with its terminator
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        EVP_DigestUpdate(ctx, buf, static_cast<size_t>(n > 0 ? n : 0));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, digest, &len);
    EVP_MD_CTX_free(ctx);
    if (n < 0)
        return {};
    static const char hex[] = "0123456789abcdef";
    std::string key;
    for (unsigned int i = 0; i < len; ++i) {
        key += hex[digest[i] >> 4];
        key += hex[digest[i] & 15];
    }
    return key;
}

ReportLoader::ReportLoader(CDBConnectionSet& connections, LoadReporter& reporter, const ManualResetEvent& stopRequest)
    : connections(connections), reporter(reporter), stopRequest(stopRequest),
      once(connections, [&reporter](const std::string& line) { reporter.WriteLog(line); })
{
}

ReportLoader::~ReportLoader() = default;

void ReportLoader::SetJournalFolder(const std::string& folder)
{
    once.SetFolder(folder);
}

bool ReportLoader::Loaded(const std::string& fileKey)
{
    return once.Loaded(fileKey);
}

void ReportLoader::FileDone(const std::string& fileKey)
{
    once.FileDone(fileKey);
}

void ReportLoader::SetTimeFilter(const TimeFilterSettings& settings)
{
    filter = settings;
}


namespace {
bool Exec(PGREDBManager* m, const std::string& sql, int expected, int report)
{
    return m->Connection.Exec(sql, expected, 1, report);
}

// The server's word on the last failed statement, for the status line.
std::string ServerRefusal(PGREConnection& c)
{
    std::string text = PQerrorMessage(c.Conn);
    text = text.substr(0, text.find('\n'));
    return text.empty() ? "ошибка сервера" : text;
}

std::string DeliveredText(const DBEntry& first, const DBEntry& last)
{
    if (first.ObjectId == -1)
        return FormatString("Сообщения доставлено (%s)...", FormatDateTime(last.Date).c_str());
    return FormatString("(Объект=%04i) Сообщения доставлены (%s)...", first.ObjectId,
                        FormatDateTime(last.Date).c_str());
}
}

// Rolls back what the database took of this run; it takes no more of it.
static void Abandon(PGREDBManager* m, bool& inTransaction)
{
    if (inTransaction)
        Exec(m, "ROLLBACK", PGRES_COMMAND_OK, 0);
    inTransaction = false;
}

int ReportLoader::LoadParsedReports(const DBList<DBEntry>& entries, const DBList<DBEntryExtra>& extras,
                                    const std::string& fileKey)
{
    once.Tidy();
    ParsedReportFile file{&entries, &extras, fileKey};
    if (entries.GetCount() > 0)
        once.AskLedgers({fileKey});
    return LoadRun({&file});
}

std::vector<ParsedFileResult> ReportLoader::LoadParsedGroup(const std::vector<ParsedReportFile>& files)
{
    // A turn without files still tidies the journal.
    once.Tidy();
    std::vector<ParsedFileResult> results(files.size());
    std::vector<std::string> asked;
    for (const ParsedReportFile& f : files)
        if (!f.Key.empty() && f.Entries->GetCount() > 0)
            asked.push_back(f.Key);
    once.AskLedgers(asked);
    // Files the journal knows (loaded somewhere, or asked of a ledger) go
    // alone: what each database holds differs from file to file.
    std::vector<const ParsedReportFile*> group;
    std::vector<size_t> inGroup, alone;
    std::set<std::string> keys;
    for (size_t i = 0; i < files.size(); ++i) {
        const ParsedReportFile& f = files[i];
        if (once.Journalling() && !f.Key.empty() && f.Entries->GetCount() > 0 && !once.Journalled(f.Key) &&
            keys.insert(f.Key).second) {
            group.push_back(&f);
            inGroup.push_back(i);
        } else {
            alone.push_back(i);
        }
    }
    if (group.size() > 1) {
        if (LoadRun(group) == 1) {
            for (size_t i : inGroup)
                results[i].Result = 1;
            inGroup.clear();
        } else if (stopRequest.IsSet()) {
            return results;
        }
    }
    alone.insert(alone.end(), inGroup.begin(), inGroup.end());
    std::sort(alone.begin(), alone.end());
    for (size_t i : alone) {
        // While the journal cannot be written nothing more is tried.
        if (!once.Trouble().empty()) {
            results[i].Paused = true;
            continue;
        }
        results[i].Result = LoadRun({&files[i]});
        results[i].Why = refusal;
        results[i].Paused = results[i].Result != 1 && !once.Trouble().empty();
    }
    return results;
}

void ReportLoader::LogRefusal()
{
    if (refusal == refusalLogged)
        return;
    refusalLogged = refusal;
    reporter.WriteLog("Файл не загружен: " + refusal + ".");
}

int ReportLoader::LoadRun(const std::vector<const ParsedReportFile*>& files)
{
    refusal.clear();
    FileRun run;
    size_t total = 0;
    for (const ParsedReportFile* f : files)
        total += static_cast<size_t>(f->Entries->GetCount());
    run.Items.reserve(total);
    for (const ParsedReportFile* f : files) {
        const int n = f->Entries->GetCount();
        const int x = f->Extras->GetCount();
        for (int i = 0; i < n; ++i)
            run.Items.push_back({&f->Entries->ElementAt(i), i < x ? &f->Extras->ElementAt(i) : &NoExtra});
    }
    if (run.Items.empty())
        return 1;
    // A group's reports go object by object, each object's in file order:
    // its batches fill up across the files.
    auto byObject = [](const FileRun::Item& a, const FileRun::Item& b) { return a.Entry->ObjectId < b.Entry->ObjectId; };
    if (files.size() > 1 && !std::is_sorted(run.Items.begin(), run.Items.end(), byObject))
        std::stable_sort(run.Items.begin(), run.Items.end(), byObject);
    for (size_t b = 0; b < run.Items.size();) {
        size_t e = b + 1;
        while (e < run.Items.size() && e - b < MaxBatch && run.Items[e].Entry->ObjectId == run.Items[b].Entry->ObjectId)
            ++e;
        run.Batches.push_back({b, e});
        b = e;
    }
    const std::string& firstKey = files.front()->Key;
    const bool log = !firstKey.empty() && once.Journalling();

    auto now = std::chrono::steady_clock::now();
    if (reconnectFailed == std::chrono::steady_clock::time_point{} || now - reconnectFailed >= ReconnectPause)
        reconnectFailed = connections.ReconnectLost() > 0 ? now : std::chrono::steady_clock::time_point{};
    run.Databases.resize(connections.Managers.size());
    for (size_t i = 0; i < connections.Managers.size(); ++i) {
        DatabaseRun& d = run.Databases[i];
        d.Manager = connections.Managers[i].get();
        d.Id = connections.DatabaseId(static_cast<int>(i));
        PGREConnection& c = d.Manager->Connection;
        if (PQstatus(c.Conn) != CONNECTION_OK) {
            d.State = DatabaseState::Failed;
        } else if (const char* enc = PQparameterStatus(c.Conn, "server_encoding")) {
            d.Text = ServerTextKindOf(enc);
        }
        // A group holds only files the journal knows nothing of.
        std::string why;
        switch (once.Before(d.Manager, d.Id, log && files.size() == 1 ? firstKey : std::string(),
                            log && d.State == DatabaseState::Active, why)) {
        case ExactlyOnce::Hold::Holds:
            d.State = DatabaseState::Holds;
            break;
        case ExactlyOnce::Hold::Waits:
            d.State = DatabaseState::Failed;
            if (refusal.empty())
                refusal = why;
            break;
        case ExactlyOnce::Hold::Loads:
            break;
        }
    }
    // What cannot be told waits: loaded now it might go in twice.
    if (!refusal.empty()) {
        LogRefusal();
        return -1;
    }

    if (!run.AnyActive())
        return run.AllHold() ? 1 : -1;

    std::vector<int> numbers;
    for (const FileRun::Batch& b : run.Batches)
        if (numbers.empty() || numbers.back() != run.Items[b.Begin].Entry->ObjectId)
            numbers.push_back(run.Items[b.Begin].Entry->ObjectId);
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    for (auto& [number, found] : connections.EnsureObjectTables(numbers)) {
        // An object no database holds or could be given: nothing of the run goes.
        if (found.GetCount() == 0)
            return -1;
        for (int k = 0; k < found.GetCount(); ++k) {
            DBTarget t = found.GetAt(k);
            for (DatabaseRun& d : run.Databases) {
                if (d.Manager != t.Manager || d.Targets.count(number))
                    continue;
                LoadTarget lt;
                lt.Manager = t.Manager;
                lt.ObjectIndex = t.Index;
                lt.Object = t.Manager->Objects.GetAt(t.Index);
                lt.Fields = SelectDataFields(lt.Object.GetDataColumns(), d.Text);
                d.Targets.emplace(number, std::move(lt));
            }
        }
    }

    // A ledger only where rows of the run go: a database that holds none of
    // its objects (or lacks the configured schema) needs none.
    for (DatabaseRun& d : run.Databases) {
        if (d.State != DatabaseState::Active || d.Targets.empty() || !log)
            continue;
        std::string why;
        if (once.LedgerReady(d.Manager, d.Ledger, why)) {
            for (const ParsedReportFile* f : files)
                d.Rows.push_back({f->Key, NewLedgerToken()});
            d.Done = once.DoneRows(d.Id, d.Ledger, RemovedRowsPerFile * files.size());
        } else {
            d.State = DatabaseState::Failed;
            if (PQstatus(d.Manager->Connection.Conn) == CONNECTION_OK && refusal.empty())
                refusal = "реестр загруженных файлов в базе данных " + d.Id + " недоступен: " + why;
        }
    }
    if (!refusal.empty()) {
        LogRefusal();
        return -1;
    }

    // Each database's copies on a thread of its own when there are several;
    // what they send to the window goes one message at a time.
    std::vector<DatabaseRun*> loading;
    for (DatabaseRun& d : run.Databases)
        if (d.State == DatabaseState::Active && !d.Targets.empty())
            loading.push_back(&d);
    std::mutex windowLock;
    SerialReporter serial(reporter, windowLock);
    if (loading.size() <= 1) {
        for (DatabaseRun* d : loading) {
            d->Reporter = &reporter;
            LoadDatabase(run, *d);
        }
    } else {
        std::vector<std::pair<PGREConnection*, WindowRef>> windows;
        std::vector<std::shared_ptr<SerialTarget>> targets;
        for (DatabaseRun* d : loading) {
            d->Reporter = &serial;
            PGREConnection& c = d->Manager->Connection;
            windows.emplace_back(&c, c.NotifyWnd);
            targets.push_back(std::make_shared<SerialTarget>(c.NotifyWnd, windowLock));
            c.NotifyWnd = WindowRef(targets.back());
        }
        std::vector<std::thread> threads;
        for (size_t k = 1; k < loading.size(); ++k)
            threads.emplace_back([this, &run, d = loading[k]] { LoadDatabase(run, *d); });
        LoadDatabase(run, *loading[0]);
        for (std::thread& t : threads)
            t.join();
        for (auto& [c, w] : windows)
            c->NotifyWnd = w;
    }
    for (DatabaseRun& d : run.Databases)
        if (!d.LedgerRefused.empty()) {
            // Looked at again, before anything is loaded, with the next file.
            once.LedgerRefused(d.Manager);
            reporter.WriteLog("Реестр загруженных файлов в базе данных " + d.Id + " не принят: " + d.LedgerRefused +
                              ".");
        }
    for (DatabaseRun& d : run.Databases)
        if (!d.Refused.empty() && refusal.empty())
            refusal = "база данных " + d.Id + " его не приняла: " + d.Refused;
    if (run.Stopped || !run.AnyActive()) {
        for (DatabaseRun& d : run.Databases)
            if (d.State == DatabaseState::Active) {
                Abandon(d.Manager, d.InTransaction);
                d.Added.clear();
                d.State = DatabaseState::Failed;
            }
        return -1;
    }

    // Commit: each pending commit is journalled first, with its ledger tokens.
    bool anyPending = false;
    for (DatabaseRun& d : run.Databases)
        if (d.State == DatabaseState::Active && d.InTransaction && !d.Rows.empty()) {
            once.Pending(d.Id, d.Ledger, d.Rows);
            anyPending = true;
        }
    if (anyPending)
        for (const ParsedReportFile* f : files)
            once.SetPath(f->Key, f->Path);
    if (anyPending && !once.SaveNow()) {
        reporter.WriteLog("Файл загружается позже: " + once.Trouble() + ".");
        for (DatabaseRun& d : run.Databases)
            if (d.State == DatabaseState::Active) {
                Abandon(d.Manager, d.InTransaction);
                d.State = DatabaseState::Failed;
                for (const ParsedReportFile* f : files)
                    once.Forget(d.Id, f->Key);
            }
        return -1;
    }
    std::vector<const DatabaseRun*> committed;
    for (DatabaseRun& d : run.Databases) {
        if (d.State != DatabaseState::Active)
            continue;
        if (!d.InTransaction) {
            d.State = DatabaseState::Holds;  // none of the run's objects is there
            continue;
        }
        d.InTransaction = false;
        if (!Exec(d.Manager, "COMMIT", PGRES_COMMAND_OK, 1)) {
            d.Added.clear();
            d.State = DatabaseState::Failed;
            if (refusal.empty())
                refusal = "база данных " + d.Id + " его не приняла: " + ServerRefusal(d.Manager->Connection);
            continue;
        }
        committed.push_back(&d);
        for (auto [index, count] : d.Added) {
            DBObject o = d.Manager->Objects.GetAt(index);
            o.LastIndex += count;
            d.Manager->Objects.SetAt(o, index);
        }
        d.State = DatabaseState::Holds;
        if (d.Rows.empty())
            continue;
        once.Committed(d.Id, d.Ledger, d.Rows, d.Done);
    }
    // What is stored now is shown, batch by batch, each database's lines
    // in their order; the count once the files are in every database.
    const bool allHold = run.AllHold();
    for (size_t b = 0; b < run.Batches.size(); ++b) {
        const FileRun::Batch& batch = run.Batches[b];
        const std::string text = DeliveredText(*run.Items[batch.Begin].Entry, *run.Items[batch.End - 1].Entry);
        for (const DatabaseRun* d : committed)
            if (d->Targets.count(run.ObjectOf(b)))
                for (int copy = run.HasExtraRows(b) ? 2 : 1; copy > 0; --copy)
                    reporter.ShowMessage(text);
        if (allHold)
            reporter.AddDelivered(run.Count(b));
    }
    // Files now in every database go soon; until then the pending marks
    // tell what the server committed. Files still missing somewhere keep
    // their marks on disk now.
    if (!allHold) {
        if (log)
            once.SaveNow();
        return -1;
    }
    if (anyPending)
        once.SaveLater();
    refusalLogged.clear();
    return 1;
}

bool ReportLoader::LoadDatabase(FileRun& run, DatabaseRun& d)
{
    // The transaction begins with the first batch that goes here; when the
    // run's ledger rows go too, it takes the ledger first.
    auto begin = [&d] {
        if (d.InTransaction)
            return true;
        PGREConnection& c = d.Manager->Connection;
        std::string why;
        bool ok = d.Rows.empty() ? c.Exec("BEGIN", PGRES_COMMAND_OK, 1, 1) : LockLedger(c, "BEGIN", d.Ledger, why);
        d.InTransaction = PQtransactionStatus(c.Conn) != PQTRANS_IDLE;
        if (!ok && !d.Rows.empty() && PQstatus(c.Conn) == CONNECTION_OK)
            d.LedgerRefused = why;
        if (ok && !d.Rows.empty()) {
            std::string remove = LedgerRemoveSql(d.Ledger, d.Done);
            ok = c.Exec((remove.empty() ? "" : remove + "; ") + LedgerWriteSql(d.Ledger, d.Rows), PGRES_COMMAND_OK,
                        1, 1);
        }
        return ok;
    };
    std::vector<std::string> tables;
    for (const auto& [number, target] : d.Targets)
        for (const std::string& name : {target.Object.GetQuotedDataTableName(), target.Object.GetQuotedExtraTableName()})
            tables.push_back(name);
    CopyWriter& writer = d.Writer.emplace(d.Manager->Connection, std::move(tables),
                                          [&d](const std::string& text) { d.Reporter->ShowMessage(text); }, RetryPause);
    auto fail = [&] {
        writer.Finish();
        if (PQstatus(d.Manager->Connection.Conn) == CONNECTION_OK)
            d.Refused = ServerRefusal(d.Manager->Connection);
        Abandon(d.Manager, d.InTransaction);
        d.Added.clear();
        d.State = DatabaseState::Failed;
        return false;
    };
    for (size_t b = 0; b < run.Batches.size();) {
        if (run.Stopping(stopRequest)) {
            writer.Finish();
            return false;
        }
        // The batches of one object that follow one another go into each of
        // its tables by one COPY.
        size_t e = b + 1;
        while (e < run.Batches.size() && run.ObjectOf(e) == run.ObjectOf(b))
            ++e;
        auto t = d.Targets.find(run.ObjectOf(b));
        if (t != d.Targets.end()) {
            if (!begin() || !CopyDataRows(run, d, t->second, b, e) || !CopyExtraRows(run, d, t->second, b, e) ||
                !writer.Move()) {
                if (!run.Stopped)
                    return fail();
                writer.Finish();
                return false;
            }
            for (size_t k = b; k < e; ++k)
                d.Added[t->second.ObjectIndex] += run.Count(k);
        }
        b = e;
    }
    if (!writer.Finish() || !writer.BeforeCommit())
        return fail();
    // The last answer is read here, and a stop may have come while its
    // texts were shown: as between objects, nothing is committed.
    if (run.Items.size() > 1 && stopRequest.IsSet())
        run.Stopped = true;
    return !run.Stopped;
}

bool ReportLoader::CopyDataRows(FileRun& run, DatabaseRun& d, LoadTarget& t, size_t first, size_t end)
{
    return CopyBatches(run, d, t, first, end, 0, t.Object.GetQuotedDataTableName(),
                    [&](CopyStream& stream, size_t batch, int base) {
                        const OleDateTime now = OleDateTime::Now();
                        const FileRun::Batch& b = run.Batches[batch];
                        bool replaced = false;
                        for (size_t i = b.Begin; i < b.End; ++i) {
                            const DBEntry& e = *run.Items[i].Entry;
                            if (!IsHeldBack(filter, e.Date, now))
                                WriteDataRow(stream, base + 1 + static_cast<int>(i - b.Begin), e, t.Fields, &replaced);
                        }
                        if (replaced && !d.TextReplacedLogged) {
                            d.TextReplacedLogged = true;
                            d.Reporter->WriteLog(FormatString("(Объект=%04i) RFID: символ, который база данных %s "
                                                              "не может хранить, заменен на '?'.",
                                                              t.Object.Number, d.Id.c_str()));
                        }
                        return t.Fields.Columns;
                    });
}

bool ReportLoader::CopyExtraRows(FileRun& run, DatabaseRun& d, LoadTarget& t, size_t first, size_t end)
{
    return CopyBatches(run, d, t, first, end, 1, t.Object.GetQuotedExtraTableName(),
                    [&](CopyStream& stream, size_t batch, int base) {
                        const FileRun::Batch& b = run.Batches[batch];
                        int rows = 0;
                        for (size_t i = b.Begin; i < b.End; ++i) {
                            const DBEntryExtra& x = *run.Items[i].Extra;
                            if (x.Valid) {
                                WriteExtraRow(stream, base + 1 + static_cast<int>(i - b.Begin), x);
                                ++rows;
                            }
                        }
                        return rows == 0 ? std::string() : ExtraColumns();
                    });
}

bool ReportLoader::CopyBatches(FileRun& run, DatabaseRun& d, LoadTarget& t, size_t first, size_t end, int table,
                               const std::string& quotedTable,
                               const std::function<std::string(CopyStream& stream, size_t batch, int base)>& writeRows)
{
    // Each batch's record indexes follow the committed ones and this run's.
    std::vector<int> bases;
    int base = t.Object.LastIndex + d.Added[t.ObjectIndex];
    for (size_t b = first; b < end; base += run.Count(b), ++b)
        bases.push_back(base);
    return d.Writer->Copy(
        quotedTable, table, end - first,
        [&](CopyStream& stream, size_t k) { return writeRows(stream, first + k, bases[k]); },
        [&] { return run.Stopping(stopRequest); });
}
