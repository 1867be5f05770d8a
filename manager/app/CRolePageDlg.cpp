/*
 * Implements the page shared by login roles and group roles. Roles() picks the list from Login,
 * and every slot reads through it, so the same code serves both pages. The Role*Refusal helpers
 * check the connected user's rights before any dialog opens. AlterRole and DropRole receive the
 * row index together with Login, so that they act on the right list.
 */
#include "manager/app/CRolePageDlg.h"

#include "access/StringHelpers.h"
#include "manager/app/CAddRoleDlg.h"
#include "manager/app/ShowRefusal.h"
#include "manager/core/RoleRoads.h"
#include "ui/ListControl.h"

CRolePageDlg::CRolePageDlg(PGREDBManager* manager, WindowRef mainWindow, int login)
    : CListDlg(manager, mainWindow), Login(login)
{
}

const DBList<DBRole>& CRolePageDlg::Roles() const
{
    // Any nonzero Login selects the login roles.
    return Login ? Manager->Roles.Users : Manager->Roles.Groups;
}

void CRolePageDlg::SetupColumns()
{
    // !Login is true only on the group page, and it switches the column and row layout.
    InsertColumns(RoleColumns(List->width(), !Login));
}

void CRolePageDlg::FillRow(int index)
{
    SetRowTexts(index, RoleRow(Roles().GetAt(index), !Login));
}

int CRolePageDlg::RecordCount() const
{
    return Roles().GetCount();
}

bool CRolePageDlg::AddRecord()
{
    // The right to add is checked on the role lists alone, before the dialog opens.
    if (ShowRefusal(RoleAddRefusal(Manager->Roles), MB_OK))
        return false;
    DBRole r;
    {
        CAddRoleDlg dlg(CAddRoleDlg::MODE_ADD, Manager, Login);
        if (dlg.DoModal() != IDOK)
            return false;
        r = dlg.GetRole();
    }
    // Failed and NotListed give the same message and report no change; if the list moved anyway,
    // RefillWhenApart rebuilds it.
    switch (AddRole(*Manager, Login, r)) {
    case AddResult::Added:
        return true;
    case AddResult::Duplicate:
        AfxMessageBox("Такая роль уже существует.", MB_OK | MB_ICONSTOP);
        return false;
    case AddResult::Failed:
    case AddResult::NotListed:
        AfxMessageBox("Ошибка при добавлении роли", MB_OK | MB_ICONSTOP);
        return false;
    }
    return false;
}

bool CRolePageDlg::EditRecord(int index)
{
    // The index is tested first, so GetAt is never called with -1.
    if (index == -1 || ShowRefusal(RoleEditRefusal(*Manager, Roles().GetAt(index))))
        return false;
    CAddRoleDlg dlg(CAddRoleDlg::MODE_EDIT, Manager, Login);
    dlg.SetRole(Roles().GetAt(index));
    if (dlg.DoModal() != IDOK)
        return false;
    // Login tells AlterRole which list the index refers to.
    return Manager->AlterRole(index, dlg.GetRole(), Login);
}

bool CRolePageDlg::DeleteRecord(int index)
{
    if (index == -1 || ShowRefusal(RoleDeleteRefusal(*Manager, Roles().GetAt(index))))
        return false;
    const std::string question =
        FormatString("Вы уверены, что хотите удалить роль %s?", Roles().GetAt(index).Name.c_str());
    if (AfxMessageBox(question, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return false;
    // Only a failed drop after a confirmed question shows the error.
    if (Manager->DropRole(index, Login))
        return true;
    AfxMessageBox("Ошибка при удалении роли", MB_OK);
    return false;
}
