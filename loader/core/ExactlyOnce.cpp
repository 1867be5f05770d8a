#include "loader/core/ExactlyOnce.h"

#include "loader/core/CDBConnectionSet.h"
#include "platform/DebugPrint.h"
#include "platform/ErrorText.h"
#include "platform/InboxFile.h"

#include <libpq-fe.h>

#include <algorithm>

LoadJournal::Mark AfterLedgers(const LoadJournal::Mark& mark, const LedgerHit* hit, bool markLedgerRead)
{
    using State = LoadJournal::State;
    if (hit) {
        // The row of a file done already is an earlier copy's.
        const bool same = mark.Ledger == hit->Place && mark.Token == hit->Token;
        if (same && (mark.St == State::Done || mark.St == State::Committed))
            return mark;
        return {State::Committed, hit->Token, hit->Place};
    }
    if (mark.St == State::Committed && markLedgerRead)
        return {};
    return mark;
}

LoadJournal::Mark AfterAsk(const LoadJournal::Mark& mark, LedgerAnswer answer)
{
    if (mark.St != LoadJournal::State::Pending)
        return mark;
    if (answer == LedgerAnswer::Holds)
        return {LoadJournal::State::Committed, mark.Token, mark.Ledger};
    if (answer == LedgerAnswer::Missing)
        return {};
    return mark;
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
    bool changed = false;
    const std::string& schema = connections.GetTableDefaults().GetSchema();
    for (size_t i = 0; i < connections.Managers.size(); ++i) {
        PGREDBManager* m = connections.Managers[i].get();
        if (PQstatus(m->Connection.Conn) != CONNECTION_OK)
            continue;
        const std::string id = connections.DatabaseId(static_cast<int>(i));
        std::map<std::string, LedgerHit> found;
        std::vector<LedgerPlace> read;
        std::string why;
        if (FindInLedgers(m->Connection, schema, keys, found, read, why) != LedgersAnswer::Asked) {
            if (PQstatus(m->Connection.Conn) == CONNECTION_OK)
                unasked[m] = why;
            continue;
        }
        for (const std::string& key : keys) {
            const LoadJournal::Mark mark = journal->Get(key, id);
            auto hit = found.find(key);
            const LoadJournal::Mark now = AfterLedgers(mark, hit == found.end() ? nullptr : &hit->second,
                                                       std::find(read.begin(), read.end(), mark.Ledger) != read.end());
            if (now.St != mark.St || now.Token != mark.Token || !(now.Ledger == mark.Ledger)) {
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

ExactlyOnce::Hold ExactlyOnce::Before(PGREDBManager* m, const std::string& id, const std::string& key, bool active,
                                      std::string& why)
{
    if (!journal)
        return Hold::Loads;
    const LoadJournal::Mark mark = key.empty() ? LoadJournal::Mark{} : journal->Get(key, id);
    if (mark.St == LoadJournal::State::Committed)
        return Hold::Holds;
    if (!active)
        return Hold::Loads;
    if (auto unknown = unasked.find(m); unknown != unasked.end()) {
        why = "нельзя узнать, есть ли он в базе данных " + id + ": " + unknown->second;
        return Hold::Waits;
    }
    if (mark.St != LoadJournal::State::Pending)
        return Hold::Loads;
    // The answer to a COMMIT was lost: the file's ledger row tells.
    std::string asked;
    const LedgerAnswer answer = AskMark(m->Connection, key, mark, asked);
    const LoadJournal::Mark now = AfterAsk(mark, answer);
    if (now.St != mark.St) {
        journal->Set(key, id, now);
        dirty = !Save();
    }
    if (answer == LedgerAnswer::Holds)
        return Hold::Holds;
    if (answer == LedgerAnswer::Missing)
        return Hold::Loads;
    why = "нельзя узнать, есть ли он в базе данных " + id + ": " + asked;
    return Hold::Waits;
}

std::vector<LedgerRow> ExactlyOnce::DoneRows(const std::string& id, const LedgerPlace& ledger, size_t limit) const
{
    return journal->DoneRows(id, ledger, limit);
}

void ExactlyOnce::Pending(const std::string& id, const LedgerPlace& ledger, const std::vector<LedgerRow>& rows)
{
    for (const LedgerRow& row : rows)
        journal->Set(row.FileKey, id, {LoadJournal::State::Pending, row.Token, ledger});
}

void ExactlyOnce::SetPath(const std::string& key, const std::string& path)
{
    journal->SetFilePath(key, path);
}

void ExactlyOnce::Forget(const std::string& id, const std::string& key)
{
    journal->Set(key, id, {});
}

bool ExactlyOnce::SaveNow()
{
    dirty = !Save();
    return !dirty;
}

void ExactlyOnce::Committed(const std::string& id, const LedgerPlace& ledger, const std::vector<LedgerRow>& rows,
                            const std::vector<LedgerRow>& removed)
{
    for (const LedgerRow& gone : removed) {
        LoadJournal::Mark m = journal->Get(gone.FileKey, id);
        if (m.St == LoadJournal::State::Done && m.Token == gone.Token)
            journal->Set(gone.FileKey, id, {});
    }
    for (const LedgerRow& row : rows)
        journal->Set(row.FileKey, id, {LoadJournal::State::Committed, row.Token, ledger});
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
    PGconn* conn = manager->Connection.Conn;
    Session session{conn, PQbackendPID(conn)};
    auto it = ledgerReady.find(manager);
    if (it != ledgerReady.end() && it->second.first == session) {
        place = it->second.second;
        return true;
    }
    if (!EnsureLedger(manager->Connection, connections.GetTableDefaults().GetSchema(), place, why))
        return false;
    ledgerReady[manager] = {session, place};
    return true;
}

void ExactlyOnce::LedgerRefused(PGREDBManager* manager)
{
    ledgerReady.erase(manager);
}

LedgerAnswer ExactlyOnce::AskMark(PGREConnection& c, const std::string& fileKey, const LoadJournal::Mark& mark,
                                   std::string& why) const
{
    LedgerAnswer answer = AskLedger(c, mark.Ledger, {fileKey, mark.Token}, why);
    if (answer == LedgerAnswer::Unknown && PQstatus(c.Conn) != CONNECTION_OK)
        answer = LedgerAnswer::Busy;  // asked again once connected
    return answer;
}

void ExactlyOnce::Tidy()
{
    if (!journal)
        return;
    struct Due {
        PGREDBManager* Manager;
        Session Connection;
        std::string Id;
        bool Finished = true;
    };
    std::vector<Due> due;
    std::vector<std::string> configured;
    for (size_t i = 0; i < connections.Managers.size(); ++i) {
        PGREDBManager* m = connections.Managers[i].get();
        configured.push_back(connections.DatabaseId(static_cast<int>(i)));
        Session session{m->Connection.Conn, PQbackendPID(m->Connection.Conn)};
        if (PQstatus(session.Conn) == CONNECTION_OK && tidied[m] != session)
            due.push_back({m, session, configured.back()});
    }
    if (due.empty())
        return;
    bool changed = false;
    // Files that are gone: what a crash left pending is asked of the
    // ledgers, and a file that every database holds was loaded and deleted.
    for (const std::string& key : journal->Keys()) {
        const std::string path = journal->FilePath(key);
        if (path.empty() || !InboxFileGone(path))
            continue;
        for (Due& d : due) {
            const LoadJournal::Mark mark = journal->Get(key, d.Id);
            // After one question that has to wait, the others of this
            // database wait for a later turn.
            if (mark.St != LoadJournal::State::Pending || !d.Finished)
                continue;
            std::string why;
            switch (AskMark(d.Manager->Connection, key, mark, why)) {
            case LedgerAnswer::Holds:
                journal->Set(key, d.Id, {LoadJournal::State::Committed, mark.Token, mark.Ledger});
                changed = true;
                break;
            case LedgerAnswer::Missing:
                journal->Set(key, d.Id, {});
                changed = true;
                break;
            case LedgerAnswer::Busy:
                d.Finished = false;
                break;
            case LedgerAnswer::Unknown:
                DebugPrint("journal: the mark of %s in %s stays: %s", key.c_str(), d.Id.c_str(), why.c_str());
                break;
            }
        }
        bool everywhere = true;
        for (const std::string& id : configured) {
            const LoadJournal::State st = journal->Get(key, id).St;
            everywhere = everywhere && (st == LoadJournal::State::Committed || st == LoadJournal::State::Done);
        }
        if (everywhere) {
            journal->MarkDone(key);
            changed = true;
        }
    }
    // The rows of done files go in a transaction of their own, once the
    // journal on disk says they are done (after a crash it would ask for
    // rows no longer there); a mark whose row is in another login's ledger
    // only goes, leaving its row there (only that login may remove it).
    if (changed) {
        dirty = !Save();
        changed = false;
        if (dirty)
            return;
    }
    for (Due& d : due) {
        std::vector<std::pair<std::string, LoadJournal::Mark>> done;
        for (const auto& mark : journal->Marks(d.Id))
            if (mark.second.St == LoadJournal::State::Done)
                done.push_back(mark);
        LedgerPlace own;
        std::string why;
        PGREConnection& c = d.Manager->Connection;
        // Without a usable ledger of its own the login removes no rows, and
        // the marks only go.
        if (!done.empty() && !LedgerReady(d.Manager, own, why))
            own = {};
        if (!done.empty() && PQstatus(c.Conn) == CONNECTION_OK) {
            std::vector<LedgerRow> rows;
            for (const auto& [key, mark] : done)
                if (!own.Empty() && mark.Ledger == own) {
                    rows.push_back({key, mark.Token});
                } else {
                    journal->Set(key, d.Id, {});
                    changed = true;
                }
            if (!rows.empty()) {
                bool removed = LockLedger(c, "BEGIN", own, why) &&
                               c.Exec(LedgerRemoveSql(own, rows), PGRES_COMMAND_OK, 1, 1) &&
                               c.Exec("COMMIT", PGRES_COMMAND_OK, 1, 1);
                if (removed) {
                    for (const LedgerRow& row : rows)
                        journal->Set(row.FileKey, d.Id, {});
                    changed = true;
                } else {
                    DebugPrint("journal: the ledger rows of done files in %s stay: %s", d.Id.c_str(), why.c_str());
                    if (PQtransactionStatus(c.Conn) != PQTRANS_IDLE)
                        c.Exec("ROLLBACK", PGRES_COMMAND_OK, 1, 0);
                    d.Finished = false;
                }
            }
        }
        if (d.Finished)
            tidied[d.Manager] = d.Connection;
    }
    if (changed)
        dirty = !Save();
}
