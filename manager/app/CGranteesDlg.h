#pragma once
// The common base of the dialogs that add a record with a name, its owner and
// two lists of roles granted a right on it, each list filled through the user
// and group picker beside it (or typed, where its edit is enabled).
#include "access/PGREDBManager.h"
#include "ui/Dialog.h"

#include <string>

class QLineEdit;
class QPushButton;

class CGranteesDlg : public CDialog {
public:
    enum { MODE_ADD = 0, MODE_EDIT = 1 };

    // What sets one such dialog apart. Grantee ids and pickers are by picker
    // field: 0 the create list, 1 the second list.
    struct Layout {
        int Id;
        const char* Caption;
        int NameId, OwnerId;
        int GranteeIds[2];
        int PickIds[2];
        const char* SecondLabel;
        unsigned GranteeStyle;  // of both grantee edits
    };

    QLineEdit* NameEdit = nullptr;
    QLineEdit* OwnerEdit = nullptr;
    QLineEdit* GranteeEdits[2] = {};
    QPushButton* PickButtons[2] = {};

protected:
    // The parts of the dialog's record that its controls show.
    struct RecordFields {
        std::string* Name;
        std::string* Owner;
        DBList<std::string>* Grantees[2];
    };

    CGranteesDlg(const Layout& layout, int mode, PGREDBManager* manager);

    virtual RecordFields Fields() = 0;
    // The names the picker of field does not offer.
    virtual DBList<std::string> NotOffered(int field) const;

    void DoDataExchange(CDataExchange& dx) override;
    bool OnInitDialog() override;
    void OnOK() override;

    PGREDBManager* Manager;
    int Mode;

private:
    void FillControls();
    void ReadControls();
    void OpenPicker(int field);
    LRESULT OnUserlistSelected(WPARAM text, LPARAM field);

    Layout layout;
};
