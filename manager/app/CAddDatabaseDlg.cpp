/*
 * Gives the shared grantee dialog this dialog's ids and labels, starts from a new database only
 * when adding, and exposes the record's fields for the base to fill and read.
 */
#include "manager/app/CAddDatabaseDlg.h"

#include "manager/core/DatabaseRoads.h"

CAddDatabaseDlg::CAddDatabaseDlg(int mode, PGREDBManager* manager)
    : CGranteesDlg({IDD, "Добавление новой базы данных", IDC_NAME, IDC_OWNER, {IDC_CREATE, IDC_CONNECT},
                    {IDC_CREATE_PICK, IDC_CONNECT_PICK}, "Соединение:", 0},
                   mode, manager)
{
    if (Mode == MODE_ADD)
        Database = NewDatabase(*Manager);
}

CGranteesDlg::RecordFields CAddDatabaseDlg::Fields()
{
    return {&Database.Name, &Database.Owner, {&Database.CreateGrantees, &Database.ConnectGrantees}};
}
