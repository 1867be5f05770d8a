/*
 * Shows a read-only child page with four standard names: the database, the default schema, the
 * read group and the write group. OnInitDialog fills them once from a default-built StandardNames.
 * Nothing on the page can be edited, and no commands are mapped.
 */
#include "manager/app/CWizardDefaultsDlg.h"

#include "manager/core/CSetupHelper.h"

namespace {

DialogResource DefaultsResource()
{
    // DS_CHILD makes the page part of another window. Only the four value labels have ids to be
    // set, and the captions share IDC_STATIC.
    return {CWizardDefaultsDlg::IDD, "", 266, 92, DS_CHILD, {
        {IDC_STATIC, ControlKind::Label, "Название базы данных:", 6, 22, 154, 10},
        {IDC_STATIC, ControlKind::Label, "Название стандартной схемы:", 6, 34, 154, 10},
        {IDC_STATIC, ControlKind::Label, "Группа пользователей с правом на чтение:", 6, 46, 154, 10},
        {IDC_STATIC, ControlKind::Label, "Группа пользователей с правом на запись:", 6, 58, 154, 10},
        {CWizardDefaultsDlg::IDC_DATABASE, ControlKind::Label, "", 162, 22, 98, 10},
        {CWizardDefaultsDlg::IDC_SCHEMA, ControlKind::Label, "", 162, 34, 98, 10},
        {CWizardDefaultsDlg::IDC_READ_GROUP, ControlKind::Label, "", 162, 46, 98, 10},
        {CWizardDefaultsDlg::IDC_WRITE_GROUP, ControlKind::Label, "", 162, 58, 98, 10},
    }};
}

}  // namespace

CWizardDefaultsDlg::CWizardDefaultsDlg(QWidget* parent) : CDialog(DefaultsResource(), parent) {}

bool CWizardDefaultsDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    // The names are whatever a default-built StandardNames holds, so the page offers nothing to
    // choose.
    const StandardNames names;
    // Each value goes into the label beside its caption, in the same top-to-bottom order.
    SetDlgItemText(IDC_DATABASE, names.Database);
    SetDlgItemText(IDC_SCHEMA, names.Schema);
    SetDlgItemText(IDC_READ_GROUP, names.ReadGroup);
    SetDlgItemText(IDC_WRITE_GROUP, names.WriteGroup);
    return true;
}
