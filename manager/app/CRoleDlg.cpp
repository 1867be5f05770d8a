/*
 * Shows the manager's login roles: the columns, rows and count come from Roles.Users, with false
 * passed as the flag.
 */
#include "manager/app/CRoleDlg.h"

#include "ui/ListControl.h"

void CRoleDlg::SetupColumns()
{
    InsertColumns(RoleColumns(List->width(), false));
}

void CRoleDlg::FillRow(int index)
{
    SetRowTexts(index, RoleRow(Manager->Roles.Users.GetAt(index), false));
}

int CRoleDlg::RecordCount() const
{
    return Manager->Roles.Users.GetCount();
}
