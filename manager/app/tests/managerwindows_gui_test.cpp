// Every window of the configuration program, as a person meets it: each
// enabled control takes a click at its centre, and every label, button,
// title and list heading shows its whole text. One table over the dialog
// templates, the main window's pages and the wizard's pages.
#include "access/ui/CDBAuthDlg.h"
#include "manager/app/CAboutDlg.h"
#include "manager/app/CAddDatabaseDlg.h"
#include "manager/app/CAddObjDlg.h"
#include "manager/app/CAddRoleDlg.h"
#include "manager/app/CAddSchemaDlg.h"
#include "manager/app/CAddTablespaceDlg.h"
#include "manager/app/CDBDeleteDlg.h"
#include "manager/app/CDBOptimyzeDlg.h"
#include "manager/app/CKVTDBManagerDlg.h"
#include "manager/app/CListDlg.h"
#include "manager/app/CPropertiesDlg.h"
#include "manager/app/CUserlistDlg.h"
#include "manager/app/CWizardDlg.h"
#include "manager/core/CSetupHelper.h"
#include "manager/tests/FakeServiceHost.h"
#include "testsupport/NameList.h"
#include "ui/TabControl.h"
#include "ui/testing/ModalScript.h"
#include "ui/testing/WindowCheck.h"

#include <QLabel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// What one window shows in one of its states.
using Check = std::function<void(QWidget& window, const std::string& state)>;

// The dialog run modally; inside its loop, each state it is put in is checked.
void RunChecked(CDialog& dialog, const std::string& name, const Check& check,
                const std::function<void(CDialog&, const Check&)>& states = {})
{
    ModalScript script;
    script.ExpectDialog(dialog.Resource().Id, [&](CDialog& d) {
        check(d, name);
        if (states)
            states(d, check);
        d.EndDialog(IDCANCEL);
    });
    dialog.DoModal();
}

struct Window {
    const char* Name;
    std::function<void(const Check&)> Show;
};

template <class D, class... Args>
Window Plain(const char* name, Args... args)
{
    return {name, [=](const Check& check) {
                D dialog(args...);
                RunChecked(dialog, name, check);
            }};
}

void MainWindowPages(CDialog& d, const Check& check)
{
    auto& main = static_cast<CKVTDBManagerDlg&>(d);
    // The window grew by its menu bar and its toolbar: the tabs keep the
    // template's height.
    EXPECT_EQ(main.Tabs->height(), DialogUnitsToPixelsY(main.Resource().Cy));
    for (int i = 0; i < CKVTDBManagerDlg::PageCount; ++i) {
        main.Tabs->SetCurSel(i);
        for (int p = 0; p < CKVTDBManagerDlg::PageCount; ++p)
            main.Page(p)->setVisible(p == i);
        check(d, "page " + std::to_string(i));
    }
}

void WizardPages(CDialog& d, const Check& check)
{
    auto& wizard = static_cast<CWizardDlg&>(d);
    wizard.StatusLine->setText(NotRootText);
    check(d, "step 1 refused without root");
    while (wizard.WizardStep != 5) {
        wizard.NextStep();
        check(d, "step " + std::to_string(wizard.WizardStep));
    }
}

}  // namespace

TEST(ManagerWindows, EveryControlTakesItsClickAndShowsItsWholeText)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string folder = tmp.path().toStdString() + "/";
    PGREDBManager manager(1);
    FakeServiceHost host;
    CDialog opener({129, "Объект", 200, 120, DS_MODALFRAME, {}});

    const std::vector<Window> windows = {
        Plain<CAboutDlg>("about box"),
        Plain<CAddObjDlg>("new object", CAddObjDlg::MODE_ADD, &manager),
        Plain<CAddObjDlg>("object", CAddObjDlg::MODE_EDIT, &manager),
        Plain<CAddRoleDlg>("new role", CAddRoleDlg::MODE_ADD, &manager, 1),
        Plain<CAddRoleDlg>("group role", CAddRoleDlg::MODE_EDIT, &manager, 0),
        Plain<CAddSchemaDlg>("schema", CAddSchemaDlg::MODE_ADD, &manager),
        Plain<CAddDatabaseDlg>("database", CAddDatabaseDlg::MODE_ADD, &manager),
        Plain<CAddTablespaceDlg>("tablespace", CAddTablespaceDlg::MODE_ADD, &manager),
        Plain<CPropertiesDlg>("new-table defaults", DBTableDefaults{}, nullptr),
        Plain<CDBDeleteDlg>("clean-up"),
        Plain<CDBOptimyzeDlg>("optimisation"),
        Plain<CDBAuthDlg>("login", LoginVariant::Manager),
        {"picker", [&](const Check& check) {
             CUserlistDlg picker(&opener, 1, QRect(40, 60, 24, 20), Names({"kvt-admin", "kvt-role"}),
                                 Names({"writer"}), {}, Names({"writer"}));
             RunChecked(picker, "picker", check);
         }},
        {"main window", [&](const Check& check) {
             CKVTDBManagerDlg main(folder);
             RunChecked(main, "main window", check, MainWindowPages);
         }},
        {"wizard", [&](const Check& check) {
             CWizardDlg wizard(host, 5432);
             RunChecked(wizard, "wizard", check, WizardPages);
         }},
    };
    for (const Window& w : windows) {
        SCOPED_TRACE(w.Name);
        w.Show(ExpectUsable);
    }
}
