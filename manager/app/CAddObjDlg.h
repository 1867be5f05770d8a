/*
 * Declares the object dialog: each IDC value ties a control of the resource table to a widget
 * pointer that DoDataExchange fills, and Mode picks add or edit behaviour. The record goes in
 * through SetDBObject and comes out through GetDBObject after OK.
 */
#pragma once
// Adds or edits one tracked object: number, name, controller channel,
// schema, owner and the roles that may write and read its tables (through
// the user and group picker).
#include "access/PGREDBManager.h"
#include "ui/Dialog.h"

class QComboBox;
class QLineEdit;
class QPushButton;

class CAddObjDlg : public CDialog {
public:
    enum { IDD = 129 };
    enum {
        IDC_NUMBER = 1002,
        IDC_ID = 1003,
        IDC_TYPE = 1004,
        IDC_SCHEMA = 1005,
        IDC_NAME = 1006,
        IDC_WRITE = 1008,
        IDC_READ = 1009,
        IDC_PHONE = 1010,
        IDC_PASSWORD = 1011,
        IDC_OWNER = 1012,
        IDC_WRITE_PICK = 1017,
        IDC_READ_PICK = 1018,
    };
    // MODE_EDIT fixes the number and schema and changes the title; MODE_ADD starts from a new
    // object.
    enum { MODE_ADD = 0, MODE_EDIT = 1 };

    CAddObjDlg(int mode, PGREDBManager* manager);

    void SetDBObject(const DBObject& object) { Object = object; }
    DBObject GetDBObject() const { return Object; }

    // These stay null until DoDataExchange binds them to the dialog's controls.
    QLineEdit* NumberEdit = nullptr;
    QLineEdit* NameEdit = nullptr;
    QLineEdit* IdEdit = nullptr;
    QComboBox* TypeCombo = nullptr;
    QLineEdit* PhoneEdit = nullptr;
    QLineEdit* PasswordEdit = nullptr;
    QComboBox* SchemaCombo = nullptr;
    QLineEdit* OwnerEdit = nullptr;
    QLineEdit* WriteEdit = nullptr;
    QPushButton* WriteButton = nullptr;
    QLineEdit* ReadEdit = nullptr;
    QPushButton* ReadButton = nullptr;

protected:
    void DoDataExchange(CDataExchange& dx) override;
    bool OnInitDialog() override;
    void OnOK() override;

private:
    void FillControls();
    void FillChannelControls();
    void ReadControls();
    void ReadChannelControls();
    void OpenPicker(int field);
    LRESULT OnUserlistSelected(WPARAM text, LPARAM field);

    PGREDBManager* Manager;
    DBObject Object;
    int Mode;
};
