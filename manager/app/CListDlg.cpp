/*
 * Implements the base list page, a child dialog with one list. The constructor wires the list's
 * right click, selection change and double click, and the add, edit and delete commands. After
 * each slot, the rows are patched when the record count moved by exactly the expected amount, and
 * rebuilt with FillList otherwise, so that row i keeps showing record i. Every change ends in
 * WM_LISTPAGE_CHANGED sent to the main window. SetupColumns runs from OnInitDialog, so a derived
 * page must be able to build its columns by then.
 */
#include "manager/app/CListDlg.h"

#include "ui/DataExchange.h"
#include "ui/ListControl.h"
#include "ui/MenuResource.h"
#include "ui/Notify.h"
#include "ui/PopupMenu.h"

#include <QCursor>
#include <QMenu>

namespace {
DialogResource ListResource()
{
    return {CListDlg::IDD, "", 248, 92, DS_CHILD | DS_RESIZABLE, {
        {CListDlg::IDC_LIST, ControlKind::ListControl, "", 0, 0, 246, 91},
    }};
}

// Menu 147: the page's context menu.
const PopupResource& ContextMenu()
{
    // Built once on first use and shared by every page.
    static const PopupResource popup{"", {{CListDlg::ID_ADD, "Добавить..."},
                                          {CListDlg::ID_DELETE, "Удалить..."},
                                          {CListDlg::ID_EDIT, "Редактировать..."}}};
    return popup;
}
}

CListDlg::CListDlg(PGREDBManager* manager, WindowRef main)
    : CDialog(ListResource()), Manager(manager), mainWindow(std::move(main))
{
    MapNotify(IDC_LIST, NM_RCLICK, [this] { OnContextMenu(); });
    MapNotify(IDC_LIST, LVN_ITEMCHANGED, [this] { Changed(); });
    // A double click edits the clicked row, just as the Edit command does.
    MapNotify(IDC_LIST, NM_DBLCLK, [this] { OnEdit(); });
    MapCommand(ID_ADD, [this] { OnAdd(); });
    MapCommand(ID_EDIT, [this] { OnEdit(); });
    MapCommand(ID_DELETE, [this] { OnDelete(); });
    // A page never ends itself.
    MapCommand(IDOK, [] {});
    MapCommand(IDCANCEL, [] {});
}

void CListDlg::DoDataExchange(CDataExchange& dx)
{
    dx.Control(IDC_LIST, List);
}

bool CListDlg::OnInitDialog()
{
    // List is used from here on, so the base initialisation must have bound it first.
    CDialog::OnInitDialog();
    List->SetGridLines(true);
    List->SetInfoTips(true);
    SetupColumns();
    return true;
}

void CListDlg::InsertColumns(const std::vector<PageColumn>& columns)
{
    // Columns are appended after any already present, so calling this twice doubles them.
    for (const PageColumn& c : columns)
        List->InsertColumn(List->GetColumnCount(), c.Heading, LVCFMT_LEFT, c.Width);
}

void CListDlg::SetRowTexts(int row, const std::vector<std::string>& texts)
{
    for (size_t c = 0; c < texts.size(); ++c)
        List->SetItemText(row, static_cast<int>(c), texts[c]);
}

void CListDlg::FillList()
{
    List->DeleteAllItems();
    for (int i = 0; i < RecordCount(); ++i) {
        // Each row starts empty and FillRow writes its texts: with 3 records, rows 0, 1 and 2 are
        // built in order.
        List->InsertItem(i, "", 0);
        FillRow(i);
    }
}

void CListDlg::FitList()
{
    List->setGeometry(rect());
}

// SendMessage returns only after the main window has handled the notice.
void CListDlg::Changed()
{
    ::SendMessage(mainWindow, WM_LISTPAGE_CHANGED, 0, 0);
}

bool CListDlg::RefillWhenApart()
{
    // Only the counts are compared: rows with the same count as the records are left as they are.
    if (List->GetItemCount() == RecordCount())
        return false;
    FillList();
    Changed();
    return true;
}

void CListDlg::OnContextMenu()
{
    const int selected = List->GetSelectedCount();
    QMenu menu(this);
    FillPopupMenu(menu, ContextMenu());
    // With nothing selected only Add stays; with a selection Add is removed and Edit and Delete
    // stay.
    for (QAction* a : menu.actions()) {
        const int id = a->data().toInt();
        if (selected == 0 ? id != ID_ADD : id == ID_ADD)
            menu.removeAction(a);
    }
    // A zero id means the menu closed with no choice; any other id is routed through the command
    // handlers mapped in the constructor.
    if (int id = TrackPopupMenu(menu, QCursor::pos()))
        SendCommand(id);
}

// A slot that left the records other than its answer says gets the list
// built anew, so that row i keeps showing record i.

void CListDlg::OnAdd()
{
    // A slot that reports no change may still have altered the list, which RefillWhenApart catches
    // by the count.
    if (!AddRecord()) {
        RefillWhenApart();
        return;
    }
    // One appended record is the expected case: with 4 rows and 5 records, row 4 is inserted and
    // filled; any other count rebuilds every row.
    if (RecordCount() == List->GetItemCount() + 1) {
        const int r = List->InsertItem(List->GetItemCount(), "", 0);
        FillRow(r);
    } else {
        FillList();
    }
    Changed();
    // The last row is where an appended record lands.
    List->SelectRow(List->GetItemCount() - 1);
}

void CListDlg::OnEdit()
{
    const int i = List->GetFirstSelected();
    // With no selection, the slots never run.
    if (i < 0)
        return;
    if (!EditRecord(i)) {
        RefillWhenApart();
        return;
    }
    // An unchanged count means record i changed in place, so only row i is rewritten.
    if (RecordCount() == List->GetItemCount())
        FillRow(i);
    else
        FillList();
    Changed();
    List->SelectRow(i);
}

void CListDlg::OnDelete()
{
    int i = List->GetFirstSelected();
    if (i < 0)
        return;
    if (!DeleteRecord(i)) {
        RefillWhenApart();
        return;
    }
    // One fewer record means record i left: removing row i shifts the later rows up, in step with
    // the records.
    if (RecordCount() == List->GetItemCount() - 1)
        List->DeleteItem(i);
    else
        FillList();
    // This keeps the selection in range: deleting row 4 of 5 leaves 4 rows, so row 3 is selected.
    if (i > List->GetItemCount() - 1)
        i = List->GetItemCount() - 1;
    // An emptied list has nothing to select, but the main window is still told.
    if (List->GetItemCount() == 0) {
        Changed();
        return;
    }
    List->SelectRow(i);
    Changed();
}
