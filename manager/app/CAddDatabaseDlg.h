#pragma once
// Adds a database with its owner and the roles that may create objects in
// it and connect to it (typed, or through the user and group picker).
#include "manager/app/CGranteesDlg.h"

class CAddDatabaseDlg : public CGranteesDlg {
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

    CAddDatabaseDlg(int mode, PGREDBManager* manager);

    DBDatabase GetDatabase() const { return Database; }

protected:
    RecordFields Fields() override;

private:
    DBDatabase Database;
};
