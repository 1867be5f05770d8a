#include "manager/core/CleanupWork.h"

#include "access/PGREDBManager.h"
#include "access/StringHelpers.h"
#include "access/OwnerWall.h"
#include "manager/core/CleanupSql.h"
#include "platform/DebugPrint.h"
#include "platform/MessageBox.h"

namespace {

void TraceNotice(void*, const char* message)
{
    std::string text = message;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    DebugPrint("%s", text.c_str());
}

// Server notices (a VACUUM skipping the tables of others warns for each) go
// to the trace while the work runs, not to the terminal. libpq's own
// processor, put back afterwards, takes no argument.
class NoticesToTrace {
public:
    explicit NoticesToTrace(PGconn* c) : conn(c)
    {
        if (conn)
            previous = PQsetNoticeProcessor(conn, TraceNotice, nullptr);
    }
    ~NoticesToTrace()
    {
        if (conn)
            PQsetNoticeProcessor(conn, previous, nullptr);
    }
    NoticesToTrace(const NoticesToTrace&) = delete;
    NoticesToTrace& operator=(const NoticesToTrace&) = delete;

private:
    PGconn* conn;
    PQnoticeProcessor previous = nullptr;
};

bool Agreed(const char* question, const std::string& dateText)
{
    return AfxMessageBox(FormatString(question, dateText.c_str()), MB_YESNO | MB_ICONQUESTION) == IDYES;
}

// Over a list that no load read, the DELETEs would skip every object and
// the end would say all was done.
bool CatalogueLoaded(const PGREDBManager& manager, CleanupProgress& progress)
{
    if (manager.Loaded())
        return true;
    progress.End(CatalogueNotLoadedText);
    return false;
}

// Every listed object in list order; false at the first DELETE that failed.
bool DeleteReports(PGREDBManager& manager, const std::string& dateText, bool after, CleanupProgress& progress)
{
    for (int i = 0; i < manager.Objects.GetCount(); ++i) {
        DBObject object = manager.Objects.GetAt(i);
        progress.SetStatus(FormatString(DeletingReportsText, object.Number));
        const std::string sql = BuildDeleteReportsSql(object, dateText, after);
        PGREConnection& c = manager.Connection;
        // A superuser deletes behind the wall: no trigger planted on the
        // table runs as superuser.
        if (!ExecOnTable(c, object.GetQuotedDataTableName(), "ROW EXCLUSIVE", sql, sql, 1))
            return false;
    }
    return true;
}

// The compaction's statement and the tables it leaves out (a superuser's
// connection asks, RunOptimyze); false when the question failed.
bool VacuumStatement(PGREConnection& c, std::string& sql, std::vector<std::string>& skipped)
{
    skipped.clear();
    sql = VacuumFullSql;
    if (!IsSuperuserConnection(c))
        return true;
    if (!c.Exec(VacuumTablesSql(), PGRES_TUPLES_OK, 0, 1))
        return false;
    std::vector<std::string> rest;
    for (int row = 0; row < PQntuples(c.Result); ++row)
        (std::string(PQgetvalue(c.Result, row, 1)) == "t" ? skipped : rest).push_back(PQgetvalue(c.Result, row, 0));
    c.ClearResult();
    if (skipped.empty())
        return true;
    for (const std::string& table : skipped)
        RefuseTable(c, table);
    // The rest one by one, each in a transaction of its own, as the
    // database's VACUUM would; "" for none.
    sql = rest.empty() ? std::string() : BuildVacuumFullSql(rest);
    return true;
}

}  // namespace

void RunCleanup(PGREDBManager& manager, const OleDateTime& date, CleanupProgress& progress)
{
    if (!CatalogueLoaded(manager, progress))
        return;
    NoticesToTrace notices(manager.Connection.Conn);
    const std::string dateText = CleanupDateText(date);
    if (!Agreed(CleanupQuestion, dateText)) {
        progress.End(CleanupAbortedText);
        return;
    }
    if (!DeleteReports(manager, dateText, true, progress)) {
        progress.End(DeleteFailedText);
        return;
    }
    progress.End(AllDoneText);
}

void RunOptimyze(PGREDBManager& manager, const COptimyzeParams& params, CleanupProgress& progress)
{
    NoticesToTrace notices(manager.Connection.Conn);
    if (params.DeleteOld) {
        if (!CatalogueLoaded(manager, progress))
            return;
        const std::string dateText = CleanupDateText(params.Date);
        if (!Agreed(OptimyzeQuestion, dateText)) {
            progress.End(OptimyzeAbortedText);
            return;
        }
        if (!DeleteReports(manager, dateText, false, progress)) {
            progress.End(DeleteFailedText);
            return;
        }
    }
    if (params.Optimize) {
        progress.SetStatus(VacuumRunningText);
        std::string sql;
        std::vector<std::string> skipped;
        if (!VacuumStatement(manager.Connection, sql, skipped) ||
            (!sql.empty() && !manager.Connection.Exec(sql, PGRES_COMMAND_OK, 1, 1))) {
            progress.End(VacuumFailedText);
            return;
        }
        if (!skipped.empty()) {
            std::string names;
            for (const std::string& table : skipped)
                names += (names.empty() ? "" : ", ") + table;
            progress.End(FormatString(VacuumSkippedText, names.c_str()));
            return;
        }
    }
    progress.End(AllDoneText);
}
