#include "loader/core/ReportLoader.h"

#include "access/OwnerWall.h"
#include "access/StringHelpers.h"
#include "loader/core/CDBConnectionSet.h"
#include "loader/core/CopyStream.h"
#include "loader/core/CopyWriter.h"
#include "platform/FileDescriptor.h"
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
    // The bytes of a grown file it holds already.
    int64_t From = 0;
    // The ledger rows that go into its transaction.
    LedgerLoad Ledger;
    // Why the database refused the run's rows.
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
    const FileDescriptor fd(OpenInboxFile(path));
    if (!fd)
        return {};
    return ReportFileKey(fd, path.substr(path.find_last_of('/') + 1));
}

std::string ReportFileKey(int fd, const std::string& name)
{
    if (lseek(fd, 0, SEEK_SET) != 0)
        return {};
    const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    EVP_DigestUpdate(ctx.get(), name.data(), name.size() + 1);  // with its terminator
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        EVP_DigestUpdate(ctx.get(), buf, static_cast<size_t>(n > 0 ? n : 0));
    if (n < 0)
        return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &len);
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
    once.Tidy(entries.GetCount() > 0);
    ParsedReportFile file{&entries, &extras, fileKey};
    if (entries.GetCount() > 0)
        once.AskLedgers({fileKey});
    return LoadRun({&file});
}

std::vector<ParsedFileResult> ReportLoader::LoadParsedGroup(const std::vector<ParsedReportFile>& files)
{
    // A turn without files still tidies the journal.
    once.Tidy(!files.empty());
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
    size_t total = 0;
    for (const ParsedReportFile* f : files)
        total += static_cast<size_t>(f->Entries->GetCount());
    if (total == 0)
        return 1;
    FileRun run;
    const bool log = !files.front()->Key.empty() && once.Journalling();
    int64_t from = 0;
    // What cannot be told waits: loaded now it might go in twice.
    if (!OpenDatabases(run, files, log, from)) {
        LogRefusal();
        return -1;
    }
    if (!run.AnyActive())
        return run.AllHold() ? 1 : -1;
    TakeItems(run, files, from, total);
    // A file that grew by no whole report holds nothing more to load.
    if (run.Items.empty()) {
        for (DatabaseRun& d : run.Databases)
            if (d.State == DatabaseState::Active)
                d.State = DatabaseState::Holds;
        return run.AllHold() ? 1 : -1;
    }
    if (!FindTargets(run))
        return -1;
    if (log && !PrepareLedgers(run, files)) {
        LogRefusal();
        return -1;
    }
    CopyAll(run);
    if (!EndCopies(run))
        return -1;
    std::vector<const DatabaseRun*> committed;
    if (!CommitAll(run, files, committed))
        return -1;
    const bool allHold = run.AllHold();
    ShowDelivered(run, committed, allHold);
    // Files now in every database go soon; until then the pending marks
    // tell what the server committed. Files still missing somewhere keep
    // their marks on disk now.
    if (log)
        once.Committed(allHold);
    if (!allHold)
        return -1;
    refusalLogged.clear();
    return 1;
}

bool ReportLoader::OpenDatabases(FileRun& run, const std::vector<const ParsedReportFile*>& files, bool log,
                                 int64_t& from)
{
    auto now = std::chrono::steady_clock::now();
    if (reconnectFailed == std::chrono::steady_clock::time_point{} || now - reconnectFailed >= ReconnectPause)
        reconnectFailed = connections.ReconnectLost() > 0 ? now : std::chrono::steady_clock::time_point{};
    run.Databases.resize(connections.Managers.size());
    // A group holds only files the journal knows nothing of.
    const ParsedReportFile& first = *files.front();
    const bool alone = log && files.size() == 1;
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
        std::string why;
        switch (once.Before(d.Manager, d.Id, alone ? first.Key : std::string(), alone ? first.Length : 0,
                            log && d.State == DatabaseState::Active, d.From, why)) {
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
    // The reports beyond what each database holds of a grown file: those
    // beyond the least go now, into the databases that hold that much; the
    // others take theirs with a later turn.
    from = -1;
    for (const DatabaseRun& d : run.Databases)
        if (d.State == DatabaseState::Active && (from < 0 || d.From < from))
            from = d.From;
    for (DatabaseRun& d : run.Databases)
        if (d.State == DatabaseState::Active && d.From > from)
            d.State = DatabaseState::Failed;
    from = std::max<int64_t>(from, 0);
    return refusal.empty();
}

void ReportLoader::TakeItems(FileRun& run, const std::vector<const ParsedReportFile*>& files, int64_t from,
                             size_t total)
{
    run.Items.reserve(total);
    for (const ParsedReportFile* f : files) {
        const int n = f->Entries->GetCount();
        const int x = f->Extras->GetCount();
        for (int i = 0; i < n; ++i)
            if (!f->Ends || (*f->Ends)[static_cast<size_t>(i)] > from)
                run.Items.push_back({&f->Entries->ElementAt(i), i < x ? &f->Extras->ElementAt(i) : &NoExtra});
    }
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
}

bool ReportLoader::FindTargets(FileRun& run)
{
    std::vector<int> numbers;
    for (const FileRun::Batch& b : run.Batches)
        if (numbers.empty() || numbers.back() != run.Items[b.Begin].Entry->ObjectId)
            numbers.push_back(run.Items[b.Begin].Entry->ObjectId);
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    for (auto& [number, found] : connections.EnsureObjectTables(numbers)) {
        // An object no database holds or could be given: nothing of the run goes.
        if (found.GetCount() == 0)
            return false;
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
    return true;
}

bool ReportLoader::PrepareLedgers(FileRun& run, const std::vector<const ParsedReportFile*>& files)
{
    // A ledger only where rows of the run go: a database that holds none of
    // its objects (or lacks the configured schema) needs none.
    std::vector<std::pair<std::string, int64_t>> lengths;
    for (const ParsedReportFile* f : files)
        lengths.emplace_back(f->Key, f->Length);
    for (DatabaseRun& d : run.Databases) {
        if (d.State != DatabaseState::Active || d.Targets.empty())
            continue;
        std::string why;
        if (!once.Prepare(d.Manager, d.Id, lengths, d.Ledger, why)) {
            d.State = DatabaseState::Failed;
            if (PQstatus(d.Manager->Connection.Conn) == CONNECTION_OK && refusal.empty())
                refusal = "реестр загруженных файлов в базе данных " + d.Id + " недоступен: " + why;
        }
    }
    return refusal.empty();
}

void ReportLoader::CopyAll(FileRun& run)
{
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
        return;
    }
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

bool ReportLoader::EndCopies(FileRun& run)
{
    for (DatabaseRun& d : run.Databases)
        if (!d.Ledger.Refused.empty()) {
            // Looked at again, before anything is loaded, with the next file.
            once.LedgerRefused(d.Manager);
            reporter.WriteLog("Реестр загруженных файлов в базе данных " + d.Id + " не принят: " +
                              d.Ledger.Refused + ".");
        }
    for (DatabaseRun& d : run.Databases)
        if (!d.Refused.empty() && refusal.empty())
            refusal = "база данных " + d.Id + " его не приняла: " + d.Refused;
    if (!run.Stopped && run.AnyActive())
        return true;
    AbandonActive(run);
    return false;
}

void ReportLoader::AbandonActive(FileRun& run)
{
    for (DatabaseRun& d : run.Databases)
        if (d.State == DatabaseState::Active) {
            Abandon(d.Manager, d.InTransaction);
            d.Added.clear();
            d.State = DatabaseState::Failed;
        }
}

bool ReportLoader::CommitAll(FileRun& run, const std::vector<const ParsedReportFile*>& files,
                             std::vector<const DatabaseRun*>& committed)
{
    std::vector<ExactlyOnce::Committing> parts;
    for (DatabaseRun& d : run.Databases) {
        if (d.State != DatabaseState::Active)
            continue;
        if (!d.InTransaction) {
            d.State = DatabaseState::Holds;  // none of the run's objects is there
            continue;
        }
        parts.push_back({d.Id, &d.Ledger, [this, &d, &committed] { return CommitDatabase(d, committed); }});
    }
    std::vector<std::pair<std::string, std::string>> paths;
    for (const ParsedReportFile* f : files)
        paths.emplace_back(f->Key, f->Path);
    if (once.CommitAll(parts, paths))
        return true;
    reporter.WriteLog("Файл загружается позже: " + once.Trouble() + ".");
    AbandonActive(run);
    return false;
}

bool ReportLoader::CommitDatabase(DatabaseRun& d, std::vector<const DatabaseRun*>& committed)
{
    d.InTransaction = false;
    if (!Exec(d.Manager, "COMMIT", PGRES_COMMAND_OK, 1)) {
        d.Added.clear();
        d.State = DatabaseState::Failed;
        if (refusal.empty())
            refusal = "база данных " + d.Id + " его не приняла: " + ServerRefusal(d.Manager->Connection);
        return false;
    }
    committed.push_back(&d);
    for (auto [index, count] : d.Added) {
        DBObject o = d.Manager->Objects.GetAt(index);
        o.LastIndex += count;
        d.Manager->Objects.SetAt(o, index);
    }
    d.State = DatabaseState::Holds;
    return true;
}

void ReportLoader::ShowDelivered(const FileRun& run, const std::vector<const DatabaseRun*>& committed, bool allHold)
{
    // What is stored now is shown, batch by batch, each database's lines
    // in their order; the count once the files are in every database.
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
}

bool ReportLoader::LoadDatabase(FileRun& run, DatabaseRun& d)
{
    // The transaction begins with the first batch that goes here, with the
    // run's ledger rows (ExactlyOnce).
    auto begin = [this, &d] {
        if (d.InTransaction)
            return true;
        const bool ok = once.Begin(d.Manager, d.Ledger);
        d.InTransaction = PQtransactionStatus(d.Manager->Connection.Conn) != PQTRANS_IDLE;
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
