#include "manager/app/CDatabaseDlg.h"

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
