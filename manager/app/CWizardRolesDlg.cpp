/*
 * Step 3's page gathers users in memory. Each press of Добавить turns the name, password and
 * checkbox into a DBRole that belongs to either the write or the read group given to the
 * constructor. The role is added to NewUsers and shown as a list row. Nothing goes to the database
 * here; the wizard reads the list through GetUsers.
 */
#include "manager/app/CWizardRolesDlg.h"

#include "ui/DataExchange.h"
#include "ui/ListControl.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

namespace {

DialogResource RolesResource()
{
    return {CWizardRolesDlg::IDD, "", 260, 92, DS_CHILD, {
        {CWizardRolesDlg::IDC_USERS, ControlKind::ListControl, "", 0, 0, 108, 90},
        {IDC_STATIC, ControlKind::GroupBox, "Новый пользователь", 114, 0, 146, 90},
        {IDC_STATIC, ControlKind::Label, "Наименование:", 120, 12, 134, 8},
        {CWizardRolesDlg::IDC_NAME, ControlKind::Edit, "", 120, 21, 134, 12},
        {IDC_STATIC, ControlKind::Label, "Пароль:", 120, 37, 134, 8},
        {CWizardRolesDlg::IDC_PASSWORD, ControlKind::Edit, "", 120, 46, 134, 12, CS_PASSWORD},
        {CWizardRolesDlg::IDC_MAY_WRITE, ControlKind::CheckBox, "Может добавлять отчеты в БД", 120, 61, 134, 10},
        {CWizardRolesDlg::IDC_ADD, ControlKind::PushButton, "Добавить", 200, 74, 54, 12},
    }};
}

}  // namespace

CWizardRolesDlg::CWizardRolesDlg(std::string readGroup, std::string writeGroup, QWidget* parent)
    : CDialog(RolesResource(), parent), ReadGroup(std::move(readGroup)), WriteGroup(std::move(writeGroup))
{
    // Enter and Escape close neither the page nor the wizard.
    MapCommand(IDOK, [] {});
    MapCommand(IDCANCEL, [] {});
    MapCommand(IDC_ADD, [this] { OnAdd(); });
}

void CWizardRolesDlg::DoDataExchange(CDataExchange& dx)
{
    dx.Control(IDC_USERS, List);
    dx.Control(IDC_NAME, NameEdit);
    dx.Control(IDC_PASSWORD, PasswordEdit);
    dx.Control(IDC_MAY_WRITE, MayWriteCheck);
    dx.Control(IDC_ADD, AddButton);
}

bool CWizardRolesDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    // The two columns split the list's width evenly; a list 216 pixels wide gets two 108-pixel
    // columns.
    const int half = List->width() / 2;
    List->InsertColumn(0, "Имя", LVCFMT_LEFT, half);
    List->InsertColumn(1, "Привилегии", LVCFMT_LEFT, half);
    return true;
}

void CWizardRolesDlg::OnAdd()
{
    // Nothing is checked here: a bad or repeated name fails in step 3.
    DBRole role;
    role.Name = NameEdit->text().toStdString();
    role.Password = PasswordEdit->text().toStdString();
    const bool mayWrite = MayWriteCheck->isChecked();
    // Each user joins exactly one group: the write group when ticked, otherwise the read group.
    role.MemberOf.Add(mayWrite ? WriteGroup : ReadGroup);
    NewUsers.Add(role);
    // List rows are appended in the same order as NewUsers, so row n shows user n.
    int row = List->InsertItem(List->GetItemCount(), role.Name);
    List->SetItemText(row, 1, mayWrite ? "Добавление" : "Считывание");
    NameEdit->clear();
    PasswordEdit->clear();
    // Unticking after each add makes the next user a reader unless the box is ticked again.
    MayWriteCheck->setChecked(false);
}
