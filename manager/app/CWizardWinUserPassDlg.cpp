/*
 * Step 1's child page holds one masked password field; GetPassword reads its text, which the
 * wizard checks for emptiness and hands to the worker as it is at that moment.
 */
#include "manager/app/CWizardWinUserPassDlg.h"

namespace {

DialogResource PasswordResource()
{
    return {CWizardWinUserPassDlg::IDD, "", 266, 92, DS_CHILD, {
        {IDC_STATIC, ControlKind::Label, "Пароль:", 48, 40, 70, 12},
        {CWizardWinUserPassDlg::IDC_PASSWORD, ControlKind::Edit, "", 126, 40, 90, 12, CS_PASSWORD},
    }};
}

}  // namespace

CWizardWinUserPassDlg::CWizardWinUserPassDlg(QWidget* parent) : CDialog(PasswordResource(), parent)
{
    // Enter and Escape close neither the page nor the wizard.
    MapCommand(IDOK, [] {});
    MapCommand(IDCANCEL, [] {});
}

std::string CWizardWinUserPassDlg::GetPassword() const { return GetDlgItemText(IDC_PASSWORD); }
