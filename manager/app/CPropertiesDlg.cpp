/*
 * Edits a copy of the DBTableDefaults it is given. OnInitDialog loads the copy's schema, write
 * text and read text into three edits, and OnOK writes them back before ending with IDOK. The
 * caller reads the result through GetDefaults after DoModal.
 */
#include "manager/app/CPropertiesDlg.h"

namespace {
DialogResource PropertiesResource()
{
    using C = CPropertiesDlg;
    // Only the three edits have ids of their own; the labels and the group box share IDC_STATIC
    // and are never addressed.
    return {C::IDD, "Параметры", 322, 92, DS_MODALFRAME, {
        {C::IDC_SCHEMA, ControlKind::Edit,       "",       120, 18, 192, 12},
        {C::IDC_WRITE,  ControlKind::Edit,       "",       120, 47, 192, 12},
        {C::IDC_READ,   ControlKind::Edit,       "",       120, 60, 192, 12},
        {IDOK,          ControlKind::PushButton, "OK",     270, 78,  50, 14, CS_DEFAULT},
        {IDCANCEL,      ControlKind::PushButton, "Cancel", 216, 78,  50, 14},
        {IDC_STATIC, ControlKind::Label,    "Схема:",                 12, 18, 102, 12},
        {IDC_STATIC, ControlKind::Label,    "Пользователь или группы пользователей через запятую", 18, 35, 294, 12},
        {IDC_STATIC, ControlKind::Label,    "Разрешение на запись:",  12, 47, 102, 12},
        {IDC_STATIC, ControlKind::Label,    "Разрешение на чтение:",  12, 60, 102, 12},
        {IDC_STATIC, ControlKind::GroupBox, "При создании новой таблицы", 6, 6, 312, 72},
    }};
}
}

CPropertiesDlg::CPropertiesDlg(DBTableDefaults defaults, QWidget* parent)
    : CDialog(PropertiesResource(), parent), Defaults(std::move(defaults))
{
}

bool CPropertiesDlg::OnInitDialog()
{
    // The edits are filled only after the base initialisation.
    CDialog::OnInitDialog();
    SetDlgItemText(IDC_SCHEMA, Defaults.GetSchema());
    SetDlgItemText(IDC_WRITE, Defaults.GetWriteText());
    SetDlgItemText(IDC_READ, Defaults.GetReadText());
    return true;
}

void CPropertiesDlg::OnOK()
{
    // The copy changes only here, on OK, so after Cancel GetDefaults returns the values the dialog
    // was given.
    Defaults.SetSchema(GetDlgItemText(IDC_SCHEMA));
    Defaults.SetWriteText(GetDlgItemText(IDC_WRITE));
    Defaults.SetReadText(GetDlgItemText(IDC_READ));
    EndDialog(IDOK);
}
