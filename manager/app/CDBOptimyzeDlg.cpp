/*
 * Shows the optimisation options bound to Params by DoDataExchange: the delete-old checkbox, its
 * date and the compaction checkbox. The date picker is enabled only while delete-old is checked.
 * This is set once when the dialog opens and again on each click of that box. The dialog has no
 * OnOK of its own.
 */
#include "manager/app/CDBOptimyzeDlg.h"

#include "ui/DataExchange.h"
#include "ui/DateTimePicker.h"

#include <QCheckBox>

namespace {

DialogResource OptimyzeResource()
{
    return {CDBOptimyzeDlg::IDD, "Опитимизация базы данных", 244, 70, DS_MODALFRAME, {
        {IDC_STATIC, ControlKind::GroupBox, "Параметры оптимизации", 7, 3, 230, 44},
        {CDBOptimyzeDlg::IDC_DELETE_OLD, ControlKind::CheckBox, "Удалить из базы данных отчеты старше:", 14, 14, 152, 12},
        {CDBOptimyzeDlg::IDC_DATE, ControlKind::DateTimePicker, "", 168, 13, 62, 13, CS_CALENDAR | CS_RIGHT},
        {CDBOptimyzeDlg::IDC_OPTIMIZE, ControlKind::CheckBox, "Оптимизировать базу данных", 14, 30, 140, 12},
        {IDOK, ControlKind::PushButton, "OK", 133, 51, 50, 14, CS_DEFAULT},
        {IDCANCEL, ControlKind::PushButton, "Cancel", 187, 51, 50, 14},
    }};
}

}  // namespace

CDBOptimyzeDlg::CDBOptimyzeDlg(QWidget* parent) : CDialog(OptimyzeResource(), parent)
{
    // Each click of the checkbox re-reads its state and enables or disables the date to match.
    MapCommand(IDC_DELETE_OLD, [this] { EnableDate(); });
}

void CDBOptimyzeDlg::DoDataExchange(CDataExchange& dx)
{
    dx.Check(IDC_OPTIMIZE, Params.Optimize);
    dx.Check(IDC_DELETE_OLD, Params.DeleteOld);
    dx.DateTime(IDC_DATE, Params.Date);
}

bool CDBOptimyzeDlg::OnInitDialog()
{
    // The short date; the time of day stays the default's midnight.
    Item<CDateTimeCtrl>(IDC_DATE)->SetFormat("dd.MM.yyyy");
    // EnableDate runs after the base call, so it reads the checkbox as it stands once the base has
    // set up the dialog.
    bool focus = CDialog::OnInitDialog();
    EnableDate();
    return focus;
}

void CDBOptimyzeDlg::EnableDate()
{
    GetDlgItem(IDC_DATE)->setEnabled(Item<QCheckBox>(IDC_DELETE_OLD)->isChecked());
}
