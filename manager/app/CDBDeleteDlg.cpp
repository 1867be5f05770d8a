/*
 * Asks for the moment of the clean-up through one date-and-time picker bound to Date by
 * DoDataExchange. Date starts as now. OnOK reads the picker and rebuilds the value from its parts
 * with the seconds set to zero, then ends with IDOK.
 */
#include "manager/app/CDBDeleteDlg.h"

#include "ui/DataExchange.h"
#include "ui/DateTimePicker.h"

namespace {

DialogResource DeleteResource()
{
    return {CDBDeleteDlg::IDD, "Очистка базы данных", 244, 58, DS_MODALFRAME, {
        {IDC_STATIC, ControlKind::GroupBox, "Параметры", 7, 3, 230, 32},
        {IDC_STATIC, ControlKind::Label, "Удалить из базы данных отчеты после:", 14, 15, 136, 12},
        {CDBDeleteDlg::IDC_DATE, ControlKind::DateTimePicker, "", 152, 14, 78, 13, CS_UPDOWN | CS_RIGHT},
        {IDOK, ControlKind::PushButton, "OK", 133, 39, 50, 14, CS_DEFAULT},
        {IDCANCEL, ControlKind::PushButton, "Cancel", 187, 39, 50, 14},
    }};
}

}  // namespace

CDBDeleteDlg::CDBDeleteDlg(QWidget* parent) : CDialog(DeleteResource(), parent), Date(OleDateTime::Now()) {}

void CDBDeleteDlg::DoDataExchange(CDataExchange& dx) { dx.DateTime(IDC_DATE, Date); }

bool CDBDeleteDlg::OnInitDialog()
{
    // The format shows minutes but no seconds, which matches what OnOK keeps.
    Item<CDateTimeCtrl>(IDC_DATE)->SetFormat("yyyy.MM.dd HH:mm");
    return CDialog::OnInitDialog();
}

void CDBDeleteDlg::OnOK()
{
    // If the exchange fails, the dialog stays open.
    if (!UpdateData(true))
        return;
    OleDateTime::Parts p{};
    // Example: 14:37:52 becomes 14:37:00. If the parts cannot be read, Date keeps the value as
    // read, seconds included.
    if (Date.GetParts(p))
        Date = OleDateTime::FromParts(p.Year, p.Month, p.Day, p.Hour, p.Minute, 0);
    EndDialog(IDOK);
}
