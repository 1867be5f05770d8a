#pragma once
// The user and group picker: a small tool window under the button that
// opened it, listing group roles (bold) and then login roles with tick
// boxes. Every click on a tick box toggles the name and at once sends the
// ticked names, joined with ",", to the dialog that opened it. It closes
// when it loses the activation.
#include "manager/core/UserListChoice.h"
#include "ui/Dialog.h"

#include <QRect>

class CListCtrl;

// wParam: const char* of the joined names, valid during the call; lParam:
// the target field.
constexpr unsigned WM_USERLIST_SELECTED = WM_USER + 1001;

class CUserlistDlg : public CDialog {
public:
    enum { IDD = 136, IDC_LIST = 1016 };

    // anchor: the opening button's rectangle in global coordinates.
    CUserlistDlg(CDialog* parent, int targetField, QRect anchor, DBList<std::string> groupNames,
                 DBList<std::string> userNames, const DBList<std::string>& excluded,
                 const DBList<std::string>& current);

    const UserListChoice& Choice() const { return choice; }
    CListCtrl* List = nullptr;

protected:
    void DoDataExchange(CDataExchange& dx) override;
    bool OnInitDialog() override;

private:
    void FillList();
    void SetTickImage(int row);
    void OnClick();

    QRect anchor;
    int targetField;
    WindowRef parentWnd;
    UserListChoice choice;
};
