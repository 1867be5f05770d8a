/*
 * Builds the settings sheet as a tab control with OK and Cancel, and holds the general and
 * database pages as member child dialogs. OnInitDialog creates both pages at the same spot inside
 * the tab area and shows only the general page. OnTabChange swaps the visible page through
 * CurrentPage. On OK, each page pushes its controls into its own fields before the sheet closes,
 * and the caller reads the results from the pages.
 */
#include "loader/app/CPropertiesDlg.h"

#include "ui/DataExchange.h"
#include "ui/Notify.h"
#include "ui/TabControl.h"

namespace {
DialogResource SheetResource()
{
    return {CPropertiesDlg::IDD, "Настройки", 330, 182, DS_MODALFRAME, {
        {CPropertiesDlg::IDC_TABS, ControlKind::TabControl, "", 4, 4, 322, 154},
        {IDOK, ControlKind::PushButton, "OK", 222, 163, 50, 14, CS_DEFAULT},
        {IDCANCEL, ControlKind::PushButton, "Cancel", 276, 163, 50, 14},
    }};
}
}

CPropertiesDlg::CPropertiesDlg(const DBConnectParams& params, const DBTableDefaults& defaults, int delaySeconds,
                               int autoStart, int startMin, QWidget* parent)
    : CDialog(SheetResource(), parent), GeneralPage(delaySeconds, autoStart, startMin, this),
      DatabasePage(params, defaults, this)
{
    MapNotify(IDC_TABS, TCN_SELCHANGE, [this] { OnTabChange(); });
}

void CPropertiesDlg::DoDataExchange(CDataExchange& dx)
{
    dx.Control(IDC_TABS, Tabs);
}

bool CPropertiesDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    const QRect area = Tabs->GetDisplayRect();
    Tabs->InsertItem(0, "Общие", reinterpret_cast<LPARAM>(&GeneralPage));
    Tabs->InsertItem(1, "Базы данных", reinterpret_cast<LPARAM>(&DatabasePage));
    // Both pages sit 20 units below the top of the display area, at its left edge, so they overlap
    // exactly.
    const QPoint at(area.left(), area.top() + 20);
    GeneralPage.Create(Tabs);
    GeneralPage.move(at);
    GeneralPage.show();
    // CurrentPage has to be set here, because OnTabChange hides it without a null check.
    CurrentPage = &GeneralPage;
    DatabasePage.Create(Tabs);
    DatabasePage.move(at);
    DatabasePage.hide();
    return true;
}

void CPropertiesDlg::OnTabChange()
{
    CurrentPage->hide();
    // Only tab index 1 selects the database page; any other selection falls back to the general
    // page.
    CurrentPage = Tabs->GetCurSel() == 1 ? static_cast<CDialog*>(&DatabasePage) : &GeneralPage;
    CurrentPage->show();
}

void CPropertiesDlg::OnOK()
{
    // A delay that is no integer has been shown its message; the page hands
    // over what its last good exchange took, and the sheet still closes.
    GeneralPage.UpdateData(true);
    DatabasePage.ApplyChanges();
    CDialog::OnOK();
}
