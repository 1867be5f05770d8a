// Every window of the report loader, as a person meets it: each enabled
// control takes a click at its centre, and every label, button, title and
// status pane shows its whole text. One table over the dialog templates and
// the settings sheet's pages.
#include "access/ui/CDBAuthDlg.h"
#include "loader/app/CDBConvertDlg.h"
#include "loader/app/CPropertiesDlg.h"
#include "ui/TabControl.h"
#include "ui/testing/ModalScript.h"
#include "ui/testing/WindowCheck.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

// The dialog run modally, its states checked inside its loop.
void RunChecked(CDialog& dialog, const std::string& name, const std::function<void(CDialog&)>& states = {})
{
    ModalScript script;
    script.ExpectDialog(dialog.Resource().Id, [&](CDialog& d) {
        ExpectUsable(d, name);
        if (states)
            states(d);
        d.EndDialog(IDCANCEL);
    });
    dialog.DoModal();
}

}  // namespace

TEST(LoaderWindows, EveryControlTakesItsClickAndShowsItsWholeText)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    DBConnectParams params;
    params.User = "kvt_writer_of_the_night_shift";
    const std::vector<std::pair<const char*, std::function<void()>>> windows = {
        {"main window", [&] {
             CDBConvertDlg main(tmp.path().toStdString() + "/", "KVTDBConverter");
             main.Open();
             main.StatusBar.SetText(1, "localhost:5432@" + params.User);
             ExpectUsable(main, "main window");
             // A file that waits, for a reason longer than the pane.
             const std::string why = "база данных 127.0.0.1:5432/kvtdb его не приняла: ОШИБКА:  новая строка в "
                                     "отношении \"kvtdata0007\" нарушает ограничение-проверку \"refuse\"";
             main.ShowMessage("Файл /home/kvt/inbox/report_0001.dat остается в папке до следующей попытки: " + why +
                                  ".",
                              "report_0001.dat: " + why);
             ExpectUsable(main, "main window with a file that waits");
             main.close();
         }},
        {"settings", [&] {
             CPropertiesDlg sheet(params, DBTableDefaults{}, 3, 1, 0);
             RunChecked(sheet, "page \"Общие\"", [](CDialog& d) {
                 auto& s = static_cast<CPropertiesDlg&>(d);
                 s.Tabs->SetCurSel(1);
                 s.GeneralPage.hide();
                 s.DatabasePage.show();
                 ExpectUsable(d, "page \"Базы данных\"");
             });
         }},
        {"login", [] {
             CDBAuthDlg login(LoginVariant::Loader);
             RunChecked(login, "login");
         }},
    };
    for (const auto& [name, show] : windows) {
        SCOPED_TRACE(name);
        show();
    }
}
