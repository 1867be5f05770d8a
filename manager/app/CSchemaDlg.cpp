/*
 * Implements the schemas page over Manager->Schemas.Schemas; each row is built with Manager->Roles
 * as well. Adding checks rights twice: SchemaAddRefusal runs before the schema dialog, and
 * SchemaGranteeRefusal runs on the grantees chosen in it. Edits go through AlterSchema and
 * deletions through DropSchema, with the row index. Each failure to add or drop shows a message
 * and returns false.
 */
#include "manager/app/CSchemaDlg.h"

#include "access/StringHelpers.h"
#include "manager/app/CAddSchemaDlg.h"
#include "manager/app/ShowRefusal.h"
#include "manager/core/SchemaRoads.h"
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

bool CSchemaDlg::AddRecord()
{
    if (ShowRefusal(SchemaAddRefusal(*Manager)))
        return false;
    DBSchema s;
    {
        // The dialog lives only inside the braces, so it is gone before the grantee check can show
        // a message.
        CAddSchemaDlg dlg(CAddSchemaDlg::MODE_ADD, Manager);
        if (dlg.DoModal() != IDOK)
            return false;
        s = dlg.GetSchema();
    }
    if (ShowRefusal(SchemaGranteeRefusal(*Manager, s)))
        return false;
    switch (AddSchema(*Manager, s)) {
    case AddResult::Added:
        return true;
    case AddResult::Duplicate:
        AfxMessageBox("Такая схема уже существует.", MB_OK | MB_ICONSTOP);
        return false;
    case AddResult::Failed:
        AfxMessageBox(SchemaAddFailedText, MB_OK | MB_ICONSTOP);
        return false;
    // No message here; false leaves it to RefillWhenApart to rebuild the rows if the list did
    // change.
    case AddResult::NotListed:
        return false;
    }
    return false;
}

bool CSchemaDlg::EditRecord(int index)
{
    // The edit check takes only the manager, so it is the same for every schema.
    if (index == -1 || ShowRefusal(SchemaEditRefusal(*Manager)))
        return false;
    CAddSchemaDlg dlg(CAddSchemaDlg::MODE_EDIT, Manager);
    dlg.SetSchema(Manager->Schemas.Schemas.GetAt(index));
    if (dlg.DoModal() != IDOK)
        return false;
    return Manager->AlterSchema(index, dlg.GetSchema());
}

bool CSchemaDlg::DeleteRecord(int index)
{
    // The delete check receives the index, so the decision can depend on the schema itself.
    if (index == -1 || ShowRefusal(SchemaDeleteRefusal(*Manager, index)))
        return false;
    const std::string question = FormatString("Вы уверены, что хотите удалить схему %s?",
                                              Manager->Schemas.Schemas.GetAt(index).Name.c_str());
    if (AfxMessageBox(question, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return false;
    // A true answer makes CListDlg remove the row, if the count dropped by one.
    if (Manager->DropSchema(index))
        return true;
    AfxMessageBox("Ошибка при удалении схемы", MB_OK);
    return false;
}
