#include "manager/app/CTablespaceDlg.h"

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
