// The clean-up and optimisation commands offscreen over a manager connected
// to the test server: the options dialogs, the progress dialog that cannot
// close while its worker runs, and pictures of the three.
#include "access/PGREDBManager.h"
#include "manager/app/CDBDeleteDlg.h"
#include "manager/app/CDBOptimyzeDlg.h"
#include "manager/app/CDBOptimyzeWaitDlg.h"
#include "manager/app/DBCleanupCommands.h"
#include "manager/core/CleanupSql.h"
#include "manager/core/CleanupWork.h"
#include "manager/tests/CleanupObjects.h"
#include "ui/DateTimePicker.h"
#include "ui/Screenshot.h"
#include "ui/testing/ModalScript.h"
#include "ui/testing/RealClick.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QDeadlineTimer>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The statuses that count as the worker's end; IsEndText matches a status only when it equals one
// of them exactly, so a status with any added text counts as still running.
const char* const EndTexts[] = {CleanupAbortedText, OptimyzeAbortedText, DeleteFailedText, VacuumFailedText,
                                AllDoneText};

bool IsEndText(const std::string& text)
{
    for (const char* end : EndTexts)
        if (text == end)
            return true;
    return false;
}

// Serves the progress dialog until its worker has ended, checking on the way
// that OK is usable exactly when an end text shows; then the status.
std::string WaitForEnd(CDialog& d, const std::function<void()>& whileRunning = {})
{
    // Polls every 5 ms for up to 120 seconds; QTest::qWait runs the event loop, so the worker's
    // status updates reach the label between checks. While OK stays disabled, every pass expects a
    // non-end status and then calls whileRunning.
    auto* ok = d.Item<QPushButton>(IDOK);
    QDeadlineTimer deadline(std::chrono::seconds(120));
    while (!ok->isEnabled() && !deadline.hasExpired()) {
        EXPECT_FALSE(IsEndText(d.GetDlgItemText(CDBWaitDlg::IDC_STATUS)));
        if (whileRunning)
            whileRunning();
        QTest::qWait(5);
    }
    // Reached either when OK turns on or when the deadline expires, so a stuck worker fails these
    // two checks instead of hanging the test.
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_TRUE(IsEndText(d.GetDlgItemText(CDBWaitDlg::IDC_STATUS)));
    return d.GetDlgItemText(CDBWaitDlg::IDC_STATUS);
}

std::string ScreenshotPath(const QTemporaryDir& tmp, const char* name)
{
    // KVT_SCREENSHOT_DIR takes precedence; otherwise the pictures go into the test's temporary
    // directory, which QTemporaryDir removes when it is destroyed.
    const QString dir = qEnvironmentVariable("KVT_SCREENSHOT_DIR", tmp.path());
    return (dir + "/" + name).toStdString();
}

// Members are built in declaration order: the owner role, then the database, then the admin
// connection to that database, then the manager. They are destroyed in reverse order, after
// TearDown has already disconnected the manager.
class CleanupCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The cleanup objects are created as the owner role, and the manager connects with admin
        // parameters. The three objects checked here are the ones the tests later walk as 1, 2 and
        // 3.
        ASSERT_TRUE(MakeCleanupObjects(admin, owner.Name()));
        manager.SetConnectParams(AdminParams(db.Name()));
        ASSERT_EQ(manager.Connect(), DBCONNECT_OK);
        ASSERT_EQ(manager.Objects.GetCount(), 3);
    }
    void TearDown() override { manager.Disconnect(); }

    ScopedRole owner{"kvt_clg_owner", "", "NOLOGIN"};
    ScopedDatabase db{"kvt_cleanup_gui"};
    AdminConnection admin{db.Name()};
    PGREDBManager manager{1};
    CDialog mainWindow{DialogResource{132, "KVT-DB-Manager", 300, 200, DS_MODALFRAME, {}}};
    QTemporaryDir tmp;
};

}  // namespace

// Builds the progress dialog without running a command or connecting, so only its window flags and
// widgets are checked.
TEST(CleanupDialogs, TheProgressDialogHasNoCloseBoxAndACentredStatus)
{
    PGREDBManager manager(1);
    CDBOptimyzeWaitDlg d(&manager, COptimyzeParams{});
    EXPECT_EQ(d.windowTitle().toStdString(), "Оптитимизация базы данных...");
    EXPECT_FALSE(d.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(d.windowFlags() & Qt::WindowSystemMenuHint);
    EXPECT_TRUE(d.windowFlags() & Qt::WindowTitleHint);
    EXPECT_EQ(d.Item<QLabel>(CDBWaitDlg::IDC_STATUS)->alignment(), Qt::AlignCenter);
    EXPECT_TRUE(d.Item<QPushButton>(IDOK)->isDefault());
}

// The moment loses its seconds; the optimisation's date is only usable while
// the older reports are to go, and keeps its midnight.
TEST(CleanupDialogs, OptionsDialogsHandBackTheChoice)
{
    QTemporaryDir tmp;
    ModalScript script;
    script.ExpectDialog(CDBDeleteDlg::IDD, [&](CDialog& d) {
        auto* picker = d.Item<CDateTimeCtrl>(CDBDeleteDlg::IDC_DATE);
        ASSERT_NE(picker, nullptr);
        EXPECT_FALSE(picker->calendarPopup());
        // The seconds given here (45) do not appear in the picker's text, and CleanupDateText
        // later yields 10:30:00, so the dialog hands on the moment without them.
        picker->SetTime(OleDateTime::FromParts(2025, 3, 4, 10, 30, 45));
        EXPECT_EQ(picker->text(), "2025.03.04 10:30");
        EXPECT_TRUE(SaveScreenshot(&d, ScreenshotPath(tmp, "cleanup-dialog.png")));
        Press(d, IDOK);
    });
    CDBDeleteDlg del;
    OleDateTime::Parts now{}, p{};
    // Only the year is compared with now, so a minute or hour that ticks over between the two
    // reads cannot fail the check.
    ASSERT_TRUE(OleDateTime::Now().GetParts(now));
    ASSERT_TRUE(del.Date.GetParts(p));
    EXPECT_EQ(p.Year, now.Year);
    // DoModal runs the handler registered above, which sets the time, takes the picture and
    // presses OK.
    ASSERT_EQ(del.DoModal(), IDOK);
    EXPECT_EQ(CleanupDateText(del.Date), "2025-03-04 10:30:00");

    script.ExpectDialog(CDBOptimyzeDlg::IDD, [&](CDialog& d) {
        auto* picker = d.Item<CDateTimeCtrl>(CDBOptimyzeDlg::IDC_DATE);
        ASSERT_NE(picker, nullptr);
        EXPECT_TRUE(picker->calendarPopup());
        EXPECT_TRUE(d.Item<QCheckBox>(CDBOptimyzeDlg::IDC_OPTIMIZE)->isChecked());
        EXPECT_FALSE(d.Item<QCheckBox>(CDBOptimyzeDlg::IDC_DELETE_OLD)->isChecked());
        // By default Optimize is checked, DeleteOld is unchecked, and the date picker stays
        // disabled until DeleteOld is checked.
        EXPECT_FALSE(picker->isEnabled());
        Press(d, CDBOptimyzeDlg::IDC_DELETE_OLD);
        EXPECT_TRUE(picker->isEnabled());
        Press(d, CDBOptimyzeDlg::IDC_DELETE_OLD);
        EXPECT_FALSE(picker->isEnabled());
        // Three presses leave DeleteOld checked and the picker enabled; the Optimize press then
        // unchecks it.
        Press(d, CDBOptimyzeDlg::IDC_DELETE_OLD);
        Press(d, CDBOptimyzeDlg::IDC_OPTIMIZE);
        // setDate changes only the date, so the time stays at midnight, as the final check shows.
        picker->setDate(QDate(2024, 2, 29));
        EXPECT_EQ(picker->text(), "29.02.2024");
        EXPECT_TRUE(SaveScreenshot(&d, ScreenshotPath(tmp, "optimize-dialog.png")));
        Press(d, IDOK);
    });
    CDBOptimyzeDlg opt;
    // The dialog's starting date is compared through CleanupDateText, so both values are reduced
    // to the same text form.
    EXPECT_EQ(CleanupDateText(opt.Params.Date), CleanupDateText(DefaultOptimyzeDate(OleDateTime::Now())));
    ASSERT_EQ(opt.DoModal(), IDOK);
    EXPECT_TRUE(opt.Params.DeleteOld);
    EXPECT_FALSE(opt.Params.Optimize);
    EXPECT_EQ(CleanupDateText(opt.Params.Date), "2024-02-29 00:00:00");
}

// A click through the X server picks the section under the pointer, so Up
// changes the part of the moment the person meant.
TEST(CleanupDialogs, AClickPicksTheSectionUnderThePointer)
{
    if (!RealClicksAvailable())
        GTEST_SKIP() << "real clicks need an X server";
    ModalScript script;
    script.ExpectDialog(CDBDeleteDlg::IDD, [&](CDialog& d) {
        auto* picker = d.Item<CDateTimeCtrl>(CDBDeleteDlg::IDC_DATE);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        picker->SetTime(OleDateTime::FromParts(2025, 3, 4, 10, 30, 0));
        // Each section the real click failed to pick is reported as its own failure, so every miss
        // shows up rather than just the first.
        for (const std::string& missed : SectionsMissedByRealClicks(picker))
            ADD_FAILURE() << missed;
        Press(d, IDCANCEL);
    });
    CDBDeleteDlg del;
    EXPECT_EQ(del.DoModal(), IDCANCEL);
}

// A moment typed through the keyboard after a click on its first part, as
// a person types it, separators included, is the one each dialog hands on.
TEST(CleanupDialogs, AMomentTypedWithItsSeparatorsIsTheOneHandedOn)
{
    if (!RealClicksAvailable())
        GTEST_SKIP() << "real keystrokes need an X server";
    ModalScript script;
    script.ExpectDialog(CDBDeleteDlg::IDD, [&](CDialog& d) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        // Section 0 is clicked first, and the whole text is typed with its dots, space and colon.
        EXPECT_TRUE(RealTypeIntoSection(d.Item<CDateTimeCtrl>(CDBDeleteDlg::IDC_DATE), 0, "2026.12.11 10:30"));
        Press(d, IDOK);
    });
    CDBDeleteDlg del;
    ASSERT_EQ(del.DoModal(), IDOK);
    EXPECT_EQ(CleanupDateText(del.Date), "2026-12-11 10:30:00");

    script.ExpectDialog(CDBOptimyzeDlg::IDD, [&](CDialog& d) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        // This press checks DeleteOld; without it the picker stays disabled and the typed date
        // would not reach it.
        Press(d, CDBOptimyzeDlg::IDC_DELETE_OLD);
        EXPECT_TRUE(RealTypeIntoSection(d.Item<CDateTimeCtrl>(CDBOptimyzeDlg::IDC_DATE), 0, "11.12.2026"));
        Press(d, IDOK);
    });
    CDBOptimyzeDlg opt;
    ASSERT_EQ(opt.DoModal(), IDOK);
    EXPECT_TRUE(opt.Params.DeleteOld);
    EXPECT_EQ(CleanupDateText(opt.Params.Date), "2026-12-11 00:00:00");
}

TEST_F(CleanupCommands, RefusedWhileNotConnected)
{
    // With the manager disconnected, each command only shows the not-connected message, answered
    // with OK, and no dialog is expected.
    manager.Disconnect();
    ModalScript script;
    script.ExpectMessageBox(NotConnectedText, IDOK);
    RunDbDelete(mainWindow, manager);
    script.ExpectMessageBox(NotConnectedText, IDOK);
    RunDbOptimize(mainWindow, manager);
}

// While a DELETE waits on the server, neither Escape, nor closing, nor OK
// ends the progress dialog; once the worker is done OK does.
TEST_F(CleanupCommands, TheCleanUpCannotBeLeftWhileItRuns)
{
    // The second connection runs BEGIN and LOCK in one Exec, so it keeps an exclusive lock on
    // kvtdata0002 until its ROLLBACK, and the worker's DELETE for that object has to wait.
    AdminConnection holder(db.Name());
    ASSERT_TRUE(holder.Exec("BEGIN; LOCK TABLE kvt.kvtdata0002 IN EXCLUSIVE MODE"));
    ModalScript script;
    script.ExpectDialog(CDBDeleteDlg::IDD, [](CDialog& d) {
        d.Item<CDateTimeCtrl>(CDBDeleteDlg::IDC_DATE)->SetTime(Moment);
        Press(d, IDOK);
    });
    bool released = false;
    script.ExpectDialog(CDBWaitDlg::IDD, [&](CDialog& d) {
        EXPECT_FALSE(d.Item<QPushButton>(IDOK)->isEnabled());
        // The callback acts once, while the status names object 0002 and the lock is still held.
        // Escape, close and OK are all tried during the wait, and the dialog must stay visible
        // afterwards.
        const std::string end = WaitForEnd(d, [&] {
            if (released || d.GetDlgItemText(CDBWaitDlg::IDC_STATUS) != "Удаление отчетов для объекта: 0002...")
                return;
            QTest::keyClick(&d, Qt::Key_Escape);
            d.close();
            Press(d, IDOK);
            EXPECT_TRUE(d.isVisible());
            // Rolling back releases the lock, so the blocked DELETE can go on and the worker can
            // reach its end text.
            holder.Exec("ROLLBACK");
            released = true;
        });
        // Never leave the worker waiting on the lock: the dialog joins it.
        if (!released)
            holder.Exec("ROLLBACK");
        EXPECT_EQ(end, AllDoneText);
        EXPECT_TRUE(SaveScreenshot(&d, ScreenshotPath(tmp, "cleanup-progress-dialog.png")));
        // Even after the end, Escape leaves the dialog open; only the OK press closes it.
        QTest::keyClick(&d, Qt::Key_Escape);
        EXPECT_TRUE(d.isVisible());
        Press(d, IDOK);
    });
    script.ExpectMessageBox(
        "Вы уверены, что хотите безвозратно удалить отчеты для всех объектов произошедшии после 2025-03-04 10:30:00.",
        IDYES);
    RunDbDelete(mainWindow, manager);
    // If released is true, the worker did reach object 0002 while that object was locked.
    EXPECT_TRUE(released);
    // For each of the three objects, only the reports at or before the moment remain.
    for (int n : {1, 2, 3})
        EXPECT_EQ(ReportsLeft(admin, n), OlderAndAt) << n;
}

TEST_F(CleanupCommands, TheOptimisationRefusedEndsWithItsText)
{
    ModalScript script;
    script.ExpectDialog(CDBOptimyzeDlg::IDD, [](CDialog& d) {
        // A single press checks DeleteOld while Optimize stays checked.
        Press(d, CDBOptimyzeDlg::IDC_DELETE_OLD);
        Press(d, IDOK);
    });
    script.ExpectDialog(CDBWaitDlg::IDD, [&](CDialog& d) {
        EXPECT_EQ(WaitForEnd(d), OptimyzeAbortedText);
        Press(d, IDOK);
    });
    // The confirmation is recognised only by the substring " до " and is answered No. After that
    // the progress dialog must end with OptimyzeAbortedText, and every object keeps all its
    // reports.
    script.ExpectMessageBox([](const std::string& text, unsigned) { EXPECT_NE(text.find(" до "), std::string::npos); },
                            IDNO);
    RunDbOptimize(mainWindow, manager);
    for (int n : {1, 2, 3})
        EXPECT_EQ(ReportsLeft(admin, n), AllReports()) << n;
}
