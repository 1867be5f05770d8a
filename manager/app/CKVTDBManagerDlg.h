#pragma once
// The configuration program's main window: a menu, a toolbar and six list
// pages on tabs. It owns the program's one database manager, connects and
// disconnects it, fills the pages from the loaded catalogue and routes the
// toolbar's add, delete and edit to the visible page. The settings are read
// when it opens and written when it closes.
#include "access/PGREDBManager.h"
#include "ui/Dialog.h"
#include "ui/ToolBar.h"

#include <QIcon>

#include <array>
#include <memory>
#include <string>

class CListDlg;
class CTabCtrl;
class QMenuBar;

class CKVTDBManagerDlg : public CDialog {
public:
    enum { IDD = 102, IDC_TABS = 1008, IDR_MENU = 132, IDR_TOOLBAR = 148 };
    enum {
        IDM_ABOUTBOX = 16,
        ID_EDIT = 32774,
        ID_CONNECT = 32775,
        ID_EXIT = 32783,
        ID_PROPERTIES = 32784,
        ID_WIZARD = 32791,
        ID_DB_OPTIMIZE = 32793,
        ID_DB_DELETE = 32795,
        ID_UPDATE_DB = 32797,
        ID_ADD = 32893,
        ID_DELETE = 32894,
    };
    static constexpr int PageCount = 6;

    explicit CKVTDBManagerDlg(std::string settingsFolder, QWidget* parent = nullptr);
    ~CKVTDBManagerDlg() override;

    void LoadSettings();
    void SaveSettings();
    void OnConnect();
    void UpdateToolbar();
    void ReportOutdatedTables();
    // The maintenance and set-up commands.
    void OnDbDelete();
    void OnDbOptimize();
    void OnWizard();
    void OnProperties();
    void OnAbout();

    bool IsConnected() const;
    PGREDBManager& Manager() { return *manager; }
    CListDlg* Page(int index) const { return pages[static_cast<size_t>(index)].get(); }
    CListDlg* CurrentPage = nullptr;
    CTabCtrl* Tabs = nullptr;
    CToolBar ToolBar;
    QMenuBar* MenuBar = nullptr;
    QIcon Icon;
    bool Initialised = false;
    const std::string SettingsFolder;

protected:
    void DoDataExchange(CDataExchange& dx) override;
    bool OnInitDialog() override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void SetTitle(const std::string& connection);
    void Layout();
    void OnTabChange();
    void OnPageCommand(void (CListDlg::*command)());
    void Close(int code);

    std::unique_ptr<PGREDBManager> manager;
    std::array<std::unique_ptr<CListDlg>, PageCount> pages;
};
