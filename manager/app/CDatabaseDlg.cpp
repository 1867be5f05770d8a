/*
 * Fills the list page from the manager's Databases, building each row's texts with DatabaseRow,
 * which also uses the roles. Adding passes through the refusal checks, the database dialog and
 * AddDatabase; a true result tells the page that the list changed. Editing and deleting show a
 * refusal for a selected row and always return false.
 */
#include "manager/app/CDatabaseDlg.h"

#include "manager/app/CAddDatabaseDlg.h"
#include "manager/app/ShowRefusal.h"
#include "manager/core/DatabaseRoads.h"
#include "ui/ListControl.h"

void CDatabaseDlg::SetupColumns()
{
    InsertColumns(DatabaseColumns(List->width()));
}

void CDatabaseDlg::FillRow(int index)
{
    SetRowTexts(index, DatabaseRow(Manager->Databases.GetAt(index), Manager->Roles));
}

int CDatabaseDlg::RecordCount() const
{
    return Manager->Databases.GetCount();
}

bool CDatabaseDlg::AddRecord()
{
    // A true result from ShowRefusal stops the add before the dialog even opens.
    if (ShowRefusal(DatabaseAddRefusal(Manager->Roles)))
        return false;
    DBDatabase d;
    {
        CAddDatabaseDlg dlg(CAddDatabaseDlg::MODE_ADD, Manager);
        if (dlg.DoModal() != IDOK)
            return false;
        d = dlg.GetDatabase();
    }
    // The grantees of the filled-in record are checked after the dialog closes and before
    // AddDatabase runs.
    if (ShowRefusal(DatabaseGranteeRefusal(*Manager, d)))
        return false;
    switch (AddDatabase(*Manager, d)) {
    case AddResult::Added:
        return true;
    case AddResult::Duplicate:
        AfxMessageBox("Такая база данных уже существует.", MB_OK | MB_ICONSTOP);
        return false;
    case AddResult::Failed:
        AfxMessageBox(DatabaseAddFailedText, MB_OK | MB_ICONSTOP);
        return false;
    // NotListed returns false without a message of its own.
    case AddResult::NotListed:
        return false;
    }
    // Reached only for a value outside the four cases.
    return false;
}

bool CDatabaseDlg::EditRecord(int index)
{
    // With no selection (-1) nothing is shown.
    if (index != -1)
        ShowRefusal(DatabaseEditRefusal);
    return false;
}

bool CDatabaseDlg::DeleteRecord(int index)
{
    if (index != -1)
        ShowRefusal(DatabaseDeleteRefusal);
    return false;
}
