#include "loader/core/ExactlyOnce.h"

#include "loader/core/CDBConnectionSet.h"
#include "loader/core/OnEach.h"
#include "platform/DebugPrint.h"
#include "platform/ErrorText.h"
#include "platform/InboxFile.h"

#include <libpq-fe.h>

#include <algorithm>
#include <tuple>

namespace {
using State = LoadJournal::State;
// Ledger rows of removed files removed with each file's transaction.
constexpr size_t RemovedRowsPerFile = 64;
}

LoadJournal::Mark AfterLedgers(const LoadJournal::Mark& mark, const LedgerHit* hit, bool markLedgerRead)
{
    if (hit) {
        const bool same = mark.Ledger == hit->Place && mark.Token == hit->Token;
        // Another row than the pending load's: that load may still be open
        // on the server, and only its own ledger can wait for it.
        if (mark.St == State::Pending)
            return same ? LoadJournal::Mark{State::Committed, mark.Token, mark.Ledger, mark.Length, mark.Digest}
                        : mark;
        if (same && (mark.St == State::Done || mark.St == State::Committed))
            return mark;
        return {State::Committed, hit->Token, hit->Place, hit->Length, hit->Digest};
    }
    if (mark.St == State::Committed && markLedgerRead)
        return {};
    return mark;
}

LoadJournal::Mark AfterAsk(const LoadJournal::Mark& mark, LedgerAnswer answer, const LedgerRow& held)
{
    if (mark.St != State::Pending)
        return mark;
    if (answer == LedgerAnswer::Holds)
        return {State::Committed, mark.Token, mark.Ledger, mark.Length, mark.Digest};
    if (answer != LedgerAnswer::Missing)
        return mark;
    // What an earlier load of the file left stays held.
    if (held.Token != 0)
        return {State::Committed, held.Token, mark.Ledger, held.Length, held.Digest};
    return {};
}

LoadJournal::Mark AfterGone(const LoadJournal::Mark& mark)
{
    if (mark.St != State::Committed)
        return mark;
    return {State::Done, mark.Token, mark.Ledger, mark.Length, mark.Digest};
}

DoneStep AfterDone(const LoadJournal::Mark& mark, const LedgerPlace& own)
{
    if (mark.St != State::Done)
        return DoneStep::Keeps;
    return !own.Empty() && mark.Ledger == own ? DoneStep::RemovesRow : DoneStep::Goes;
}

Holding HoldingOf(const LoadJournal::Mark& mark, int64_t length, const PrefixDigests* digests, int64_t& from)
{
    from = 0;
    if (mark.St == State::Pending)
        return Holding::Asks;
    // A done file was removed: under its key again, it is a new copy.
    if (mark.St == State::None || mark.St == State::Done)
        return Holding::LoadsFrom;
    // Held without a digest (by an older program): its identity alone tells.
    if (!mark.Digest.empty()) {
        if (mark.Length > length)
            return Holding::Rewritten;
        const auto read = digests ? digests->find(mark.Length) : PrefixDigests::const_iterator{};
        if (!digests || read == digests->end())
            return Holding::Unchecked;
        if (read->second != mark.Digest)
            return Holding::Rewritten;
    }
    if (mark.Length >= length)
        return Holding::Holds;
    from = mark.Length;
    return Holding::LoadsFrom;
}

ExactlyOnce::ExactlyOnce(CDBConnectionSet& connections, std::function<void(const std::string&)> log)
    : connections(connections), log(std::move(log))
{
}

ExactlyOnce::~ExactlyOnce()
{
    if (journal && dirty)
        Save();
}

bool ExactlyOnce::Save()
{
    if (journal->Save()) {
        trouble.clear();
        return true;
    }
    trouble = "не удалось записать журнал загрузки " + journal->Path() + " (" + ErrorText(journal->SaveError())
        + ")";
    return false;
}

bool ExactlyOnce::Retry()
{
    if (trouble.empty() || !journal)
        return true;
    if (!Save())
        return false;
    dirty = false;
    return true;
}

void ExactlyOnce::SetFolder(const std::string& folder)
{
    if (journal && dirty)
        Save();
    dirty = false;
    trouble.clear();
    if (folder.empty()) {
        journal.reset();
        return;
    }
    journal = std::make_unique<LoadJournal>(folder);
    if (!journal->Damaged().empty())
        log(journal->Damaged() + ".");
}


bool ExactlyOnce::Journalled(const std::string& fileKey) const
{
    if (!journal)
        return false;
    for (size_t i = 0; i < connections.Managers.size(); ++i)
        if (journal->Get(fileKey, connections.DatabaseId(static_cast<int>(i))).St != LoadJournal::State::None)
            return true;
    return false;
}

void ExactlyOnce::AskLedgers(const std::vector<std::string>& keys)
{
    unasked.clear();
    if (!journal || keys.empty())
        return;
    struct Asked {
        bool Connected = false;
        LedgersAnswer Answer = LedgersAnswer::Unknown;
        std::map<std::string, LedgerHit> Found;
        std::vector<LedgerPlace> Read;
        std::string Why;
    };
    const size_t n = connections.Managers.size();
    std::vector<Asked> asked(n);
    const std::string& schema = connections.GetTableDefaults().GetSchema();
    auto ask = [&](size_t i) {
        PGREConnection& c = connections.Managers[i]->Connection;
        if (PQstatus(c.Conn) != CONNECTION_OK)
            return;
        Asked& a = asked[i];
        a.Answer = FindInLedgers(c, schema, keys, a.Found, a.Read, a.Why);
        a.Connected = PQstatus(c.Conn) == CONNECTION_OK;
    };
    OnEach(n, ask);
    bool changed = false;
    for (size_t i = 0; i < n; ++i) {
        Asked& a = asked[i];
        if (a.Answer != LedgersAnswer::Asked) {
            if (a.Connected)
                unasked[connections.Managers[i].get()] = a.Why;
            continue;
        }
        const std::string id = connections.DatabaseId(static_cast<int>(i));
        for (const std::string& key : keys) {
            const LoadJournal::Mark mark = journal->Get(key, id);
            auto hit = a.Found.find(key);
            const LoadJournal::Mark now =
                AfterLedgers(mark, hit == a.Found.end() ? nullptr : &hit->second,
                             std::find(a.Read.begin(), a.Read.end(), mark.Ledger) != a.Read.end());
            if (!(now == mark)) {
                journal->Set(key, id, now);
                changed = true;
            }
        }
    }
    if (changed)
        dirty = !Save();
}

bool ExactlyOnce::Loaded(const std::string& fileKey)
{
    if (!journal || fileKey.empty() || connections.Managers.empty())
        return false;
    AskLedgers({fileKey});
    for (size_t i = 0; i < connections.Managers.size(); ++i)
        if (journal->Get(fileKey, connections.DatabaseId(static_cast<int>(i))).St != LoadJournal::State::Committed)
            return false;
    return true;
}

ExactlyOnce::Decision ExactlyOnce::Before(PGREDBManager* m, const std::string& id, const std::string& key,
                                          int64_t length, const PrefixDigests* digests, bool active)
{
    Decision d;
    if (!journal || key.empty())
        return d;
    const LoadJournal::Mark mark = journal->Get(key, id);
    Holding holding = HoldingOf(mark, length, digests, d.From);
    if (holding == Holding::Holds) {
        d.Does = Hold::Holds;
        return d;
    }
    if (!active)
        return d;
    if (auto unknown = unasked.find(m); unknown != unasked.end()) {
        d.Does = Hold::Waits;
        d.Why = "нельзя узнать, есть ли он в базе данных " + id + ": " + unknown->second;
        return d;
    }
    if (holding == Holding::Asks) {
        // The answer to a COMMIT was lost: the file's ledger row tells.
        std::string asked;
        LedgerRow held;
        const LedgerAnswer answer = AskMark(m->Connection, key, mark, held, asked);
        const LoadJournal::Mark now = AfterAsk(mark, answer, held);
        if (!(now == mark)) {
            journal->Set(key, id, now);
            dirty = !Save();
        }
        if (answer == LedgerAnswer::Busy || answer == LedgerAnswer::Unknown) {
            d.Does = Hold::Waits;
            d.Why = "нельзя узнать, есть ли он в базе данных " + id + ": " + asked;
            return d;
        }
        holding = HoldingOf(now, length, digests, d.From);
    }
    switch (holding) {
    case Holding::Holds:
        d.Does = Hold::Holds;
        break;
    case Holding::Rewritten:
        d.Rewritten = true;
        break;
    case Holding::Unchecked:
        // The ledger told of more than the journal knew when the file was
        // read: the next read checks those bytes too.
        d.Does = Hold::Waits;
        d.Why = "его начало сверяется с загруженным в базу данных " + id + " при следующем чтении";
        break;
    case Holding::LoadsFrom:
    case Holding::Asks:
        break;
    }
    return d;
}

std::vector<int64_t> ExactlyOnce::Lengths(const std::string& fileKey) const
{
    std::vector<int64_t> lengths;
    if (!journal)
        return lengths;
    for (size_t i = 0; i < connections.Managers.size(); ++i) {
        const LoadJournal::Mark mark = journal->Get(fileKey, connections.DatabaseId(static_cast<int>(i)));
        if (mark.St == State::Committed && !mark.Digest.empty())
            lengths.push_back(mark.Length);
    }
    return lengths;
}

bool ExactlyOnce::Prepare(PGREDBManager* manager, const std::string& id, const std::vector<LedgerRow>& files,
                          LedgerLoad& load, std::string& why)
{
    if (!LedgerReady(manager, load.Ledger, why))
        return false;
    for (const LedgerRow& f : files)
        load.Rows.push_back({f.FileKey, NewLedgerToken(), f.Length, f.Digest});
    load.Done = journal->DoneRows(id, load.Ledger, RemovedRowsPerFile * files.size());
    if (SweepDue(manager))
        load.Sweep = LedgerSweepSql(load.Ledger, scope, arrivals);
    return true;
}

ExactlyOnce::Session ExactlyOnce::SessionOf(PGREDBManager* manager)
{
    return {manager->Connection.Conn, PQbackendPID(manager->Connection.Conn)};
}

bool ExactlyOnce::SweepDue(PGREDBManager* manager) const
{
    auto it = swept.find(manager);
    return arrivalsKnown && (it == swept.end() || !(it->second == SessionOf(manager)));
}

bool ExactlyOnce::CommitAll(const std::vector<Committing>& parts,
                            const std::vector<std::pair<std::string, std::string>>& paths, bool othersHold)
{
    // Each pending commit is journalled first, with its ledger tokens; what
    // the marks were before comes back when that cannot be written.
    std::vector<std::tuple<std::string, std::string, LoadJournal::Mark>> before;
    for (const Committing& p : parts)
        for (const LedgerRow& row : p.Load->Rows) {
            before.emplace_back(row.FileKey, p.Id, journal->Get(row.FileKey, p.Id));
            journal->Set(row.FileKey, p.Id, {State::Pending, row.Token, p.Load->Ledger, row.Length, row.Digest});
        }
    const bool pending = !before.empty();
    if (pending) {
        for (const auto& [key, path] : paths)
            journal->SetFilePath(key, path);
        if (!SaveNow()) {
            for (const auto& [key, id, mark] : before)
                journal->Set(key, id, mark);
            return false;
        }
    }
    bool everywhere = othersHold;
    for (const Committing& p : parts) {
        // Unanswered, a pending mark stays: its ledger tells later.
        if (!p.Commit()) {
            everywhere = false;
            continue;
        }
        if (p.Load->Rows.empty())
            continue;
        if (!p.Load->Sweep.empty())
            swept[p.Manager] = SessionOf(p.Manager);
        for (const LedgerRow& gone : p.Load->Done) {
            const LoadJournal::Mark m = journal->Get(gone.FileKey, p.Id);
            if (m.St == State::Done && m.Token == gone.Token)
                journal->Set(gone.FileKey, p.Id, {});
        }
        for (const LedgerRow& row : p.Load->Rows)
            journal->Set(row.FileKey, p.Id, {State::Committed, row.Token, p.Load->Ledger, row.Length, row.Digest});
    }
    // Files now in every database go soon; until then the pending marks on
    // disk tell what the server committed. Files still missing somewhere
    // keep their marks on disk now.
    if (!journal)
        return true;
    if (!everywhere)
        SaveNow();
    else if (pending)
        dirty = true;
    return true;
}

bool ExactlyOnce::SaveNow()
{
    dirty = !Save();
    return !dirty;
}

void ExactlyOnce::FileDone(const std::string& fileKey)
{
    if (!journal || fileKey.empty())
        return;
    journal->MarkDone(fileKey);
    dirty = true;
}

bool ExactlyOnce::LedgerReady(PGREDBManager* manager, LedgerPlace& place, std::string& why)
{
    const Session session = SessionOf(manager);
    {
        std::lock_guard<std::mutex> lock(ledgerReadyLock);
        auto it = ledgerReady.find(manager);
        if (it != ledgerReady.end() && it->second.first == session) {
            place = it->second.second;
            return true;
        }
    }
    if (!EnsureLedger(manager->Connection, connections.GetTableDefaults().GetSchema(), place, why))
        return false;
    std::lock_guard<std::mutex> lock(ledgerReadyLock);
    ledgerReady[manager] = {session, place};
    return true;
}

void ExactlyOnce::LedgerRefused(PGREDBManager* manager)
{
    std::lock_guard<std::mutex> lock(ledgerReadyLock);
    ledgerReady.erase(manager);
}

LedgerAnswer ExactlyOnce::AskMark(PGREConnection& c, const std::string& fileKey, const LoadJournal::Mark& mark,
                                   LedgerRow& held, std::string& why) const
{
    LedgerAnswer answer = AskLedger(c, mark.Ledger, {fileKey, mark.Token, mark.Length}, held, why);
    if (answer == LedgerAnswer::Unknown && PQstatus(c.Conn) != CONNECTION_OK)
        answer = LedgerAnswer::Busy;  // asked again once connected
    return answer;
}

void ExactlyOnce::SetArrivals(const std::string& inboxScope, std::vector<std::string> keys)
{
    std::sort(keys.begin(), keys.end());
    scope = inboxScope;
    arrivals = std::move(keys);
    arrivalsKnown = !scope.empty();
}

bool ExactlyOnce::Gone(const std::string& key) const
{
    if (arrivalsKnown && key.starts_with(scope))
        return !std::binary_search(arrivals.begin(), arrivals.end(), key);
    const std::string path = journal->FilePath(key);
    return !path.empty() && InboxFileGone(path);
}

void ExactlyOnce::LeftInbox()
{
    // An arrival that left its name otherwise than by our removal (renamed
    // or linked elsewhere, taken away by a writer) is held under any other
    // name while the inbox has it; once a listing of the inbox lacks it,
    // its committed marks are done.
    if (!arrivalsKnown)
        return;
    for (const std::string& key : journal->Keys()) {
        if (!key.starts_with(scope) || !Gone(key))
            continue;
        for (size_t i = 0; i < connections.Managers.size(); ++i) {
            const std::string id = connections.DatabaseId(static_cast<int>(i));
            const LoadJournal::Mark mark = journal->Get(key, id);
            const LoadJournal::Mark now = AfterGone(mark);
            if (!(now == mark)) {
                journal->Set(key, id, now);
                dirty = true;
            }
        }
    }
}

struct ExactlyOnce::Due {
    PGREDBManager* Manager = nullptr;
    Session Connection;
    std::string Id;
    // The first tidy of this connection.
    bool Fresh = false;
    bool Finished = true;
    // Its done marks, whether its ledger is swept, the ledger of its own and
    // the rows to remove from it; whether the server was reached and the
    // rows removed.
    std::vector<std::pair<std::string, LoadJournal::Mark>> Done;
    bool Sweep = false;
    LedgerPlace Own;
    std::vector<LedgerRow> Rows;
    bool Reached = false, Removed = false;
};

void ExactlyOnce::Tidy(bool loads)
{
    if (!journal)
        return;
    LeftInbox();
    std::vector<Due> due;
    for (size_t i = 0; i < connections.Managers.size(); ++i) {
        PGREDBManager* m = connections.Managers[i].get();
        const std::string id = connections.DatabaseId(static_cast<int>(i));
        const Session session = SessionOf(m);
        if (PQstatus(session.Conn) != CONNECTION_OK)
            continue;
        const bool fresh = tidied[m] != session;
        bool done = false;
        if (!fresh && !loads)
            for (const auto& mark : journal->Marks(id))
                done = done || mark.second.St == State::Done;
        if (fresh || done) {
            Due& d = due.emplace_back();
            d.Manager = m;
            d.Connection = session;
            d.Id = id;
            d.Fresh = fresh;
        }
    }
    if (due.empty())
        return;
    bool changed = false;
    // Files that are gone: what a crash left pending is asked of the
    // ledgers; the rows of the others are to go.
    for (const std::string& key : journal->Keys()) {
        if (!Gone(key))
            continue;
        for (Due& d : due) {
            if (!d.Fresh)
                continue;
            LoadJournal::Mark mark = journal->Get(key, d.Id);
            LoadJournal::Mark now = mark;
            // After one question that has to wait, the others of this
            // database wait for a later turn.
            if (mark.St == State::Pending && d.Finished) {
                std::string why;
                LedgerRow held;
                const LedgerAnswer answer = AskMark(d.Manager->Connection, key, mark, held, why);
                if (answer == LedgerAnswer::Busy)
                    d.Finished = false;
                if (answer == LedgerAnswer::Unknown)
                    DebugPrint("journal: the mark of %s in %s stays: %s", key.c_str(), d.Id.c_str(), why.c_str());
                now = AfterAsk(mark, answer, held);
            }
            now = AfterGone(now);
            if (!(now == mark)) {
                journal->Set(key, d.Id, now);
                changed = true;
            }
        }
    }
    // The rows go in a transaction of their own, once the journal on disk
    // says they are done (after a crash it would ask for rows no longer there).
    if (changed) {
        dirty = !Save();
        if (dirty)
            return;
    }
    changed = false;
    for (Due& d : due) {
        for (const auto& mark : journal->Marks(d.Id))
            if (mark.second.St == State::Done)
                d.Done.push_back(mark);
        d.Sweep = SweepDue(d.Manager);
    }
    OnEach(due.size(), [&](size_t k) { RemoveDoneRows(due[k]); });
    for (Due& d : due) {
        changed = TidyDatabase(d) || changed;
        if (d.Finished)
            tidied[d.Manager] = d.Connection;
    }
    if (changed)
        dirty = !Save();
}

void ExactlyOnce::RemoveDoneRows(Due& d)
{
    // A database that took no rows of this inbox has no ledger to sweep
    // (none is made for it): its first load sweeps it otherwise.
    if (d.Done.empty())
        return;
    PGREConnection& c = d.Manager->Connection;
    std::string why;
    // Without a usable ledger of its own the login removes no rows, and
    // the marks only go.
    if (!LedgerReady(d.Manager, d.Own, why))
        d.Own = {};
    if (PQstatus(c.Conn) != CONNECTION_OK) {
        d.Finished = false;
        return;
    }
    d.Reached = true;
    for (const auto& [key, mark] : d.Done)
        if (AfterDone(mark, d.Own) == DoneStep::RemovesRow)
            d.Rows.push_back({key, mark.Token});
    if (d.Own.Empty() || (d.Rows.empty() && !d.Sweep))
        return;
    // Only what this login's ledger lets it remove goes.
    std::string sql = LedgerRemoveSql(d.Own, d.Rows);
    if (d.Sweep)
        sql += (sql.empty() ? "" : "; ") + LedgerSweepSql(d.Own, scope, arrivals);
    if (LockLedger(c, "BEGIN", d.Own, why) && c.Exec(sql, PGRES_COMMAND_OK, 1, 1) &&
        c.Exec("COMMIT", PGRES_COMMAND_OK, 1, 1)) {
        d.Removed = true;
        return;
    }
    DebugPrint("journal: the ledger rows of removed files in %s stay: %s", d.Id.c_str(), why.c_str());
    if (PQtransactionStatus(c.Conn) != PQTRANS_IDLE)
        c.Exec("ROLLBACK", PGRES_COMMAND_OK, 1, 0);
    d.Finished = false;
}

bool ExactlyOnce::TidyDatabase(Due& d)
{
    if (!d.Reached)
        return false;
    bool changed = false;
    for (const auto& [key, mark] : d.Done)
        if (AfterDone(mark, d.Own) != DoneStep::RemovesRow) {
            journal->Set(key, d.Id, {});
            changed = true;
        }
    if (!d.Removed)
        return changed;
    for (const LedgerRow& row : d.Rows)
        journal->Set(row.FileKey, d.Id, {});
    if (d.Sweep)
        swept[d.Manager] = d.Connection;
    return changed || !d.Rows.empty();
}
