#pragma once
// Adds or edits one role: its name, a login role's password, whether it may
// create databases and roles, and the group roles it belongs to (through the
// picker of groups).
#include "access/PGREDBManager.h"
#include "ui/Dialog.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

class CAddRoleDlg : public CDialog {
public:
    enum { IDD = 331 };
    enum {
        IDC_NAME = 1006,
        IDC_PASSWORD = 1011,
        IDC_LOGIN = 1023,
        IDC_CREATEDB = 1024,
        IDC_CREATEROLE = 1025,
        IDC_MEMBEROF = 1026,
        IDC_MEMBEROF_PICK = 1027,
    };
    enum { MODE_ADD = 0, MODE_EDIT = 1 };

    // login 1: a login role, which has a password; 0: a group role.
    CAddRoleDlg(int mode, PGREDBManager* manager, int login);

    void SetRole(const DBRole& role) { Role = role; }
    DBRole GetRole() const { return Role; }

    QLineEdit* NameEdit = nullptr;
    QLineEdit* PasswordEdit = nullptr;
    QCheckBox* LoginCheck = nullptr;
    QCheckBox* CreateDbCheck = nullptr;
    QCheckBox* CreateRoleCheck = nullptr;
    QLineEdit* MemberOfEdit = nullptr;
    QPushButton* MemberOfButton = nullptr;

protected:
    void DoDataExchange(CDataExchange& dx) override;
    bool OnInitDialog() override;
    void OnOK() override;

private:
    void FillControls();
    void OpenPicker();
    LRESULT OnUserlistSelected(WPARAM text, LPARAM field);

    PGREDBManager* Manager;
    DBRole Role;
    int Mode;
    int Login;
    int PasswordChanged = 0;
    std::string OpenedName;  // never offered as its own group
};
