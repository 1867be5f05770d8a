// The clean-up and optimisation roads against the test server: which reports
// they delete under either DateStyle, where they stop, what they ask and show.
#include "access/DBMessages.h"
#include "access/PGREDBManager.h"
#include "manager/core/CleanupSql.h"
#include "manager/core/CleanupWork.h"
#include "manager/tests/CleanupObjects.h"
#include "platform/MessageBox.h"
#include "testsupport/Capture.h"
#include "testsupport/PgTestEnv.h"
#include "testsupport/PlantedCode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

// Progress sink that records every status line and the one end text; it fails the current test
// when a status or a second End arrives after End, so each road must report in order and finish
// exactly once.
class Recorder : public CleanupProgress {
public:
    void SetStatus(const std::string& text) override
    {
        EXPECT_FALSE(ended) << "status after the end: " << text;
        Statuses.push_back(text);
    }
    void End(const std::string& text) override
    {
        EXPECT_FALSE(ended) << "a second end: " << text;
        ended = true;
        EndText = text;
    }
    std::vector<std::string> Statuses;
    std::string EndText;

private:
    bool ended = false;
};

// The statements a trace shows, in order.
std::vector<std::string> Statements(const TraceCapture& trace)
{
    std::vector<std::string> out;
    // A line counts only when it starts with one of the verbs (rfind at position 0), so a
    // statement quoted inside another line, as an argument to a function call, is not picked up.
    for (const std::string& line : trace.Lines())
        for (const char* verb : {"DELETE ", "VACUUM", "BEGIN", "COMMIT", "ROLLBACK"})
            if (line.rfind(verb, 0) == 0)
                out.push_back(line);
    return out;
}

// The tables' owner, a member of it that plants code on them, a superuser.
struct Roles {
    // Granting the owner role to the member lets the member act on the owner's tables, which the
    // tests that plant triggers on them rely on.
    Roles() { AdminConnection().Exec("GRANT " + QuoteIdent(owner.Name()) + " TO " + QuoteIdent(member.Name())); }
    ScopedRole owner{"kvt_cln_owner", "pw-owner"};
    ScopedRole member{"kvt_cln_member", "pw-member"};
    ScopedRole super{"kvt_cln_super", "pw-super", "LOGIN SUPERUSER"};
};
// Created once in SetUpTestSuite and deleted in TearDownTestSuite, so the roles outlive each
// test's database; null outside the suite.
Roles* roles;

class Cleanup : public ::testing::Test {
protected:
    static void SetUpTestSuite() { roles = new Roles; }
    static void TearDownTestSuite()
    {
        delete roles;
        roles = nullptr;
    }

    // Each test starts from all six reports in every table; tests that loop call MakeObjects again
    // at the top of each pass.
    void SetUp() override { MakeObjects(); }
    void MakeObjects() { ASSERT_TRUE(MakeCleanupObjects(admin, roles->owner.Name())); }
    void TearDown() override
    {
        if (manager)
            manager->Disconnect();
        // The roles live for the whole suite, so a per-role setting such as DateStyle made in one
        // test would leak into the next without this reset.
        for (const ScopedRole* r : {&roles->owner, &roles->super})
            admin.Exec("ALTER ROLE " + QuoteIdent(r->Name()) + " RESET ALL");
    }

    PGREDBManager& ConnectAs(const ScopedRole& role)
    {
        DBConnectParams p = AdminParams(db.Name());
        p.User = role.Name();
        p.Password = role.Password();
        // Each call replaces the previous manager; the connect and the count of three loaded
        // objects are checked with EXPECT, so the reference is returned even after a failure.
        manager = std::make_unique<PGREDBManager>(1);
        manager->SetConnectParams(p);
        EXPECT_EQ(manager->Connect(), DBCONNECT_OK);
        EXPECT_EQ(manager->Objects.GetCount(), 3);
        return *manager;
    }

    Rows Left(int number) { return ReportsLeft(admin, number); }
    std::string FileNode(int number)
    {
        // pg_relation_filenode changes when a table's storage is rewritten, as VACUUM FULL does,
        // so comparing it before and after shows whether the table was compacted.
        return admin.Scalar(FormatString("SELECT pg_relation_filenode('kvt.kvtdata%04i')", number));
    }

    ScopedDatabase db{"kvt_cleanup"};
    AdminConnection admin{db.Name()};
    std::unique_ptr<PGREDBManager> manager;
};

// The expected statuses, one per object in number order, each number printed with four digits.
const std::vector<std::string> ThreeObjects = {"Удаление отчетов для объекта: 0001...",
                                               "Удаление отчетов для объекта: 0002...",
                                               "Удаление отчетов для объекта: 0003..."};

}  // namespace

// The moment reaches the server in one form under every DateStyle (the
// session sets its own, whatever the role's default); a superuser deletes as
// the tables' owner.
TEST_F(Cleanup, BothRoadsDeleteTheirSideOfTheMomentUnderEitherDateStyle)
{
    // Four passes: each road under each DateStyle, the two styles differing only in how they read
    // day and month.
    for (const char* style : {"ISO, MDY", "ISO, DMY"})
        for (bool cleanup : {true, false}) {
            SCOPED_TRACE(std::string(style) + (cleanup ? " clean-up" : " optimisation"));
            MakeObjects();
            MemberConnection planter(roles->member, db.Name());
            // The member plants statement-level AFTER DELETE triggers that call the planted
            // escalate function; seen counting 3 below shows each table's trigger fired once, and
            // the planted code must record the owner, not the superuser, as its runner.
            PlantEscalation(planter, "kvt", roles->member.Name());
            ASSERT_TRUE(planter.Exec("CREATE FUNCTION kvt.on_delete() RETURNS trigger LANGUAGE plpgsql AS "
                                     "$$ BEGIN PERFORM kvt.escalate(); RETURN NULL; END $$"));
            for (int n : {1, 2, 3})
                ASSERT_TRUE(planter.Exec(FormatString("CREATE TRIGGER on_delete AFTER DELETE ON kvt.kvtdata%04i "
                                                      "FOR EACH STATEMENT EXECUTE FUNCTION kvt.on_delete()", n)));
            // The superuser's role default changes per pass; the SHOW below checks the session
            // still runs with ISO, MDY.
            admin.Exec("ALTER ROLE " + QuoteIdent(roles->super.Name()) + " SET DateStyle = " + QuoteLiteral(style));
            PGREDBManager& m = ConnectAs(roles->super);
            ASSERT_TRUE(m.Connection.Exec("SHOW DateStyle", PGRES_TUPLES_OK, 0, 1));
            EXPECT_STREQ(PQgetvalue(m.Connection.Result, 0, 0), "ISO, MDY") << "the session's own, not the role's";
            m.Connection.ClearResult();

            MessageBoxScript boxes;
            // The confirmation is answered yes; exactly one box must be shown.
            boxes.Answer(IDYES);
            Recorder progress;
            TraceCapture trace;
            if (cleanup) {
                RunCleanup(m, Moment, progress);
            } else {
                COptimyzeParams params;
                params.DeleteOld = true;
                params.Optimize = false;
                params.Date = Moment;
                RunOptimyze(m, params, progress);
            }
            EXPECT_EQ(progress.EndText, AllDoneText);
            EXPECT_EQ(progress.Statuses, ThreeObjects);
            ASSERT_EQ(boxes.Shown().size(), 1u);
            EXPECT_EQ(boxes.Shown()[0].Text,
                      std::string("Вы уверены, что хотите безвозратно удалить отчеты для всех объектов произошедшии ") +
                          (cleanup ? "после" : "до") + " 2025-03-04 10:30:00.");
            EXPECT_EQ(boxes.Shown()[0].Type, MB_YESNO | MB_ICONQUESTION);
            // Clean-up deletes reports after the moment and optimisation those before it; the
            // report at exactly 10:30:00 survives both, as the comparisons are strict.
            for (int n : {1, 2, 3})
                EXPECT_EQ(Left(n), cleanup ? OlderAndAt : AtAndNewer) << n;
            EXPECT_EQ(admin.Scalar("SELECT count(*) FROM kvt.seen"), "3");
            EXPECT_EQ(PlantedRunBy(admin, "kvt"), roles->owner.Name());
            EXPECT_EQ(IsSuperuser(admin, roles->member.Name()), "f");
            // The expected DELETE for object 1; it must appear in the trace as a quoted literal,
            // that is, passed as text rather than sent on its own line.
            const std::string first = std::string("DELETE FROM \"kvt\".\"kvtdata0001\" WHERE \"DATE\" ") +
                                      (cleanup ? ">" : "<") + " '#2025-03-04 10:30:00#'";
            // The superuser's DELETE runs behind the wall, inside the function's body.
            EXPECT_NE(trace.All().find(QuoteLiteral(first)), std::string::npos) << trace.All();
            // Disconnected before the next pass, whose MakeObjects drops and recreates the schema.
            manager->Disconnect();
        }
}

// A DELETE the server refuses stops the road there: what was deleted stays
// deleted, the rest is untouched, and no VACUUM follows.
TEST_F(Cleanup, AFailedDeleteStopsAtItsObject)
{
    for (bool cleanup : {true, false}) {
        SCOPED_TRACE(cleanup ? "clean-up" : "optimisation");
        MakeObjects();
        // Without DELETE on table 2 the owner's second DELETE fails: table 1 is already changed,
        // tables 2 and 3 keep all six reports, and the statuses stop after the second object.
        admin.Exec("REVOKE DELETE ON kvt.kvtdata0002 FROM " + QuoteIdent(roles->owner.Name()));
        PGREDBManager& m = ConnectAs(roles->owner);
        // Table 1's filenode must stay the same, showing no VACUUM rewrote it after its DELETE.
        const std::string node = FileNode(1);

        MessageBoxScript boxes;
        boxes.Answer(IDYES);
        Recorder progress;
        TraceCapture trace;
        if (cleanup) {
            RunCleanup(m, Moment, progress);
        } else {
            COptimyzeParams params;
            params.DeleteOld = true;
            params.Date = Moment;
            RunOptimyze(m, params, progress);
        }
        EXPECT_EQ(progress.EndText, DeleteFailedText);
        EXPECT_EQ(progress.Statuses, std::vector<std::string>(ThreeObjects.begin(), ThreeObjects.begin() + 2));
        EXPECT_EQ(Left(1), cleanup ? OlderAndAt : AtAndNewer);
        EXPECT_EQ(Left(2), AllReports());
        EXPECT_EQ(Left(3), AllReports());
        EXPECT_EQ(FileNode(1), node);
        // Two boxes: the confirmation, then the refusal text.
        ASSERT_EQ(boxes.Shown().size(), 2u);
        EXPECT_EQ(boxes.Shown()[1].Text, DeniedTableText);
        // Connected as the owner itself, the trace must not mention kvt_as_owner at all.
        EXPECT_EQ(trace.All().find("kvt_as_owner"), std::string::npos);  // the owner itself
        EXPECT_EQ(trace.All().find("VACUUM"), std::string::npos);
        manager->Disconnect();
    }
}

// Refusing the question sends nothing; with both options off nothing is
// asked or sent.
TEST_F(Cleanup, NoAnswerAndNoOptionsSendNothing)
{
    // IDNO is scripted in every case; a refused confirmation ends with its aborted text after one
    // question, while with both options off no box is shown, so the answer is never used and the
    // run still ends as done.
    PGREDBManager& m = ConnectAs(roles->owner);
    const struct {
        const char* What;
        bool Cleanup;
        bool DeleteOld, Optimize;
        size_t Questions;
        const char* End;
    } cases[] = {
        {"clean-up refused", true, false, false, 1, CleanupAbortedText},
        {"optimisation refused", false, true, true, 1, OptimyzeAbortedText},
        {"nothing chosen", false, false, false, 0, AllDoneText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        MessageBoxScript boxes;
        boxes.Answer(IDNO);
        Recorder progress;
        TraceCapture trace;
        if (c.Cleanup) {
            RunCleanup(m, Moment, progress);
        } else {
            COptimyzeParams params;
            params.DeleteOld = c.DeleteOld;
            params.Optimize = c.Optimize;
            params.Date = Moment;
            RunOptimyze(m, params, progress);
        }
        EXPECT_EQ(progress.EndText, c.End);
        EXPECT_TRUE(progress.Statuses.empty());
        EXPECT_EQ(boxes.Shown().size(), c.Questions);
        EXPECT_TRUE(Statements(trace).empty());
    }
    for (int n : {1, 2, 3})
        EXPECT_EQ(Left(n), AllReports());
}

// The compaction rewrites the tables; the server's warnings for the tables it
// skips reach the trace, not the terminal.
TEST_F(Cleanup, VacuumRewritesTablesAndTracesItsWarnings)
{
    PGREDBManager& m = ConnectAs(roles->owner);
    const std::string node = FileNode(2);
    // Default params optimise without deleting, so no confirmation is shown and VACUUM FULL is the
    // only statement.
    COptimyzeParams params;
    ASSERT_TRUE(params.Optimize);
    ASSERT_FALSE(params.DeleteOld);
    MessageBoxScript boxes;
    Recorder progress;
    TraceCapture trace;
    // Stderr is captured around the run: the server's warnings for catalogs it skips must reach
    // the trace, and they may show on the terminal only when KVT_DEBUG is set to something other
    // than empty or "0".
    testing::internal::CaptureStderr();
    RunOptimyze(m, params, progress);
    const std::string terminal = testing::internal::GetCapturedStderr();
    EXPECT_EQ(progress.EndText, AllDoneText);
    EXPECT_EQ(progress.Statuses, std::vector<std::string>{VacuumRunningText});
    EXPECT_TRUE(boxes.Shown().empty());
    EXPECT_EQ(Statements(trace), std::vector<std::string>{"VACUUM FULL"});
    // Table 2 has a new filenode, so it was rewritten, while the rows below are all still there.
    EXPECT_NE(FileNode(2), node);
    EXPECT_NE(trace.All().find("WARNING:  skipping \"pg_"), std::string::npos);
    const char* debug = std::getenv("KVT_DEBUG");
    if (!debug || !*debug || std::string(debug) == "0") {
        EXPECT_EQ(terminal.find("skipping"), std::string::npos) << terminal;
    }
    for (int n : {1, 2, 3})
        EXPECT_EQ(Left(n), AllReports());
}

TEST_F(Cleanup, AFailedVacuumShowsItsText)
{
    PGREDBManager& m = ConnectAs(roles->owner);
    AdminConnection holder(db.Name());
    // The holder's open transaction keeps ACCESS SHARE on table 3, which conflicts with the ACCESS
    // EXCLUSIVE lock VACUUM FULL takes, so the vacuum blocks on it.
    ASSERT_TRUE(holder.Exec("BEGIN; LOCK TABLE kvt.kvtdata0003 IN ACCESS SHARE MODE"));
    // The vacuum waits for the lock with no limit of its own (a role's
    // lock_timeout does not reach it): it is cancelled while it waits.
    std::thread canceller([&] {
        AdminConnection watcher(db.Name());
        // Polls every 10 ms for up to 3000 tries, about 30 seconds, and returns after the first
        // poll that cancels at least one waiting VACUUM; if none shows up in time the thread just
        // ends.
        for (int i = 0; i < 3000; ++i) {
            if (watcher.Scalar("SELECT count(pg_cancel_backend(pid)) FROM pg_stat_activity WHERE wait_event_type = "
                               "'Lock' AND query LIKE 'VACUUM%'") != "0")
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    MessageBoxScript boxes;
    Recorder progress;
    RunOptimyze(m, COptimyzeParams{}, progress);
    canceller.join();
    // The lock is released only after the run has returned, so the vacuum can end only through the
    // cancel.
    holder.Exec("ROLLBACK");
    EXPECT_EQ(progress.EndText, VacuumFailedText);
    EXPECT_EQ(progress.Statuses, std::vector<std::string>{VacuumRunningText});
}

// The default date is midnight one year before now; 29 February 2028 maps to 28 February 2027, the
// nearest day that exists.
TEST(CleanupDates, DefaultOptimyzeDateAndTheDateText)
{
    const struct {
        OleDateTime Now;
        const char* Default;
    } cases[] = {
        {OleDateTime::FromParts(2026, 12, 15, 14, 22, 5), "2025-12-15 00:00:00"},
        {OleDateTime::FromParts(2028, 2, 29, 23, 59, 59), "2027-02-28 00:00:00"},
        {OleDateTime::FromParts(2025, 3, 1, 0, 0, 0), "2024-03-01 00:00:00"},
        {OleDateTime::FromParts(2024, 2, 28, 8, 0, 0), "2023-02-28 00:00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CleanupDateText(DefaultOptimyzeDate(c.Now)), c.Default);
    // Years below 1000 are zero-padded to four digits.
    EXPECT_EQ(CleanupDateText(OleDateTime::FromParts(987, 6, 5, 4, 3, 2)), "0987-06-05 04:03:02");

    COptimyzeParams params;
    EXPECT_TRUE(params.Optimize);
    EXPECT_FALSE(params.DeleteOld);
    // A default-constructed params takes its Date from DefaultOptimyzeDate of the current time,
    // compared as text.
    EXPECT_EQ(CleanupDateText(params.Date), CleanupDateText(DefaultOptimyzeDate(OleDateTime::Now())));
}
