#pragma once
// Adds a schema with its owner and the roles that may create objects in it
// and use it, or changes those roles of an existing one (through the user
// and group picker).
#include "access/PGREDBManager.h"
#include "ui/Dialog.h"

class QLineEdit;
class QPushButton;

class CAddSchemaDlg : public CDialog {
public:
    enum { IDD = 137 };
    enum {
        IDC_NAME = 1006,
        IDC_OWNER = 1012,
        IDC_CREATE = 1019,
        IDC_CREATE_PICK = 1020,
        IDC_USAGE = 1021,
        IDC_USAGE_PICK = 1022,
    };
    enum { MODE_ADD = 0, MODE_EDIT = 1 };

    CAddSchemaDlg(int mode, PGREDBManager* manager);

    void SetSchema(const DBSchema& schema) { Schema = schema; }
    DBSchema GetSchema() const { return Schema; }

    QLineEdit* NameEdit = nullptr;
    QLineEdit* OwnerEdit = nullptr;
    QLineEdit* UsageEdit = nullptr;
    QPushButton* UsageButton = nullptr;
    QLineEdit* CreateEdit = nullptr;
    QPushButton* CreateButton = nullptr;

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
    DBSchema Schema;
    int Mode;
};
