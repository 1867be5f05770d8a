/*
 * Declares the dialog's ids, its two modes and the record it edits. In edit mode the caller seeds
 * the record with SetTablespace before showing the dialog, and after IDOK reads the result with
 * GetTablespace.
 */
#pragma once
// Adds a tablespace (name, owner, folder chosen or typed) or renames one.
#include "access/PGREDBManager.h"
#include "ui/Dialog.h"

class QLineEdit;

class CAddTablespaceDlg : public CDialog {
public:
    enum { IDD = 332 };
    enum { IDC_NAME = 1006, IDC_OWNER = 1012, IDC_PATH = 1013, IDC_BROWSE = 1028 };
    enum { MODE_ADD = 0, MODE_EDIT = 1 };

    CAddTablespaceDlg(int mode, PGREDBManager* manager);

    void SetTablespace(const DBTablespace& tablespace) { Tablespace = tablespace; }
    DBTablespace GetTablespace() const { return Tablespace; }

    QLineEdit* NameEdit = nullptr;
    QLineEdit* OwnerEdit = nullptr;
    QLineEdit* PathEdit = nullptr;

protected:
    void DoDataExchange(CDataExchange& dx) override;
    bool OnInitDialog() override;
    void OnOK() override;

private:
    void OnBrowse();

    PGREDBManager* Manager;
    DBTablespace Tablespace;
    // Fixed at construction: in edit mode the path edit is locked and the constructor keeps
    // whatever record SetTablespace gives.
    int Mode;
};
