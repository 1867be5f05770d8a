// The loader's settings sheet opened by the main window's command, offscreen:
// the time-zone choices and their enabling, the delay in seconds against
// milliseconds, Cancel, the grant texts, and Enter and Escape inside a page.
#include "loader/app/CDBConvertDlg.h"
#include "loader/app/CPropertiesDlg.h"
#include "platform/IniProfile.h"
#include "ui/DateTimePicker.h"
#include "ui/Screenshot.h"
#include "ui/TabControl.h"
#include "ui/testing/ModalScript.h"
#include "ui/testing/RealClick.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using G = CPropertiesGeneralDlg;
using B = CPropertiesDBDlg;

// Each test writes settings into KVTDBConverter.ini in a temporary folder, opens the main window
// on that folder, and opens the settings sheet through the window's settings command. ModalScript
// catches the modal sheet by its IDD, so the script runs inside the sheet's loop and must end it
// with OK or Cancel. Afterwards the test reads what the loader took from Core().Settings and
// Core().Connections. Settings must be written before Open(), because the values the sheet shows
// come from what the window loaded at that point.
class Sheet : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        // The trailing slash lets Ini() append the file name directly, and the window gets the
        // same folder.
        folder = tmp.path().toStdString() + "/";
    }
    // Each call opens the file anew at folder + "KVTDBConverter.ini", so writes made between calls
    // are not lost to a cached copy.
    IniProfile Ini() { return IniProfile(folder + "KVTDBConverter.ini"); }
    std::unique_ptr<CDBConvertDlg> Open()
    {
        auto dlg = std::make_unique<CDBConvertDlg>(folder, "KVTDBConverter");
        dlg->Open();
        return dlg;
    }
    // Opens the sheet from the menu and runs script in it.
    void RunSheet(CDBConvertDlg& dlg, const std::function<void(CPropertiesDlg&)>& script)
    {
        ModalScript modal;
        // The script is registered before the command is sent. The checks that follow RunSheet
        // read the results, so the sheet must already be closed by the time the command returns.
        modal.ExpectDialog(CPropertiesDlg::IDD, [&](CDialog& d) { script(static_cast<CPropertiesDlg&>(d)); });
        dlg.SendCommand(CDBConvertDlg::ID_SETTINGS);
    }
    QTemporaryDir tmp;
    std::string folder;
};

// Gives 0 for the Windows zone, 1 for universal, 2 for manual, and -1 when no button is checked,
// as for TimeParam 0.
int CheckedZone(CPropertiesDlg& s)
{
    const int ids[] = {G::IDC_ZONE_WINDOWS, G::IDC_ZONE_UNIVERSAL, G::IDC_ZONE_MANUAL};
    for (int i = 0; i < 3; ++i)
        if (s.GeneralPage.Item<QRadioButton>(ids[i])->isChecked())
            return i;
    return -1;
}

}  // namespace

TEST_F(Sheet, TimeZoneChoicesTheirSignAndEnablingAndTheTimeParamWrittenBack)
{
    struct Case {
        int TimeParam;
        std::vector<int> Clicks;  // controls of the general page, in order
        int Zone;
        const char* Sign;
        bool Enabled;  // sign button and time picker
        int After;
    };
    // The magnitude of TimeParam picks the zone: 1 is Windows, 2 universal, 3 manual; its sign
    // sets the sign button, and 0 checks nothing and shows "-". In the fifth case, manual enables
    // the sign button, the press turns "+" into "-", and universal then disables it, so the value
    // written back is -2.
    const Case cases[] = {
        {1, {}, 0, "+", false, 1},
        {-3, {}, 2, "-", true, -3},
        {2, {}, 1, "+", false, 2},
        {-1, {}, 0, "-", false, -1},
        // The sign stays as it was set while its button is disabled.
        {1, {G::IDC_ZONE_MANUAL, G::IDC_SIGN, G::IDC_ZONE_UNIVERSAL}, 1, "-", false, -2},
        {0, {}, -1, "-", false, 0},
        {0, {G::IDC_ZONE_MANUAL}, 2, "-", true, -3},
        {3, {G::IDC_SIGN, G::IDC_SIGN}, 2, "+", true, 3},
        // A disabled sign button cannot be pressed.
        {2, {G::IDC_SIGN}, 1, "+", false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("TimeParam " + std::to_string(c.TimeParam));
        // Written before Open() so that the window loads this value and the sheet starts from it.
        Ini().WriteInt("Settings", "TimeParam", c.TimeParam);
        auto dlg = Open();
        RunSheet(*dlg, [&](CPropertiesDlg& s) {
            for (int id : c.Clicks)
                Press(s.GeneralPage, id);
            EXPECT_EQ(CheckedZone(s), c.Zone);
            EXPECT_EQ(s.GeneralPage.SignButton->text().toStdString(), c.Sign);
            EXPECT_EQ(s.GeneralPage.SignButton->isEnabled(), c.Enabled);
            EXPECT_EQ(s.GeneralPage.TimePicker->isEnabled(), c.Enabled);
            // OK commits the pages; After is then read from the loader's in-memory settings.
            Press(s, IDOK);
        });
        EXPECT_EQ(dlg->Core().Settings.TimeParam, c.After);
    }
}

TEST_F(Sheet, TheManualOffsetAndTheFilterReachTheLoader)
{
    Ini().WriteInt("Settings", "TimeParam", 3);
    Ini().WriteString("Settings", "TimeSpan", "02:30:00");
    Ini().WriteInt("Settings", "FilterTime", 5);
    auto dlg = Open();
    RunSheet(*dlg, [](CPropertiesDlg& s) {
        EXPECT_EQ(s.GeneralPage.TimePicker->text(), "02:30");
        QLineEdit* hours = s.GeneralPage.FilterTimeEdit;
        EXPECT_EQ(hours->text(), "5");
        EXPECT_FALSE(hours->isEnabled());
        // The filter box starts unchecked, so the hours edit starts disabled; this first press
        // enables it.
        Press(s.GeneralPage, G::IDC_FILTER_CHECK);
        EXPECT_TRUE(hours->isEnabled());
        TypeText(s.GeneralPage, G::IDC_FILTER_TIME, "12");
        // Unchecking disables the edit again but keeps the typed "12".
        Press(s.GeneralPage, G::IDC_FILTER_CHECK);
        EXPECT_FALSE(hours->isEnabled());
        EXPECT_EQ(hours->text(), "12");
        // A third press leaves the box checked, so the loader gets FilterTimeCheck 1 together with
        // 12.
        Press(s.GeneralPage, G::IDC_FILTER_CHECK);
        s.GeneralPage.TimePicker->setFocus();
        s.GeneralPage.TimePicker->setSelectedSection(QDateTimeEdit::HourSection);
        // Up on the hour section turns 02:30 into 03:30.
        QTest::keyClick(s.GeneralPage.TimePicker, Qt::Key_Up);
        // The sign turns from "+" to "-", so manual (3) becomes TimeParam -3.
        Press(s.GeneralPage, G::IDC_SIGN);
        Press(s, IDOK);
    });
    const LoaderSettings& st = dlg->Core().Settings;
    EXPECT_EQ(st.TimeParam, -3);
    EXPECT_EQ(st.FilterTimeCheck, 1);
    EXPECT_EQ(st.FilterTime, 12);
    // -(3 × 60 + 30) = -210 minutes, from the 03:30 span with a minus sign.
    EXPECT_EQ(dlg->Core().OffsetMinutes, -210);
}

// A click through the X server on the time span's hours or minutes picks
// that part, so Up changes the offset the person meant; the offset typed
// through the keyboard after a click on its hours, the colon included, is
// the offset the loader gets.
TEST_F(Sheet, AClickOnTheTimeSpanPicksTheSectionUnderThePointerAndATypedOffsetIsTaken)
{
    if (!RealClicksAvailable())
        GTEST_SKIP() << "real clicks need an X server";
    Ini().WriteInt("Settings", "TimeParam", 3);
    Ini().WriteString("Settings", "TimeSpan", "02:30:00");
    auto dlg = Open();
    RunSheet(*dlg, [](CPropertiesDlg& s) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&s));
        // Each section that a real click failed to select is reported as its own failure.
        for (const std::string& missed : SectionsMissedByRealClicks(s.GeneralPage.TimePicker))
            ADD_FAILURE() << missed;
        // 03:31 is 02:30 with the hour and the minute each one higher.
        EXPECT_EQ(s.GeneralPage.TimePicker->text(), "03:31");
        // Section 0 is the hours. The colon is typed as well, and the result must still read
        // 03:45.
        EXPECT_TRUE(RealTypeIntoSection(s.GeneralPage.TimePicker, 0, "3:45"));
        EXPECT_EQ(s.GeneralPage.TimePicker->text(), "03:45");
        Press(s, IDOK);
    });
    // The picker shows hours and minutes only; the stored span carries seconds as :00.
    EXPECT_EQ(FormatTimeOfDay(dlg->Core().Settings.TimeSpan), "03:45:00");
}

TEST_F(Sheet, TheDelayInSecondsAndMilliseconds)
{
    struct Case {
        int Stored;         // RDReadTimeOut in the settings
        const char* Typed;  // nullptr: left as shown
        const char* Shown;
        int After;
    };
    // Shown is the stored milliseconds divided by 1000 and truncated, so 2500 shows "2" and OK
    // writes 2000 back. A typed value is taken as seconds, so "7" becomes 7000.
    const Case cases[] = {
        {3000, nullptr, "3", 3000},
        {2500, nullptr, "2", 2000},
        {3000, "7", "3", 7000},
        // Kept to the range the loader scans with.
        {3000, "0", "3", 100},
        {3000, "99999999", "3", 3600 * 1000},
        // "Please enter an integer.", and the sheet still closes with what the
        // page took when it opened.
        {3000, "", "3", 3000},
    };
    for (const Case& c : cases) {
        // The trace names the stored value and the typed text, with "-" when nothing is typed.
        SCOPED_TRACE(std::to_string(c.Stored) + " " + (c.Typed ? c.Typed : "-"));
        Ini().WriteInt("Folder", "RDReadTimeOut", c.Stored);
        auto dlg = Open();
        ModalScript modal;
        modal.ExpectDialog(CPropertiesDlg::IDD, [&](CDialog& d) {
            auto& s = static_cast<CPropertiesDlg&>(d);
            // The delay is checked as shown before anything is typed.
            EXPECT_EQ(s.GeneralPage.GetDlgItemText(G::IDC_DELAY), c.Shown);
            if (c.Typed)
                TypeText(s.GeneralPage, G::IDC_DELAY, c.Typed);
            Press(s, IDOK);
        });
        // The message box is expected only for an empty entry. It is registered before the command
        // because it appears while the sheet's loop runs, and answering it with IDOK lets the
        // sheet close.
        if (c.Typed && !*c.Typed)
            modal.ExpectMessageBox("Please enter an integer.", IDOK);
        dlg->SendCommand(CDBConvertDlg::ID_SETTINGS);
        EXPECT_EQ(dlg->Core().Settings.RDReadTimeOut, c.After);
    }
}

TEST_F(Sheet, CancelAfterEditsChangesNothingAndOkTakesTheDatabasePage)
{
    Ini().WriteString("Provider", "Host", "db.example");
    Ini().WriteInt("Provider", "Port", 5433);
    Ini().WriteString("Provider", "DBName", "kvtdb, second");
    Ini().WriteString("Provider", "Username", "loader");
    Ini().WriteString("DataBase", "GrantAll", "kvt-admin");
    auto dlg = Open();
    // Password and SaveUserName are set through the connections, not through the sheet, to show
    // that neither Cancel nor OK touches them.
    DBConnectParams params = dlg->Core().Connections.GetConnectParams();
    params.Password = "secret";
    params.SaveUserName = true;
    dlg->Core().Connections.SetConnectParams(params);
    // A copy is taken, so the comparisons after Cancel are against the values from before the
    // sheet opened.
    const LoaderSettings before = dlg->Core().Settings;
    // Every control on both pages is edited, and the same lambda runs for Cancel and for OK, so
    // both outcomes see identical edits.
    auto editAll = [](CPropertiesDlg& s) {
        TypeText(s.GeneralPage, G::IDC_DELAY, "9");
        Press(s.GeneralPage, G::IDC_AUTOSTART);
        Press(s.GeneralPage, G::IDC_STARTMIN);
        Press(s.GeneralPage, G::IDC_ZONE_MANUAL);
        Press(s.GeneralPage, G::IDC_SIGN);
        Press(s.GeneralPage, G::IDC_FILTER_CHECK);
        TypeText(s.GeneralPage, G::IDC_FILTER_TIME, "4");
        TypeText(s.DatabasePage, B::IDC_HOST, "other.host");
        TypeText(s.DatabasePage, B::IDC_PORT, "54x");
        TypeText(s.DatabasePage, B::IDC_DATABASE, "a, b");
        TypeText(s.DatabasePage, B::IDC_USER, "someone");
        TypeText(s.DatabasePage, B::IDC_SCHEMA, "other");
        TypeText(s.DatabasePage, B::IDC_WRITE, "kvt-admin, kvt-admin,writer");
        TypeText(s.DatabasePage, B::IDC_READ, "reader,,ignored");
    };
    RunSheet(*dlg, [&](CPropertiesDlg& s) {
        EXPECT_EQ(s.DatabasePage.GetDlgItemText(B::IDC_HOST), "db.example");
        EXPECT_EQ(s.DatabasePage.GetDlgItemText(B::IDC_PORT), "5433");
        EXPECT_EQ(s.DatabasePage.GetDlgItemText(B::IDC_DATABASE), "kvtdb, second");
        EXPECT_EQ(s.DatabasePage.GetDlgItemText(B::IDC_USER), "loader");
        // Schema and read grants were not written to the file, so these are the values the loader
        // shows without them.
        EXPECT_EQ(s.DatabasePage.GetDlgItemText(B::IDC_SCHEMA), "kvt");
        EXPECT_EQ(s.DatabasePage.GetDlgItemText(B::IDC_WRITE), "kvt-admin");
        EXPECT_EQ(s.DatabasePage.GetDlgItemText(B::IDC_READ), "kvt-role");
        editAll(s);
        Press(s, IDCANCEL);
    });
    const LoaderSettings& st = dlg->Core().Settings;
    EXPECT_EQ(st.RDReadTimeOut, before.RDReadTimeOut);
    EXPECT_EQ(st.AutoStart, before.AutoStart);
    EXPECT_EQ(st.StartMin, before.StartMin);
    EXPECT_EQ(st.TimeParam, before.TimeParam);
    EXPECT_EQ(st.FilterTimeCheck, before.FilterTimeCheck);
    EXPECT_EQ(st.FilterTime, before.FilterTime);
    DBConnectParams kept = dlg->Core().Connections.GetConnectParams();
    EXPECT_EQ(kept.Host, "db.example");
    EXPECT_EQ(kept.Port, 5433);
    EXPECT_EQ(kept.Database, "kvtdb, second");
    EXPECT_EQ(kept.User, "loader");
    EXPECT_EQ(dlg->Core().Connections.GetTableDefaults().GetWriteText(), "kvt-admin");

    // The second run makes the same edits and confirms them with OK.
    RunSheet(*dlg, [&](CPropertiesDlg& s) {
        editAll(s);
        Press(s, IDOK);
    });
    DBConnectParams taken = dlg->Core().Connections.GetConnectParams();
    EXPECT_EQ(taken.Host, "other.host");
    // "54x" is taken as 54, the digits before the first non-digit.
    EXPECT_EQ(taken.Port, 54);
    EXPECT_EQ(taken.Database, "a, b");
    EXPECT_EQ(taken.User, "someone");
    // Only the login dialog sets these.
    EXPECT_EQ(taken.Password, "secret");
    EXPECT_TRUE(taken.SaveUserName);
    DBTableDefaults d = dlg->Core().Connections.GetTableDefaults();
    EXPECT_EQ(d.GetSchema(), "other");
    // The duplicate "kvt-admin" is dropped, and the spaces after the commas are removed.
    EXPECT_EQ(d.GetWriteText(), "kvt-admin,writer");
    // From "reader,,ignored", only "reader" is kept.
    EXPECT_EQ(d.GetReadText(), "reader");
    // A delay of "9" seconds becomes 9000 milliseconds.
    EXPECT_EQ(st.RDReadTimeOut, 9000);
    EXPECT_EQ(st.AutoStart, 1);
    EXPECT_EQ(st.StartMin, 1);
    EXPECT_EQ(st.TimeParam, -3);
    EXPECT_EQ(st.FilterTimeCheck, 1);
    EXPECT_EQ(st.FilterTime, 4);
    // In memory only: the settings file is written at the exit.
    EXPECT_EQ(Ini().GetString("Provider", "Host", ""), "db.example");
}

TEST_F(Sheet, EnterAndEscapeInsideAPageDoNotCloseTheSheet)
{
    auto dlg = Open();
    // Screenshots go to KVT_SCREENSHOT_DIR when that is set, and otherwise to the temporary
    // folder.
    QString dir = qEnvironmentVariable("KVT_SCREENSHOT_DIR", tmp.path());
    RunSheet(*dlg, [&](CPropertiesDlg& s) {
        s.activateWindow();
        auto* bar = s.Tabs->findChild<QTabBar*>();
        ASSERT_NE(bar, nullptr);
        EXPECT_TRUE(s.GeneralPage.isVisible());
        EXPECT_FALSE(s.DatabasePage.isVisible());
        EXPECT_TRUE(SaveScreenshot(&s, dir.toStdString() + "/loader-settings-general.png"));
        // A mouse click at the tab's centre switches pages the way a person would, rather than
        // through SetCurSel.
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
        EXPECT_FALSE(s.GeneralPage.isVisible());
        EXPECT_TRUE(s.DatabasePage.isVisible());
        EXPECT_TRUE(SaveScreenshot(&s, dir.toStdString() + "/loader-settings-databases.png"));
        // The list is indexed by 1 - tab: tab 1 gets the database page's host edit, and tab 0 gets
        // the general page's delay edit.
        const std::pair<CDialog*, int> edits[] = {{&s.DatabasePage, B::IDC_HOST}, {&s.GeneralPage, G::IDC_DELAY}};
        for (int tab : {1, 0}) {
            QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(tab).center());
            auto [page, id] = edits[1 - tab];
            EXPECT_TRUE(page->isVisible());
            QWidget* edit = page->GetDlgItem(id);
            edit->setFocus();
            // Return, Enter and Escape each go to the focused edit, and after each one both the
            // sheet and the current page must still be showing.
            for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
                QTest::keyClick(edit, key);
                EXPECT_TRUE(s.isVisible()) << key;
                EXPECT_TRUE(page->isVisible()) << key;
            }
        }
        // None of the keys closed the sheet, so Cancel ends it here for RunSheet to return.
        Press(s, IDCANCEL);
    });
}
