#include "loader/core/ReportLoader.h"

#include "access/StringHelpers.h"
#include "access/TableOwnerRole.h"
#include "loader/core/CDBConnectionSet.h"
#include "loader/core/CopyStream.h"
#include "loader/core/LoadJournal.h"
#include "loader/core/LoadLedger.h"
#include "platform/DebugPrint.h"
#include "platform/InboxFile.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <map>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {
constexpr int MaxBatch = 1024;
constexpr int PutCopyDataCalls = 101;
// Ledger rows of files that are done, removed with one file's transaction.
constexpr size_t RemovedRowsPerFile = 64;

enum class DatabaseState {
    Active,  // takes this file's rows
    Holds,   // holds the file already (journal) or committed it now
    Failed,  // did not take it this time; rolled back
};

// One database, for one file.
struct DatabaseRun {
    PGREDBManager* Manager = nullptr;
    std::string Id;
    DatabaseState State = DatabaseState::Active;
    bool InTransaction = false;
    // The file's ledger row (token 0: none, nothing is journalled) and the
    // rows of done files that go with it.
    LedgerRow Row;
    std::vector<LedgerRow> Done;
    std::string BeginSql = "BEGIN";
    ServerTextKind Text = ServerTextKind::Unicode;
    std::map<int, int> Added;  // rows of this file per object index, not yet committed
    bool TextReplacedLogged = false;
};
}

// One object in one database, for one file.
struct LoadTarget {
    PGREDBManager* Manager = nullptr;
    int ObjectIndex = -1;
    size_t Database = 0;  // into DatabaseRuns
    DBObject Object;  // as listed when the file began: LastIndex is the committed one
    DataRowFields Fields;
};

struct ReportLoader::FileRun {
    std::vector<DatabaseRun> Databases;
    std::map<int, std::vector<LoadTarget>> Targets;  // by object number
    std::vector<int> Delivered;                      // entries of each flushed batch
    CopyStream Stream;

    bool AnyActive() const
    {
        for (const DatabaseRun& d : Databases)
            if (d.State == DatabaseState::Active)
                return true;
        return false;
    }
    // Every database holds the file (and there is at least one).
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
    std::string name = path.substr(path.find_last_of('/') + 1);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    EVP_DigestUpdate(ctx, name.data(), name.size() + 1);  // with its terminator
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        EVP_DigestUpdate(ctx, buf, static_cast<size_t>(n > 0 ? n : 0));
    close(fd);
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
    : connections(connections), reporter(reporter), stopRequest(stopRequest)
{
}

ReportLoader::~ReportLoader()
{
    if (journal && journalDirty)
        journal->Save();
}

void ReportLoader::SetTimeFilter(const TimeFilterSettings& settings)
{
    filter = settings;
}

void ReportLoader::SetJournalFolder(const std::string& folder)
{
    if (journal && journalDirty)
        journal->Save();
    journalDirty = false;
    if (folder.empty())
        journal.reset();
    else
        journal = std::make_unique<LoadJournal>(folder);
}

namespace {
bool Exec(PGREDBManager* m, const std::string& sql, int expected, int report)
{
    return m->Connection.Exec(sql, expected, 1, report);
}

bool Begin(DatabaseRun& d);
void Abandon(DatabaseRun& d);
}

int ReportLoader::LoadParsedReports(const DBList<DBEntry>& entries, const DBList<DBEntryExtra>& extras,
                                    const std::string& fileKey)
{
    batchEntries.RemoveAll();
    batchExtras.RemoveAll();
    const int n = entries.GetCount();
    if (n == 0)
        return 1;
    setAside = false;
    LoadJournal* log = fileKey.empty() ? nullptr : journal.get();

    FileRun run;
    auto now = std::chrono::steady_clock::now();
    if (reconnectFailed == std::chrono::steady_clock::time_point{} || now - reconnectFailed >= ReconnectPause)
        reconnectFailed = connections.ReconnectLost() > 0 ? now : std::chrono::steady_clock::time_point{};
    const std::string schema = connections.GetTableDefaults().GetSchema();
    bool journalChanged = false;
    // Why the file cannot be loaded safely: it is set aside.
    std::string unsafe;
    for (size_t i = 0; i < connections.Managers.size(); ++i) {
        DatabaseRun d;
        d.Manager = connections.Managers[i].get();
        d.Id = connections.DatabaseId(static_cast<int>(i));
        PGREConnection& c = d.Manager->Connection;
        if (PQstatus(c.Conn) != CONNECTION_OK) {
            d.State = DatabaseState::Failed;
        } else if (const char* enc = PQparameterStatus(c.Conn, "server_encoding")) {
            d.Text = ServerTextKindOf(enc);
        }
        LoadJournal::Mark mark = log ? log->Get(fileKey, d.Id) : LoadJournal::Mark{};
        if (mark.St == LoadJournal::State::Committed) {
            d.State = DatabaseState::Holds;
        } else if (mark.St == LoadJournal::State::Pending && d.State == DatabaseState::Active) {
            // The answer to a COMMIT was lost: the file's ledger row tells.
            std::string why = "its journal mark is of an older kind";
            LedgerAnswer answer = mark.Token == 0 ? LedgerAnswer::Unknown
                                                  : AskLedger(c, schema, {fileKey, mark.Token}, why);
            if (answer == LedgerAnswer::Unknown && PQstatus(c.Conn) != CONNECTION_OK)
                answer = LedgerAnswer::Busy;  // asked again once connected
            if (answer == LedgerAnswer::Holds) {
                d.State = DatabaseState::Holds;
                log->Set(fileKey, d.Id, {LoadJournal::State::Committed, mark.Token});
                journalChanged = true;
            } else if (answer == LedgerAnswer::Missing) {
                log->Set(fileKey, d.Id, {});
                journalChanged = true;
            } else {
                d.State = DatabaseState::Failed;
                if (answer == LedgerAnswer::Unknown && unsafe.empty())
                    unsafe = "whether the database " + d.Id + " holds it cannot be told: " + why;
            }
        }
        if (d.State == DatabaseState::Active && log) {
            std::string why;
            if (LedgerReady(d.Manager, schema, why)) {
                d.Row = {fileKey, NewLedgerToken()};
                d.Done = log->DoneRows(d.Id, RemovedRowsPerFile);
                std::string remove = LedgerRemoveSql(schema, d.Done);
                d.BeginSql += (remove.empty() ? "" : "; " + remove) + "; " + LedgerWriteSql(schema, d.Row);
            } else {
                d.State = DatabaseState::Failed;
                if (PQstatus(c.Conn) == CONNECTION_OK && unsafe.empty())
                    unsafe = "the ledger of loaded files in the database " + d.Id + " cannot be used: " + why;
            }
        }
        run.Databases.push_back(std::move(d));
    }
    if (journalChanged) {
        log->Save();
        journalDirty = false;
    }
    if (!unsafe.empty()) {
        setAside = true;
        reporter.WriteLog("The file is moved to the bad-files folder, neither loaded nor deleted: " + unsafe + ".");
        return -1;
    }

    if (!run.AnyActive())
        return run.AllHold() ? 1 : -1;

    std::vector<int> numbers;
    for (int i = 0; i < n; ++i)
        numbers.push_back(entries.GetAt(i).ObjectId);
    for (auto& [number, found] : connections.EnsureObjectTables(numbers)) {
        std::vector<LoadTarget>& targets = run.Targets[number];
        for (int k = 0; k < found.GetCount(); ++k) {
            DBTarget t = found.GetAt(k);
            LoadTarget lt;
            lt.Manager = t.Manager;
            lt.ObjectIndex = t.Index;
            for (size_t d = 0; d < run.Databases.size(); ++d)
                if (run.Databases[d].Manager == t.Manager)
                    lt.Database = d;
            lt.Object = t.Manager->Objects.GetAt(t.Index);
            lt.Fields = SelectDataFields(lt.Object.GetDataColumns(), run.Databases[lt.Database].Text);
            targets.push_back(std::move(lt));
        }
    }

    bool ok = true;
    bool stopped = false;
    for (int i = 0; ok && i < n; ++i) {
        DBEntryExtra extra = i < extras.GetCount() ? extras.GetAt(i) : DBEntryExtra{};
        ok = AddToBatch(run, entries.GetAt(i), extra, i == n - 1);
        if (ok && i < n - 1 && stopRequest.IsSet()) {
            stopped = true;
            break;
        }
    }
    batchEntries.RemoveAll();
    batchExtras.RemoveAll();
    if (stopped || !ok) {
        for (DatabaseRun& d : run.Databases)
            if (d.State == DatabaseState::Active)
                Abandon(d);
        return -1;
    }

    // Commit: each pending commit is journalled first, with its ledger token.
    bool anyPending = false;
    for (DatabaseRun& d : run.Databases)
        if (d.State == DatabaseState::Active && d.InTransaction && d.Row.Token != 0) {
            log->Set(fileKey, d.Id, {LoadJournal::State::Pending, d.Row.Token});
            anyPending = true;
        }
    if (anyPending && !log->Save()) {
        journalDirty = true;
        reporter.WriteLog("The load journal " + log->Path() + " could not be written; the file is loaded later.");
        for (DatabaseRun& d : run.Databases)
            if (d.State == DatabaseState::Active) {
                Abandon(d);
                log->Set(fileKey, d.Id, {});
            }
        return -1;
    }
    if (anyPending)
        journalDirty = false;
    for (DatabaseRun& d : run.Databases) {
        if (d.State != DatabaseState::Active)
            continue;
        if (!d.InTransaction) {
            d.State = DatabaseState::Holds;  // none of the file's objects is there
            continue;
        }
        d.InTransaction = false;
        if (!Exec(d.Manager, "COMMIT", PGRES_COMMAND_OK, 1)) {
            d.Added.clear();
            d.State = DatabaseState::Failed;
            continue;
        }
        for (auto [index, count] : d.Added) {
            DBObject o = d.Manager->Objects.GetAt(index);
            o.LastIndex += count;
            d.Manager->Objects.SetAt(o, index);
        }
        d.State = DatabaseState::Holds;
        if (d.Row.Token == 0)
            continue;
        for (const LedgerRow& gone : d.Done) {
            LoadJournal::Mark m = log->Get(gone.FileKey, d.Id);
            if (m.St == LoadJournal::State::Done && m.Token == gone.Token)
                log->Set(gone.FileKey, d.Id, {});
        }
        log->Set(fileKey, d.Id, {LoadJournal::State::Committed, d.Row.Token});
    }
    // A file now in every database goes soon; until then the pending marks
    // tell what the server committed. One still missing somewhere keeps its
    // marks on disk now.
    if (!run.AllHold()) {
        if (log && log->Save())
            journalDirty = false;
        return -1;
    }
    journalDirty = journalDirty || anyPending;
    for (int count : run.Delivered)
        reporter.AddDelivered(count);
    return 1;
}

void ReportLoader::FileDone(const std::string& fileKey)
{
    if (!journal || fileKey.empty())
        return;
    journal->MarkDone(fileKey);
    journalDirty = true;
}

bool ReportLoader::LedgerReady(PGREDBManager* manager, const std::string& schema, std::string& why)
{
    PGconn* conn = manager->Connection.Conn;
    LedgerUse use{conn, PQbackendPID(conn), schema};
    auto it = ledgerReady.find(manager);
    if (it != ledgerReady.end() && it->second == use)
        return true;
    if (!EnsureLedger(manager->Connection, schema, why))
        return false;
    ledgerReady[manager] = use;
    return true;
}

bool ReportLoader::AddToBatch(FileRun& run, const DBEntry& entry, const DBEntryExtra& extra, bool last)
{
    if (batchEntries.GetCount() > 0 && batchEntries.GetAt(0).ObjectId != entry.ObjectId && !FlushBatch(run))
        return false;
    batchEntries.Add(entry);
    batchExtras.Add(extra);
    if (last || batchEntries.GetCount() >= MaxBatch)
        return FlushBatch(run);
    return true;
}

bool ReportLoader::FlushBatch(FileRun& run)
{
    const int count = batchEntries.GetCount();
    if (count == 0)
        return false;
    std::vector<LoadTarget>& targets = run.Targets[batchEntries.GetAt(0).ObjectId];
    bool ok = !targets.empty();
    for (LoadTarget& t : targets) {
        DatabaseRun& d = run.Databases[t.Database];
        if (d.State != DatabaseState::Active)
            continue;
        if (Begin(d) && CopyDataRows(run, t) && CopyExtraRows(run, t))
            d.Added[t.ObjectIndex] += count;
        else
            Abandon(d);
    }
    batchEntries.RemoveAll();
    batchExtras.RemoveAll();
    run.Delivered.push_back(count);
    return ok && run.AnyActive();
}

namespace {
bool Begin(DatabaseRun& d)
{
    if (d.InTransaction)
        return true;
    bool ok = Exec(d.Manager, d.BeginSql, PGRES_COMMAND_OK, 1);
    d.InTransaction = PQtransactionStatus(d.Manager->Connection.Conn) != PQTRANS_IDLE;
    return ok;
}

// Rolls back what the database took of this file; it takes no more of it.
void Abandon(DatabaseRun& d)
{
    if (d.InTransaction)
        Exec(d.Manager, "ROLLBACK", PGRES_COMMAND_OK, 0);
    d.InTransaction = false;
    d.Added.clear();
    d.State = DatabaseState::Failed;
}

std::string DeliveredText(const DBEntry& first, const DBEntry& last)
{
    if (first.ObjectId == -1)
        return FormatString("Сообщения доставлено (%s)...", FormatDateTime(last.Date).c_str());
    return FormatString("(Объект=%04i) Сообщения доставлены (%s)...", first.ObjectId,
                        FormatDateTime(last.Date).c_str());
}
}

bool ReportLoader::CopyDataRows(FileRun& run, LoadTarget& t)
{
    return CopyRows(run, t, t.Object.GetQuotedDataTableName(), [&](int base) {
        DatabaseRun& d = run.Databases[t.Database];
        const OleDateTime now = OleDateTime::Now();
        bool replaced = false;
        for (int i = 0; i < batchEntries.GetCount(); ++i) {
            DBEntry e = batchEntries.GetAt(i);
            if (!IsHeldBack(filter, e.Date, now))
                WriteDataRow(run.Stream, base + 1 + i, e, t.Fields, &replaced);
        }
        if (replaced && !d.TextReplacedLogged) {
            d.TextReplacedLogged = true;
            reporter.WriteLog(FormatString("(Объект=%04i) RFID: a character the database %s cannot store was "
                                           "replaced by '?'.",
                                           t.Object.Number, d.Id.c_str()));
        }
        return "COPY " + t.Object.GetQuotedDataTableName() + " (" + t.Fields.Columns + ") FROM STDIN WITH BINARY";
    });
}

bool ReportLoader::CopyExtraRows(FileRun& run, LoadTarget& t)
{
    return CopyRows(run, t, t.Object.GetQuotedExtraTableName(), [&](int base) {
        int rows = 0;
        for (int i = 0; i < batchExtras.GetCount(); ++i) {
            DBEntryExtra x = batchExtras.GetAt(i);
            if (x.Valid) {
                WriteExtraRow(run.Stream, base + 1 + i, x);
                ++rows;
            }
        }
        if (rows == 0)
            return std::string();
        return "COPY " + t.Object.GetQuotedExtraTableName() + " (" + ExtraColumns() + ") FROM STDIN WITH BINARY";
    });
}

bool ReportLoader::CopyRows(FileRun& run, LoadTarget& t, const std::string& table,
                            const std::function<std::string(int base)>& writeRows)
{
    std::string statement;
    try {
        run.Stream.Clear();
        run.Stream.WriteHeader();
        statement = writeRows(t.Object.LastIndex + run.Databases[t.Database].Added[t.ObjectIndex]);
        run.Stream.WriteTrailer();
    } catch (...) {
        reporter.ShowMessage("Произошла ошибка при работе программы!");
        return false;
    }
    if (statement.empty())
        return true;
    bool sent;
    {
        TableOwnerRole owner(t.Manager->Connection, table);
        sent = owner.Ok() && SendCopy(t, statement, run.Stream.Data());
    }
    if (!sent)
        return false;
    reporter.ShowMessage(DeliveredText(batchEntries.GetAt(0), batchEntries.GetAt(batchEntries.GetCount() - 1)));
    return true;
}

bool ReportLoader::SendCopy(LoadTarget& t, const std::string& statement, const std::string& stream)
{
    PGREConnection& c = t.Manager->Connection;
    if (!c.Exec(statement, PGRES_COPY_IN, 1, 1))
        return false;
    bool ok = PutCopyDataWithRetry(t, stream);
    if (!ok) {
        // Leave the copy state, so that the rollback can run.
        PQputCopyEnd(c.Conn, "the data could not be sent");
    } else if (PQputCopyEnd(c.Conn, nullptr) == -1) {
        c.ReportError("PQputCopyEnd");
        c.ClearResult();
        ok = false;
    }
    while (PGresult* r = PQgetResult(c.Conn)) {
        if (PQresultStatus(r) != PGRES_COMMAND_OK && ok) {
            c.ReportError(statement);
            ok = false;
        }
        PQclear(r);
    }
    return ok;
}

bool ReportLoader::PutCopyDataWithRetry(LoadTarget& t, const std::string& stream)
{
    PGREConnection& c = t.Manager->Connection;
    for (int call = 1; call <= PutCopyDataCalls; ++call) {
        int r = PQputCopyData(c.Conn, stream.data(), static_cast<int>(stream.size()));
        if (r > 0)
            return true;
        if (r < 0) {
            c.ReportError("PQputCopyData");
            c.ClearResult();
            // A lost connection does not come back by trying again.
            if (PQstatus(c.Conn) != CONNECTION_OK)
                return false;
        }
        if (call < PutCopyDataCalls)
            std::this_thread::sleep_for(RetryPause);
    }
    reporter.ShowMessage("Заблокоривано более 100 попыток!");
    return false;
}
