#include "manager/app/CSchemaDlg.h"

#include "ui/ListControl.h"

void CSchemaDlg::SetupColumns()
{
    InsertColumns(SchemaColumns(List->width()));
}

void CSchemaDlg::FillRow(int index)
{
    SetRowTexts(index, SchemaRow(Manager->Schemas.Schemas.GetAt(index), Manager->Roles));
}

int CSchemaDlg::RecordCount() const
{
    return Manager->Schemas.Schemas.GetCount();
}
