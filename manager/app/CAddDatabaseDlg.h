#pragma once
// Adds a database with its owner and the roles that may create objects in
// it and connect to it (typed, or through the user and group picker).
#include "access/PGREDBManager.h"
#include "ui/Dialog.h"

class QLineEdit;
class QPushButton;

class CAddDatabaseDlg : public CDialog {
public:
    enum { IDD = 333 };
    enum {
        IDC_NAME = 1006,
        IDC_OWNER = 1012,
        IDC_CREATE = 1019,
        IDC_CREATE_PICK = 1020,
        IDC_CONNECT = 1289,
        IDC_CONNECT_PICK = 1029,
    };
    enum { MODE_ADD = 0, MODE_EDIT = 1 };

    CAddDatabaseDlg(int mode, PGREDBManager* manager);

    DBDatabase GetDatabase() const { return Database; }

    QLineEdit* NameEdit = nullptr;
    QLineEdit* OwnerEdit = nullptr;
    QLineEdit* CreateEdit = nullptr;
    QPushButton* CreateButton = nullptr;
    QLineEdit* ConnectEdit = nullptr;
    QPushButton* ConnectButton = nullptr;

protected:
    void DoDataExchange(CDataExchange& dx) override;
    bool OnInitDialog() override;
    void OnOK() override;

private:
    void FillControls();
    void ReadControls();
    void OpenPicker(int field);
    LRESULT OnUserlistSelected(WPARAM text, LPARAM field);

    PGREDBManager* Manager;
    DBDatabase Database;
    int Mode;
};
