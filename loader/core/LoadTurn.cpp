#include "loader/core/LoadTurn.h"

#include "access/StringHelpers.h"
#include "loader/core/CDBConnectionSet.h"
#include "platform/InboxFile.h"

#include <libpq-fe.h>

#include <algorithm>
#include <set>

namespace {
std::string RewrittenText(const std::string& path)
{
    return FormatString("Файл %s перезаписан; он загружается заново.", path.c_str());
}

std::string MissingInsertText(const std::string& table, const std::string& id)
{
    return "нет права INSERT на таблицу " + table + " в базе данных " + id;
}

// Whether a file of files holds reports of object.
bool Touches(const std::vector<const ParsedReportFile*>& files, int object)
{
    for (const ParsedReportFile* f : files)
        for (int i = 0; i < f->Entries->GetCount(); ++i)
            if (f->Entries->ElementAt(i).ObjectId == object)
                return true;
    return false;
}
}  // namespace

struct LoadTurn::Decision {
    // Per database, in the order of the set's managers.
    std::vector<bool> Holds;
    std::vector<bool> Loads;
    // Where the reports to load begin in a grown file (0: all of them).
    int64_t From = 0;
    std::string Why;
    // Why the files will not be in every database after this load, where a
    // database does not load them ("" for none).
    std::string Behind;
    // Files a database holds other bytes of: rewritten under their names.
    std::vector<const ParsedReportFile*> Rewritten;
};

LoadTurn::LoadTurn(CDBConnectionSet& connections, LoadReporter& reporter, const ManualResetEvent& stopRequest)
    : connections(connections), reporter(reporter), stopRequest(stopRequest),
      once(connections, [&reporter](const std::string& line) { reporter.WriteLog(line); })
{
}

void LoadTurn::Arrivals(const std::string& scope, std::vector<std::string> keys)
{
    once.SetArrivals(scope, std::move(keys));
}

std::vector<TurnResult> LoadTurn::Load(const std::vector<ParsedReportFile>& files)
{
    std::vector<TurnResult> results(files.size());
    auto hasReports = [](const ParsedReportFile& f) { return f.Entries->GetCount() > 0; };

    // 2. Tidy; a turn without reports to load still tidies.
    once.Tidy(std::any_of(files.begin(), files.end(), hasReports));

    // 3. The ledgers, asked at once.
    std::vector<std::string> asked;
    for (const ParsedReportFile& f : files)
        if (!f.Key.empty() && hasReports(f))
            asked.push_back(f.Key);
    once.AskLedgers(asked);

    // 4. Group or alone. A file of a table held up in some database waits
    // for its next try, which it makes alone.
    std::vector<const ParsedReportFile*> group;
    std::vector<size_t> inGroup, alone;
    std::set<std::string> keys;
    for (size_t i = 0; i < files.size(); ++i) {
        const ParsedReportFile& f = files[i];
        const Hold hold = HeldBack(f);
        if (hold.Waits) {
            results[i] = {TurnOutcome::Waits, hold.Why};
            continue;
        }
        if (!hold.Due && once.Journalling() && !f.Key.empty() && hasReports(f) && !once.Journalled(f.Key) &&
            keys.insert(f.Key).second) {
            group.push_back(&f);
            inGroup.push_back(i);
        } else {
            alone.push_back(i);
        }
    }
    if (group.size() > 1) {
        const Went went = LoadTogether(group, refusal);
        if (went == Went::Everywhere) {
            for (size_t i : inGroup)
                results[i].Outcome = TurnOutcome::Loaded;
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
            results[i].Outcome = TurnOutcome::Paused;
            continue;
        }
        const Went went = LoadTogether({&files[i]}, refusal);
        if (went == Went::Everywhere)
            results[i].Outcome = TurnOutcome::Loaded;
        else if (went == Went::Paused || !once.Trouble().empty())
            results[i].Outcome = TurnOutcome::Paused;
        else
            results[i] = {TurnOutcome::Waits, refusal};
    }

    // 8 and 9: each file every database holds is removed.
    for (size_t i = 0; i < files.size(); ++i)
        if (results[i].Outcome == TurnOutcome::Loaded && !files[i].Path.empty() && !files[i].Cut)
            results[i].Outcome = RemoveLoaded(
                files[i].Path, files[i].Key,
                {files[i].Device, files[i].Inode, static_cast<off_t>(files[i].Length), files[i].Digest(),
                 files[i].Born},
                true);
    return results;
}

LoadTurn::Went LoadTurn::LoadTogether(const std::vector<const ParsedReportFile*>& files, std::string& why)
{
    why.clear();
    size_t total = 0;
    for (const ParsedReportFile* f : files)
        total += static_cast<size_t>(f->Entries->GetCount());
    if (total == 0)
        return Went::Everywhere;

    // 5. The decision. What cannot be told waits: loaded now it might go in twice.
    const Decision decision = Decide(files);
    for (const ParsedReportFile* f : files)
        if (std::find(decision.Rewritten.begin(), decision.Rewritten.end(), f) != decision.Rewritten.end())
            reporter.ShowMessage(RewrittenText(f->Path.empty() ? f->Key : f->Path));
    if (!decision.Why.empty()) {
        why = decision.Why;
        return Went::Waits;
    }
    auto everywhere = [&](const ReportLoader* run) {
        for (size_t i = 0; i < decision.Holds.size(); ++i) {
            const bool took = run ? run->Databases()[i].State == ReportLoader::Part::Committed ||
                                        run->Databases()[i].State == ReportLoader::Part::Empty
                                  : decision.Loads[i];
            if (!decision.Holds[i] && !took)
                return false;
        }
        return !decision.Holds.empty();
    };
    // What keeps the files from every database when nothing else does.
    auto waits = [&] {
        if (why.empty())
            why = decision.Behind;
        return Went::Waits;
    };
    if (std::none_of(decision.Loads.begin(), decision.Loads.end(), [](bool b) { return b; }))
        return everywhere(nullptr) ? Went::Everywhere : waits();

    // 6. The copies.
    ReportLoader run(connections, reporter, stopRequest, {filter, RetryPause, HeldUpLimit}, files, decision.From,
                     decision.Loads);
    // A file that grew by no whole report holds nothing more to load.
    if (run.Empty())
        return everywhere(nullptr) ? Went::Everywhere : waits();
    if (!run.FindTargets(why) || !PrepareLedgers(run, files, why))
        return waits();
    const bool copied = run.Copy();
    AfterCopies(run, files, why);
    if (!copied)
        return waits();

    // 7. The commits.
    bool othersHold = true;
    for (size_t i = 0; i < decision.Holds.size(); ++i)
        if (run.Databases()[i].State != ReportLoader::Part::Ready)
            othersHold = othersHold && (decision.Holds[i] || run.Databases()[i].State == ReportLoader::Part::Empty);
    if (!CommitAll(run, files, othersHold, why))
        return Went::Paused;
    const bool all = everywhere(&run);
    run.ShowDelivered(all);
    return all ? Went::Everywhere : waits();
}

LoadTurn::Decision LoadTurn::Decide(const std::vector<const ParsedReportFile*>& files)
{
    ReconnectLost();
    const size_t n = connections.Managers.size();
    Decision d;
    d.Holds.resize(n);
    d.Loads.resize(n);
    std::vector<int64_t> from(n, 0);
    // Only files with a key are journalled; a group holds only files the
    // journal knows nothing of.
    const bool journalled = !files.front()->Key.empty() && once.Journalling();
    for (size_t i = 0; i < n; ++i) {
        PGREDBManager* m = connections.Managers[i].get();
        const std::string id = connections.DatabaseId(static_cast<int>(i));
        const bool connected = PQstatus(m->Connection.Conn) == CONNECTION_OK;
        // A database holds the files when it holds each; it loads them from
        // the least byte one of them needs.
        bool holds = true, waits = false;
        int64_t least = -1;
        for (const ParsedReportFile* f : files) {
            const ExactlyOnce::Decision before =
                once.Before(m, id, f->Key, f->Length, f->Digests, journalled && connected);
            if (before.Does == ExactlyOnce::Hold::Holds)
                continue;
            if (before.Does == ExactlyOnce::Hold::Waits) {
                waits = true;
                if (d.Why.empty())
                    d.Why = before.Why;
            }
            if (before.Rewritten)
                d.Rewritten.push_back(f);
            holds = false;
            least = least < 0 ? before.From : std::min(least, before.From);
        }
        d.Holds[i] = holds;
        d.Loads[i] = connected && !holds && !waits;
        from[i] = std::max<int64_t>(least, 0);
        if (!connected && !holds && d.Behind.empty())
            d.Behind = "база данных " + id + " недоступна";
    }
    // The reports beyond what each database holds of a grown file: those
    // beyond the least go now, into the databases that hold that much; the
    // others take theirs with a later turn.
    d.From = -1;
    for (size_t i = 0; i < n; ++i)
        if (d.Loads[i] && (d.From < 0 || from[i] < d.From))
            d.From = from[i];
    for (size_t i = 0; i < n; ++i)
        if (d.Loads[i] && from[i] > d.From) {
            d.Loads[i] = false;
            if (d.Behind.empty())
                d.Behind = "в базу данных " + connections.DatabaseId(static_cast<int>(i)) +
                           " добавленные отчеты загружаются следующей попыткой";
        }
    d.From = std::max<int64_t>(d.From, 0);
    return d;
}

void LoadTurn::ReconnectLost()
{
    const auto now = std::chrono::steady_clock::now();
    if (reconnectFailed == std::chrono::steady_clock::time_point{} || now - reconnectFailed >= ReconnectPause)
        reconnectFailed = connections.ReconnectLost() > 0 ? now : std::chrono::steady_clock::time_point{};
}

bool LoadTurn::PrepareLedgers(ReportLoader& run, const std::vector<const ParsedReportFile*>& files,
                              std::string& why)
{
    // A ledger only where rows of the load go: a database that holds none
    // of its objects (or lacks the configured schema) needs none.
    if (files.front()->Key.empty() || !once.Journalling())
        return true;
    std::vector<LedgerRow> rows;
    for (const ParsedReportFile* f : files)
        rows.push_back({f->Key, 0, f->Length, f->Digest()});
    for (size_t i = 0; i < run.Databases().size(); ++i) {
        if (!run.TakesRows(i))
            continue;
        const ReportLoader::Database& d = run.Databases()[i];
        std::string failed;
        if (!once.Prepare(d.Manager, d.Id, rows, run.Ledger(i), failed)) {
            run.Leave(i);
            if (PQstatus(d.Manager->Connection.Conn) != CONNECTION_OK || !why.empty())
                continue;
            // A login that may only read is told so, not that it has no ledger.
            const std::string table = run.MissingInsert(i);
            why = table.empty() ? "реестр загруженных файлов в базе данных " + d.Id + " недоступен: " + failed
                                : MissingInsertText(table, d.Id);
        }
    }
    return why.empty();
}

LoadTurn::Hold LoadTurn::HeldBack(const ParsedReportFile& file)
{
    Hold hold;
    const auto now = std::chrono::steady_clock::now();
    for (auto& [at, h] : held) {
        if (!Touches({&file}, at.second))
            continue;
        // Its wait over, a table still locked by another session waits again
        // without a try.
        bool waits = !h.Waits.Due(now);
        for (size_t i = 0; !waits && i < connections.Managers.size(); ++i)
            if (connections.DatabaseId(static_cast<int>(i)) == at.first &&
                !TablesLockedByOthers(connections.Managers[i]->Connection, {{at.second, h.Table}}).empty()) {
                h.Waits.Refused(h.Why, now, HeldWaits);
                waits = true;
            }
        if (waits)
            return {true, false, h.Why};
        hold.Due = true;
    }
    return hold;
}

void LoadTurn::FirstRefusal(ReportLoader& run, std::string& why)
{
    for (size_t i = 0; i < run.Databases().size() && why.empty(); ++i) {
        const ReportLoader::Database& d = run.Databases()[i];
        if (d.State != ReportLoader::Part::Refused)
            continue;
        if (PQstatus(d.Manager->Connection.Conn) != CONNECTION_OK) {
            why = "база данных " + d.Id + " недоступна";
            continue;
        }
        const std::string table = d.SqlState == "42501" ? run.MissingInsert(i) : std::string();
        if (!table.empty())
            why = MissingInsertText(table, d.Id);
        else if (!d.Why.empty())
            why = "база данных " + d.Id + " его не приняла: " + d.Why;
    }
}

void LoadTurn::AfterCopies(ReportLoader& run, const std::vector<const ParsedReportFile*>& files, std::string& why)
{
    for (const ReportLoader::Database& d : run.Databases())
        if (!d.Ledger.Refused.empty()) {
            // Looked at again, before anything is loaded, with the next file.
            once.LedgerRefused(d.Manager);
            reporter.WriteLog("Реестр загруженных файлов в базе данных " + d.Id + " не принят: " +
                              d.Ledger.Refused + ".");
        }
    // A table another session held up waits, and the files of its object
    // with it; the others load meanwhile.
    const auto now = std::chrono::steady_clock::now();
    for (size_t i = 0; i < run.Databases().size(); ++i) {
        const ReportLoader::Database& d = run.Databases()[i];
        if (!d.HeldUp)
            continue;
        std::map<int, std::string> tables = run.LockedByOthers(i);
        if (tables.empty() && d.HeldObject >= 0)
            tables[d.HeldObject] = d.HeldTable;
        for (const auto& [object, table] : tables) {
            HeldTable& h = held[{d.Id, object}];
            h.Table = table;
            h.Why = FormatString("загрузка в таблицу %s базы данных %s не закончилась за %lld с и отменена",
                                 table.c_str(), d.Id.c_str(), static_cast<long long>(HeldUpLimit.count() / 1000));
            h.Waits.Refused(h.Why, now, HeldWaits);
            if (why.empty() && Touches(files, object))
                why = h.Why;
        }
    }
    FirstRefusal(run, why);
}

bool LoadTurn::CommitAll(ReportLoader& run, const std::vector<const ParsedReportFile*>& files, bool othersHold,
                         std::string& why)
{
    std::vector<ExactlyOnce::Committing> parts;
    for (size_t i = 0; i < run.Databases().size(); ++i) {
        const ReportLoader::Database& d = run.Databases()[i];
        if (d.State == ReportLoader::Part::Ready)
            parts.push_back({d.Id, d.Manager, &d.Ledger, [&run, i] { return run.Commit(i); }});
    }
    std::vector<std::pair<std::string, std::string>> paths;
    for (const ParsedReportFile* f : files)
        paths.emplace_back(f->Key, f->Path);
    if (once.CommitAll(parts, paths, othersHold)) {
        FirstRefusal(run, why);
        // What went in is no longer held up there.
        for (const ReportLoader::Database& d : run.Databases())
            if (d.State == ReportLoader::Part::Committed)
                std::erase_if(held, [&](const auto& h) { return h.first.first == d.Id && Touches(files, h.first.second); });
        return true;
    }
    reporter.WriteLog("Файл загружается позже: " + once.Trouble() + ".");
    run.RollBack();
    return false;
}

TurnOutcome LoadTurn::Remove(const std::string& path, const std::string& key, const FileAsRead& read)
{
    return RemoveLoaded(path, key, read, false);
}

TurnOutcome LoadTurn::RemoveLoaded(const std::string& path, const std::string& key, const FileAsRead& read,
                                   bool logFailure)
{
    const size_t slash = path.rfind('/') + 1;
    std::string keptAs;
    switch (RemoveInboxFile(path.substr(0, slash), path.substr(slash), read, keptAs)) {
    case RemoveResult::Removed:
        reporter.ShowMessage(FormatString("Файл %s удален.", path.c_str()));
        once.FileDone(key);
        break;
    case RemoveResult::Grown:
        // Not removed: what was added loads with a later turn.
        reporter.ShowMessage(FormatString("Файл %s дописан после чтения; добавленные отчеты загружаются позже.",
                                          path.c_str()));
        break;
    case RemoveResult::Rewritten:
        // What it holds now is a new arrival: what it held is done with.
        reporter.ShowMessage(RewrittenText(path));
        once.FileDone(key);
        break;
    case RemoveResult::Writing:
        reporter.ShowMessage(FormatString("Файл %s загружен, но в него еще пишут; он удаляется позже.",
                                          path.c_str()));
        break;
    case RemoveResult::Taken:
        // Renamed or linked meanwhile: the same arrival under another name
        // is held, and its marks go once no listing of the inbox has it.
        reporter.ShowMessage(FormatString("Файл %s загружен; под этим именем его уже нет.", path.c_str()));
        break;
    case RemoveResult::Replaced:
        // The loaded file left its name; the new one is loaded later.
        reporter.ShowMessage(FormatString("Файл %s загружен; под его именем уже другой файл, он оставлен (%s).",
                                          path.c_str(), keptAs.c_str()));
        break;
    case RemoveResult::Failed:
        if (logFailure)
            reporter.ShowMessage(FormatString("Не удалось удалить файл %s", path.c_str()));
        return TurnOutcome::NotRemoved;
    }
    return TurnOutcome::Loaded;
}

int LoadTurn::LoadParsedReports(const DBList<DBEntry>& entries, const DBList<DBEntryExtra>& extras,
                                const std::string& fileKey)
{
    const TurnResult r = Load({ParsedReportFile{&entries, &extras, fileKey}})[0];
    if (r.Outcome == TurnOutcome::Paused)
        refusal = once.Trouble();
    return r.Outcome == TurnOutcome::Loaded ? 1 : -1;
}
