#pragma once
// What the roles page and the group roles page share: one of the manager's
// two role lists, added to, edited and dropped through the role dialog with
// the connected user's rights checked first.
#include "manager/app/CListDlg.h"

class CRolePageDlg : public CListDlg {
public:
    // login 1: the login roles; 0: the group roles.
    CRolePageDlg(PGREDBManager* manager, WindowRef mainWindow, int login);

protected:
    void FillRow(int index) override;
    void SetupColumns() override;
    bool AddRecord() override;
    bool EditRecord(int index) override;
    bool DeleteRecord(int index) override;
    int RecordCount() const override;

private:
    const DBList<DBRole>& Roles() const;

    int Login;
};
