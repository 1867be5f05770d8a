#pragma once
// The common base of the main window's six pages: a child dialog holding one
// list whose row i shows record i of one of the manager's cached lists. The
// add, edit and delete commands run the page's slots and keep the rows in
// step; every change of the list or its selection is told to the main window.
#include "access/PGREDBManager.h"
#include "manager/core/PageRows.h"
#include "ui/Dialog.h"

#include <string>
#include <vector>

class CListCtrl;

// A page tells the main window that its list or selection changed.
constexpr unsigned WM_LISTPAGE_CHANGED = WM_USER + 12;

class CListDlg : public CDialog {
public:
    enum { IDD = 330, IDC_LIST = 1015 };
    enum { ID_ADD = 32785, ID_EDIT = 32786, ID_DELETE = 32787 };

    // mainWindow receives WM_LISTPAGE_CHANGED.
    CListDlg(PGREDBManager* manager, WindowRef mainWindow);

    void FillList();
    // Fits the list to the page and stretches its last column.
    void FitList();
    void OnAdd();
    void OnEdit();
    void OnDelete();

    CListCtrl* List = nullptr;

protected:
    // Writes row index from record index of the page's list.
    virtual void FillRow(int index) = 0;
    virtual void SetupColumns() = 0;
    // True only when exactly one record was appended to the page's list.
    virtual bool AddRecord() = 0;
    // True when record index changed.
    virtual bool EditRecord(int index) = 0;
    // True when record index left the list.
    virtual bool DeleteRecord(int index) = 0;
    // The number of records of the page's list.
    virtual int RecordCount() const = 0;

    void DoDataExchange(CDataExchange& dx) override;
    bool OnInitDialog() override;

    void InsertColumns(const std::vector<PageColumn>& columns);
    void SetRowTexts(int row, const std::vector<std::string>& texts);

    PGREDBManager* Manager;

private:
    void OnContextMenu();
    void Changed();
    // After a slot: rows that no longer match the records are built anew.
    bool RefillWhenApart();

    WindowRef mainWindow;
};
