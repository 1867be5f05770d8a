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

}  // namespace

void RunCleanup(PGREDBManager& manager, const OleDateTime& date, CleanupProgress& progress)
{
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
        if (!manager.Connection.Exec(VacuumFullSql, PGRES_COMMAND_OK, 1, 1)) {
            progress.End(VacuumFailedText);
            return;
        }
    }
    progress.End(AllDoneText);
}
