/*
 * Fills the group roles page from the manager's Roles.Groups, one row per group, calling
 * RoleColumns and RoleRow with true.
 */
#include "manager/app/CGrouproleDlg.h"

#include "ui/ListControl.h"

void CGrouproleDlg::SetupColumns()
{
    InsertColumns(RoleColumns(List->width(), true));
}

void CGrouproleDlg::FillRow(int index)
{
    SetRowTexts(index, RoleRow(Manager->Roles.Groups.GetAt(index), true));
}

int CGrouproleDlg::RecordCount() const
{
    return Manager->Roles.Groups.GetCount();
}
