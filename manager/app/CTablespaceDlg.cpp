/*
 * Implements the tablespaces page over Manager->Tablespaces. The add check runs on Manager->Roles
 * before the tablespace dialog opens, and AddTablespace's result picks the message. Edits end in
 * RenameTablespace and deletions in DropTablespace, both with the row index; each failure shows a
 * message and returns false.
 */
#include "manager/app/CTablespaceDlg.h"

#include "access/StringHelpers.h"
#include "manager/app/CAddTablespaceDlg.h"
#include "manager/app/ShowRefusal.h"
#include "manager/core/TablespaceRoads.h"
#include "ui/ListControl.h"

void CTablespaceDlg::SetupColumns()
{
    InsertColumns(TablespaceColumns(List->width()));
}

void CTablespaceDlg::FillRow(int index)
{
    SetRowTexts(index, TablespaceRow(Manager->Tablespaces.GetAt(index)));
}

int CTablespaceDlg::RecordCount() const
{
    return Manager->Tablespaces.GetCount();
}

bool CTablespaceDlg::AddRecord()
{
    // Only the role lists decide whether adding is allowed.
    if (ShowRefusal(TablespaceAddRefusal(Manager->Roles)))
        return false;
    DBTablespace t;
    {
        CAddTablespaceDlg dlg(CAddTablespaceDlg::MODE_ADD, Manager);
        if (dlg.DoModal() != IDOK)
            return false;
        t = dlg.GetTablespace();
    }
    // Duplicate has a fixed message, while Failed and NotListed share a text built from the
    // connection.
    switch (AddTablespace(*Manager, t)) {
    case AddResult::Added:
        return true;
    case AddResult::Duplicate:
        AfxMessageBox("Такое табличное пространство уже существует.", MB_OK | MB_ICONSTOP);
        return false;
    case AddResult::Failed:
    case AddResult::NotListed:
        // The text depends on Connection.SqlState as AddTablespace left it.
        AfxMessageBox(TablespaceAddFailureText(Manager->Connection.SqlState), MB_OK | MB_ICONSTOP);
        return false;
    }
    return false;
}

bool CTablespaceDlg::EditRecord(int index)
{
    // The index is tested first, so the refusal check never sees -1.
    if (index == -1 || ShowRefusal(TablespaceEditRefusal(*Manager, index)))
        return false;
    CAddTablespaceDlg dlg(CAddTablespaceDlg::MODE_EDIT, Manager);
    dlg.SetTablespace(Manager->Tablespaces.GetAt(index));
    if (dlg.DoModal() != IDOK)
        return false;
    // The dialog's whole tablespace is passed to RenameTablespace, which decides the change; false
    // keeps the old row text.
    if (Manager->RenameTablespace(index, dlg.GetTablespace()))
        return true;
    AfxMessageBox("Ошибка при изменении табличного пространства.", MB_OK);
    return false;
}

bool CTablespaceDlg::DeleteRecord(int index)
{
    if (index == -1 || ShowRefusal(TablespaceDeleteRefusal(*Manager, index)))
        return false;
    // The question names the tablespace by its current name from the list.
    const std::string question = FormatString("Вы уверены, что хотите удалить табличное пространство %s?",
                                              Manager->Tablespaces.GetAt(index).Name.c_str());
    if (AfxMessageBox(question, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return false;
    // A true answer lets CListDlg remove row index.
    if (Manager->DropTablespace(index))
        return true;
    AfxMessageBox("Ошибка при удалении табличного пространства.", MB_OK);
    return false;
}
