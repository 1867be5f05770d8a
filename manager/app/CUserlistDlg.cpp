/*
 * Implements the picker over a UserListChoice built from group names, user names, excluded names
 * and current names. OnInitDialog places the window under the anchor, makes a tick-image column
 * and a name column, and fills one row per choice entry. A click on column 0 toggles that entry,
 * updates its image and sends WM_USERLIST_SELECTED to the parent handle taken at construction,
 * with targetField as lParam. Losing the activation ends the dialog with IDOK.
 */
#include "manager/app/CUserlistDlg.h"

#include "manager/app/ManagerPictures.h"
#include "ui/DataExchange.h"
#include "ui/ListControl.h"
#include "ui/Notify.h"

namespace {
DialogResource UserlistResource()
{
    return {CUserlistDlg::IDD, "Роли:", 122, 89, DS_TOOLWINDOW, {
        {CUserlistDlg::IDC_LIST, ControlKind::ListControl, "", 0, 0, 122, 89, CS_NOHEADER},
    }};
}
}

CUserlistDlg::CUserlistDlg(CDialog* parent, int field, QRect anchorRect, DBList<std::string> groupNames,
                           DBList<std::string> userNames, const DBList<std::string>& excluded,
                           const DBList<std::string>& current)
    : CDialog(UserlistResource(), parent), anchor(anchorRect), targetField(field),
      parentWnd(parent ? parent->GetSafeHwnd() : WindowRef()),
      choice(std::move(groupNames), std::move(userNames), excluded, current)
{
    MapNotify(IDC_LIST, NM_CLICK, [this] { OnClick(); });
    MapMessage(WM_ACTIVATE, [this](WPARAM state, LPARAM) {
        // The isVisible test keeps deactivation during set-up from closing the window; a close
        // ends with IDOK, as a normal end would.
        if (state == WA_INACTIVE && isVisible())
            EndDialog(IDOK);
        return LRESULT(0);
    });
}

void CUserlistDlg::DoDataExchange(CDataExchange& dx)
{
    dx.Control(IDC_LIST, List);
}

bool CUserlistDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    // The top-left corner sits at the anchor's bottom-left, just below the button.
    move(anchor.left(), anchor.top() + anchor.height());
    List->setGeometry(rect());
    List->SetGridLines(true);
    List->SetInfoTips(true);
    const int w = List->width();
    List->InsertColumn(0, "", LVCFMT_CENTER, 20);
    // The name column takes a fifth of the width less 18: a 300-pixel list gives 42.
    List->InsertColumn(1, "", LVCFMT_LEFT, w / 5 - 18);
    // Image 0 marks an unticked row and image 1 a ticked one, as SetTickImage uses them.
    List->SetImageList({ManagerPicture(137), ManagerPicture(138)});
    FillList();
    return true;
}

void CUserlistDlg::FillList()
{
    List->DeleteAllItems();
    for (int i = 0; i < choice.GetCount(); ++i) {
        List->InsertItem(i, "", 0);
        List->SetItemText(i, 1, choice.GetName(i));
        // Each row is inserted with image 0, then set from the choice's tick state.
        SetTickImage(i);
        if (choice.IsGroup(i))
            List->SetRowBold(i);
    }
}

void CUserlistDlg::SetTickImage(int row)
{
    List->SetItemImage(row, choice.IsTicked(row) ? 1 : 0);
}

void CUserlistDlg::OnClick()
{
    const int row = List->HitRow();
    // Only clicks on the tick column toggle; clicks on a name or below the rows do nothing.
    if (row < 0 || List->HitColumn() != 0)
        return;
    choice.Toggle(row);
    SetTickImage(row);
    // The pointer sent is to this local text, which lasts until the synchronous SendMessage
    // returns.
    const std::string text = choice.GetTickedText();
    ::SendMessage(parentWnd, WM_USERLIST_SELECTED, reinterpret_cast<WPARAM>(text.c_str()), targetField);
}
