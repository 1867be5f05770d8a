/*
 * Runs the add-or-edit dialog for one role. OnInitDialog copies Role into the controls, OnOK
 * copies them back and ends the dialog, and the ">" button opens a group picker whose choice
 * returns as a WM_USERLIST_SELECTED message. The caller fixes whether the role can log in; the
 * dialog only shows that and, when the role can log in, lets its password be set.
 */
#include "manager/app/CAddRoleDlg.h"

#include "access/StringHelpers.h"
#include "manager/app/CUserlistDlg.h"
#include "ui/DataExchange.h"
#include "ui/Notify.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

namespace {
DialogResource AddRoleResource()
{
    using C = CAddRoleDlg;
    return {C::IDD, "Добавление новой роли", 250, 160, DS_MODALFRAME, {
        {C::IDC_NAME,          ControlKind::Edit,       "",  108,   6, 132, 12},
        {C::IDC_PASSWORD,      ControlKind::Edit,       "",  108,  24, 132, 12, CS_PASSWORD},
        {C::IDC_LOGIN,         ControlKind::CheckBox,   "Может залогиниться",         108, 42, 132, 12, CS_DISABLED},
        {C::IDC_CREATEDB,      ControlKind::CheckBox,   "Может создавать объекты БД", 108, 60, 138, 12},
        {C::IDC_CREATEROLE,    ControlKind::CheckBox,   "Может создавать роли",       108, 78, 138, 12},
        {C::IDC_MEMBEROF,      ControlKind::Edit,       "",  108, 109, 120, 12, CS_DISABLED},
        {C::IDC_MEMBEROF_PICK, ControlKind::PushButton, ">", 228, 109,  12, 12},
        {IDOK,                 ControlKind::PushButton, "OK",     198, 132, 50, 14, CS_DEFAULT},
        {IDCANCEL,             ControlKind::PushButton, "Cancel", 144, 132, 50, 14},
        {IDC_STATIC, ControlKind::Label, "Наименование:",      12,   6, 90, 12},
        {IDC_STATIC, ControlKind::Label, "Пароль:",            12,  24, 90, 12},
        {IDC_STATIC, ControlKind::Label, "Пользователи или группы пользователей через запятую", 12, 96, 198, 12},
        {IDC_STATIC, ControlKind::Label, "Наследование прав:", 12, 108, 90, 12},
    }};
}
}

// Login fixes whether the role can log in; the check box only shows it.
CAddRoleDlg::CAddRoleDlg(int mode, PGREDBManager* manager, int login)
    : CDialog(AddRoleResource()), Manager(manager), Mode(mode), Login(login)
{
    MapCommand(IDC_MEMBEROF_PICK, [this] { OpenPicker(); });
    // This fires on every text change, including the one FillControls makes, which is why
    // OnInitDialog clears the flag afterwards.
    MapNotify(IDC_PASSWORD, EN_CHANGE, [this] { PasswordChanged = 1; });
    MapMessage(WM_USERLIST_SELECTED, [this](WPARAM w, LPARAM l) { return OnUserlistSelected(w, l); });
}

void CAddRoleDlg::DoDataExchange(CDataExchange& dx)
{
    dx.Control(IDC_NAME, NameEdit);
    dx.Control(IDC_PASSWORD, PasswordEdit);
    dx.Control(IDC_LOGIN, LoginCheck);
    dx.Control(IDC_CREATEDB, CreateDbCheck);
    dx.Control(IDC_CREATEROLE, CreateRoleCheck);
    dx.Control(IDC_MEMBEROF, MemberOfEdit);
    dx.Control(IDC_MEMBEROF_PICK, MemberOfButton);
}

bool CAddRoleDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    // A role's name never changes here; its groups change only through the picker.
    if (Mode == MODE_EDIT)
        NameEdit->setEnabled(false);
    MemberOfEdit->setEnabled(false);
    LoginCheck->setChecked(Login != 0);
    // A role that cannot log in gets no password field.
    PasswordEdit->setEnabled(Login != 0);
    LoginCheck->setEnabled(false);
    // The name as opened is kept so that the picker can exclude the role from its own groups.
    OpenedName = Role.Name;
    FillControls();
    PasswordChanged = 0;
    return true;
}

void CAddRoleDlg::FillControls()
{
    NameEdit->setText(QString::fromStdString(Role.Name));
    PasswordEdit->setText(QString::fromStdString(Role.Password));
    CreateDbCheck->setChecked(Role.CreateDB != 0);
    CreateRoleCheck->setChecked(Role.CreateRole != 0);
    MemberOfEdit->setText(QString::fromStdString(JoinStrings(Role.MemberOf, ',')));
}

void CAddRoleDlg::OnOK()
{
    // Adding always takes the typed password, and editing takes it only after a change the user
    // confirms. A role without login never takes one.
    Role.Name = NameEdit->text().toStdString();
    // A listed role's password is not known: it changes only when asked for.
    if (Login && (Mode == MODE_ADD || (PasswordChanged && AfxMessageBox("Вы уверены, что хотите установить новый пароль?",
                                                                        MB_YESNO | MB_ICONQUESTION) == IDYES)))
        Role.Password = PasswordEdit->text().toStdString();
    Role.CreateDB = CreateDbCheck->isChecked() ? 1 : 0;
    Role.CreateRole = CreateRoleCheck->isChecked() ? 1 : 0;
    Role.MemberOf = SplitString(MemberOfEdit->text().toStdString(), ',');
    // The check comes after every field is copied, so a refused OK leaves the typed values in Role
    // and the dialog open.
    if (Login && Mode == MODE_ADD && Role.Password.empty()) {
        AfxMessageBox("Необходимо указать пароль!", MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    EndDialog(IDOK);
}

void CAddRoleDlg::OpenPicker()
{
    // Only groups are offered, no users, and the role's opened name is excluded so that it cannot
    // join itself.
    const QRect anchor(MemberOfButton->mapToGlobal(QPoint(0, 0)), MemberOfButton->size());
    DBList<std::string> excluded;
    excluded.Add(OpenedName);
    CUserlistDlg picker(this, 0, anchor, ListRoleNames(Manager->Roles.Groups), DBList<std::string>(), excluded,
                        SplitString(MemberOfEdit->text().toStdString(), ','));
    picker.DoModal();
}

LRESULT CAddRoleDlg::OnUserlistSelected(WPARAM text, LPARAM field)
{
    // This dialog's picker uses only field 0.
    if (field == 0)
        MemberOfEdit->setText(QString::fromUtf8(reinterpret_cast<const char*>(text)));
    return 0;
}
