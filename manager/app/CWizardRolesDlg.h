/*
 * Declares step 3's page: the two group names a new user can join, the users added so far, and the
 * widgets bound through data exchange.
 */
#pragma once
// The page of step 3: the users to create, each a reader or a writer.
#include "access/DBList.h"
#include "access/DBRole.h"
#include "ui/Dialog.h"

#include <string>

class CListCtrl;
class QCheckBox;
class QLineEdit;
class QPushButton;

class CWizardRolesDlg : public CDialog {
public:
    enum {
        IDD = 336,
        IDC_NAME = 1006,
        IDC_PASSWORD = 1011,
        IDC_USERS = 1038,
        IDC_ADD = 1039,
        IDC_MAY_WRITE = 1040,
    };
    CWizardRolesDlg(std::string readGroup, std::string writeGroup, QWidget* parent = nullptr);

    // The wizard checks this list's count at step 3 and passes it to the worker.
    DBList<DBRole> GetUsers() const { return NewUsers; }
    void OnAdd();

    // Both names are fixed at construction; OnAdd picks exactly one of them per user.
    const std::string ReadGroup;
    const std::string WriteGroup;
    DBList<DBRole> NewUsers;
    CListCtrl* List = nullptr;
    QLineEdit* NameEdit = nullptr;
    QLineEdit* PasswordEdit = nullptr;
    QCheckBox* MayWriteCheck = nullptr;
    QPushButton* AddButton = nullptr;

protected:
    void DoDataExchange(CDataExchange& dx) override;
    bool OnInitDialog() override;
};
