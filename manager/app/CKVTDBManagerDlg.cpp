/*
 * The main window: a tab control holding six list pages over one PGREDBManager, plus a menu and a
 * toolbar. The constructor creates the pages with the manager and this window's handle and maps
 * every command. OnInitDialog loads the settings, places the pages in the tab area, attaches the
 * menu and toolbar, and hands the window handle to the manager for notifications. Connect toggles:
 * it either logs in, loads the parameters and fills every page, or disconnects and empties the
 * pages. Add, delete and edit follow the connection and the current page's selection. Closing
 * disconnects and saves the settings.
 */
#include "manager/app/CKVTDBManagerDlg.h"

#include "manager/app/CAboutDlg.h"
#include "manager/app/CDatabaseDlg.h"
#include "manager/app/CGrouproleDlg.h"
#include "manager/app/CObjDlg.h"
#include "manager/app/CPropertiesDlg.h"
#include "manager/app/CRoleDlg.h"
#include "manager/app/CSchemaDlg.h"
#include "manager/app/CTablespaceDlg.h"
#include "manager/app/DBCleanupCommands.h"
#include "manager/app/ManagerIcon.h"
#include "manager/app/ManagerPictures.h"
#include "manager/app/RunWizard.h"
#include "manager/core/ManagerSettings.h"
#include "manager/core/OutdatedTables.h"
#include "platform/MessageBox.h"
#include "platform/WaitCursor.h"
#include "ui/DataExchange.h"
#include "ui/ListControl.h"
#include "ui/MenuResource.h"
#include "ui/Notify.h"
#include "ui/TabControl.h"

#include <QMenuBar>
#include <QToolBar>

namespace {
using M = CKVTDBManagerDlg;

DialogResource MainResource()
{
    return {M::IDD, "KVT-DB-Manager", 339, 216, DS_RESIZABLE | DS_MINIMIZEBOX, {
        {M::IDC_TABS, ControlKind::TabControl, "", 0, 0, 339, 216},
    }};
}

// The about box has no system menu to live in: it closes the file menu.
MenuResource MainMenu()
{
    return {M::IDR_MENU, {
        {"&Файл", {{M::ID_WIZARD, "Создание стандартной конфигурации..."}, {M::ID_UPDATE_DB, "Обновить БД"},
                   {0, ""}, {M::ID_EXIT, "&Выход"}, {0, ""}, {M::IDM_ABOUTBOX, "&About KVTDBManager..."}}},
        {"&База данных", {{M::ID_DB_DELETE, "Очистить..."}, {0, ""}, {M::ID_DB_OPTIMIZE, "Оптимизировать..."}}},
    }};
}

std::vector<ToolButtonResource> MainToolBar()
{
    return {
        {M::ID_CONNECT, ManagerPicture(132), "Установить соединение"},
        {0, QIcon(), ""},
        {M::ID_ADD, ManagerPicture(33002), "Добавить..."},
        {M::ID_DELETE, ManagerPicture(33001), "Удалить..."},
        {M::ID_EDIT, ManagerPicture(131), "Редактировать..."},
    };
}

// Indexed like pages, so this order must match the page slots filled in the constructor.
const char* const TabTitles[M::PageCount] = {
    "Объекты", "Схемы", "Роли", "Групповые роли", "Табличные пространства", "Базы данных",
};

// Used both by OnInitDialog's resize and by Layout, so the window grows by exactly the strip the
// toolbar takes.
constexpr int ToolBarHeight = 40;
}

CKVTDBManagerDlg::CKVTDBManagerDlg(std::string settingsFolder, QWidget* parent)
    : CDialog(MainResource(), parent), Icon(ManagerIcon()), SettingsFolder(std::move(settingsFolder)),
      manager(std::make_unique<PGREDBManager>(1))
{
    const WindowRef self = GetSafeHwnd();
    // Slots 0 to 5 follow the order of TabTitles.
    pages[0] = std::make_unique<CObjDlg>(manager.get(), self);
    pages[1] = std::make_unique<CSchemaDlg>(manager.get(), self);
    pages[2] = std::make_unique<CRoleDlg>(manager.get(), self);
    pages[3] = std::make_unique<CGrouproleDlg>(manager.get(), self);
    pages[4] = std::make_unique<CTablespaceDlg>(manager.get(), self);
    pages[5] = std::make_unique<CDatabaseDlg>(manager.get(), self);

    MapCommand(IDOK, [this] { Close(IDOK); });
    MapCommand(ID_EXIT, [this] { Close(IDOK); });
    MapCommand(IDCANCEL, [this] { Close(IDCANCEL); });
    MapCommand(ID_CONNECT, [this] { OnConnect(); });
    MapCommand(ID_ADD, [this] { OnPageCommand(&CListDlg::OnAdd); });
    MapCommand(ID_DELETE, [this] { OnPageCommand(&CListDlg::OnDelete); });
    MapCommand(ID_EDIT, [this] { OnPageCommand(&CListDlg::OnEdit); });
    MapCommand(ID_WIZARD, [this] { OnWizard(); });
    // Updating the database runs the same wizard as creating the standard configuration.
    MapCommand(ID_UPDATE_DB, [this] { OnWizard(); });
    MapCommand(ID_DB_DELETE, [this] { OnDbDelete(); });
    MapCommand(ID_DB_OPTIMIZE, [this] { OnDbOptimize(); });
    MapCommand(ID_PROPERTIES, [this] { OnProperties(); });
    MapCommand(IDM_ABOUTBOX, [this] { OnAbout(); });
    MapNotify(IDC_TABS, TCN_SELCHANGE, [this] { OnTabChange(); });
    // Pages send this message when they change, which keeps the toolbar in step with the
    // selection.
    MapMessage(WM_LISTPAGE_CHANGED, [this](WPARAM, LPARAM) {
        UpdateToolbar();
        return LRESULT(0);
    });
}

// The pages go before the manager they show; a window destroyed without
// being closed still hangs up first.
CKVTDBManagerDlg::~CKVTDBManagerDlg()
{
    for (auto& page : pages)
        page.reset();
    if (IsConnected())
        manager->Disconnect();
}

void CKVTDBManagerDlg::DoDataExchange(CDataExchange& dx)
{
    dx.Control(IDC_TABS, Tabs);
}

bool CKVTDBManagerDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    setWindowIcon(Icon);
    // An empty connection text gives the bare program title.
    SetTitle("");
    LoadSettings();
    const QRect area = Tabs->GetDisplayRect();
    for (int i = 0; i < PageCount; ++i) {
        CListDlg* page = Page(i);
        // Each page becomes a child of the tab control at the display area's corner; only the
        // first page starts visible.
        page->Create(Tabs);
        page->move(area.left(), area.top());
        page->setVisible(i == 0);
        // The page pointer is stored as the tab's item data.
        Tabs->InsertItem(i, TabTitles[i], reinterpret_cast<LPARAM>(page));
    }
    Tabs->SetCurSel(0);
    CurrentPage = Page(0);

    MenuBar = AttachMenu(*this, MainMenu());
    // Without a toolbar the window closes at once with IDCANCEL.
    if (!ToolBar.Create(*this, IDR_TOOLBAR, MainToolBar(), 32)) {
        EndDialog(IDCANCEL);
        return false;
    }
    // The window grows by the toolbar's height so the tab area keeps its size.
    resize(width(), height() + ToolBarHeight);
    UpdateToolbar();
    Layout();
    // From here on, notifications from the manager and from its connection go to this window.
    manager->NotifyWnd = GetSafeHwnd();
    manager->Connection.NotifyWnd = GetSafeHwnd();
    // Set last, because resizeEvent lays out only after this point, once the toolbar and pages
    // exist.
    Initialised = true;
    return true;
}

void CKVTDBManagerDlg::LoadSettings()
{
    LoadManagerSettings(SettingsFolder, *manager);
}

void CKVTDBManagerDlg::SaveSettings()
{
    SaveManagerSettings(SettingsFolder, *manager);
}

void CKVTDBManagerDlg::SetTitle(const std::string& connection)
{
    std::string title = "KVT-DB-Manager";
    if (!connection.empty())
        title += " - " + connection;
    setWindowTitle(QString::fromStdString(title));
}

void CKVTDBManagerDlg::Layout()
{
    // Example: a 20-pixel menu plus the 40-pixel toolbar puts the tabs at y 60.
    const int top = MenuBar ? MenuBar->height() : 0;
    ToolBar.Widget()->setGeometry(0, top, width(), ToolBarHeight);
    const int h = ToolBar.Widget()->height();
    Tabs->setGeometry(1, top + h, width() - 1, height() - top - h);
    const QRect area = Tabs->GetDisplayRect();
    for (int i = 0; i < PageCount; ++i) {
        // Each page is 3 pixels narrower and 1 pixel shorter than the display area, and then its
        // list is fitted to it.
        Page(i)->setGeometry(area.left(), area.top(), area.width() - 3, area.height() - 1);
        Page(i)->FitList();
    }
}

void CKVTDBManagerDlg::resizeEvent(QResizeEvent* e)
{
    CDialog::resizeEvent(e);
    if (Initialised)
        Layout();
}

bool CKVTDBManagerDlg::IsConnected() const
{
    // Only CONNECTION_OK counts as connected; every other status counts as disconnected.
    return PQstatus(manager->Connection.Conn) == CONNECTION_OK;
}

void CKVTDBManagerDlg::UpdateToolbar()
{
    const bool connected = IsConnected();
    // Add needs only a connection; delete needs one or more selected rows and edit exactly one.
    ToolBar.EnableButton(ID_ADD, connected);
    int selected = 0;
    const int tab = Tabs->GetCurSel();
    // Example: with two rows selected, delete is enabled and edit is disabled.
    if (connected && tab >= 0 && tab < PageCount)
        selected = Page(tab)->List->GetSelectedCount();
    ToolBar.EnableButton(ID_DELETE, selected > 0);
    ToolBar.EnableButton(ID_EDIT, selected == 1);
}

void CKVTDBManagerDlg::OnConnect()
{
    if (!IsConnected()) {
        // A failed login leaves the window as it was, with only the toolbar refreshed.
        if (manager->ConnectWithLogin(0, GetSafeHwnd(), manager->ReconnectWithStored) != DBCONNECT_OK) {
            UpdateToolbar();
            return;
        }
        CWaitCursor wait;
        // Earlier parameters are cleared before the new load, so nothing from a previous session
        // remains.
        manager->ClearParameters();
        // If loading fails, the new connection is closed again before any page is filled.
        if (!manager->LoadParameters()) {
            manager->Disconnect();
            UpdateToolbar();
            return;
        }
        ToolBar.PressButton(ID_CONNECT, true);
        for (auto& page : pages)
            page->FillList();
        SetTitle(manager->GetConnectionText());
        // Runs last, once the objects have been loaded.
        ReportOutdatedTables();
    } else {
        CWaitCursor wait;
        manager->Disconnect();
        ToolBar.PressButton(ID_CONNECT, false);
        // Disconnecting empties every list but keeps the pages.
        for (auto& page : pages)
            page->List->DeleteAllItems();
        SetTitle("");
    }
    UpdateToolbar();
}

void CKVTDBManagerDlg::ReportOutdatedTables()
{
    const std::string text = OutdatedTablesText(manager->Objects);
    if (!text.empty())
        AfxMessageBox(text, MB_OK);
}

void CKVTDBManagerDlg::OnPageCommand(void (CListDlg::*command)())
{
    const int tab = Tabs->GetCurSel();
    // A tab index outside the pages, such as -1 when no tab is selected, does nothing.
    if (tab >= 0 && tab < PageCount)
        (Page(tab)->*command)();
}

void CKVTDBManagerDlg::OnTabChange()
{
    // CurrentPage holds the page shown so far; it is hidden before the newly selected page
    // replaces it.
    CurrentPage->hide();
    CurrentPage = Page(Tabs->GetCurSel());
    CurrentPage->show();
    UpdateToolbar();
}

void CKVTDBManagerDlg::OnDbDelete()
{
    RunDbDelete(*this, *manager);
}

void CKVTDBManagerDlg::OnDbOptimize()
{
    RunDbOptimize(*this, *manager);
}

// The wizard works with a manager of its own: this window stays disconnected.
void CKVTDBManagerDlg::OnWizard()
{
    // OnConnect toggles, so here it disconnects.
    if (IsConnected())
        OnConnect();
    // The port comes from this manager's stored connect params.
    RunWizard(manager->GetConnectParams().Port);
}

void CKVTDBManagerDlg::OnProperties()
{
    CPropertiesDlg dlg(manager->GetTableDefaults(), this);
    // The defaults change only on OK.
    if (dlg.DoModal() == IDOK)
        manager->SetTableDefaults(dlg.GetDefaults());
}

void CKVTDBManagerDlg::OnAbout()
{
    CAboutDlg dlg(this);
    dlg.DoModal();
}

void CKVTDBManagerDlg::Close(int code)
{
    if (IsConnected())
        manager->Disconnect();
    // Settings are saved on every close, whether by OK or by cancel.
    SaveSettings();
    EndDialog(code);
}
