/*
 * Implements the objects page over Manager->Objects. Adding runs the object dialog, checks the
 * chosen grantees with ObjectGranteeRefusal, then calls AddObject and maps each result to a
 * message and to true or false. Editing and deleting pass the row index to UpdateObjectTables and
 * DropObjectTables. Each slot's bool tells CListDlg whether the row set changed.
 */
#include "manager/app/CObjDlg.h"

#include "access/StringHelpers.h"
#include "manager/app/CAddObjDlg.h"
#include "manager/app/ShowRefusal.h"
#include "manager/core/ObjectRoads.h"
#include "platform/MessageBox.h"
#include "ui/ListControl.h"

void CObjDlg::SetupColumns()
{
    InsertColumns(ObjectColumns(List->width()));
}

void CObjDlg::FillRow(int index)
{
    SetRowTexts(index, ObjectRow(Manager->Objects.GetAt(index)));
}

int CObjDlg::RecordCount() const
{
    return Manager->Objects.GetCount();
}

bool CObjDlg::AddRecord()
{
    DBObject o;
    {
        // The braces end the dialog once its object is copied out, before any message box or
        // database work.
        CAddObjDlg dlg(CAddObjDlg::MODE_ADD, Manager);
        if (dlg.DoModal() != IDOK)
            return false;
        o = dlg.GetDBObject();
    }
    // A refusal that ShowRefusal reports stops the add before AddObject is called.
    if (ShowRefusal(ObjectGranteeRefusal(*Manager, o)))
        return false;
    switch (AddObject(*Manager, o)) {
    case AddObjectResult::Added:
        return true;
    case AddObjectResult::Duplicate:
        AfxMessageBox("Такой номер уже есть в адресной книге.", MB_OK | MB_ICONSTOP);
        return false;
    case AddObjectResult::CreateFailed:
        AfxMessageBox(ObjectAddFailedText, MB_OK | MB_ICONSTOP);
        return false;
    case AddObjectResult::UpdateFailed:
        // The tables are there and the object is listed as the server holds it.
        AfxMessageBox("Ошибка при обновлении объекта", MB_OK | MB_ICONSTOP);
        return true;
    }
    // Reached only by a result outside the listed cases.
    return false;
}

bool CObjDlg::EditRecord(int index)
{
    if (index == -1)
        return false;
    CAddObjDlg dlg(CAddObjDlg::MODE_EDIT, Manager);
    dlg.SetDBObject(Manager->Objects.GetAt(index));
    if (dlg.DoModal() != IDOK)
        return false;
    return Manager->UpdateObjectTables(index, dlg.GetDBObject());
}

bool CObjDlg::DeleteRecord(int index)
{
    if (index == -1)
        return false;
    const std::string question =
        FormatString("Вы уверены, что хотите удалить объект №%04i?", Manager->Objects.GetAt(index).Number);
    if (AfxMessageBox(question, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return false;
    // The drop's own result is the answer, so a failed drop leaves the row in place.
    return Manager->DropObjectTables(index);
}
