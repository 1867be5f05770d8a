#include "manager/app/CAddDatabaseDlg.h"

#include "access/StringHelpers.h"
#include "manager/app/CUserlistDlg.h"
#include "manager/core/DatabaseRoads.h"
#include "ui/DataExchange.h"

#include <QLineEdit>
#include <QPushButton>

namespace {
DialogResource AddDatabaseResource()
{
    using C = CAddDatabaseDlg;
    return {C::IDD, "Добавление новой базы данных", 250, 106, DS_MODALFRAME, {
        {C::IDC_NAME,         ControlKind::Edit,       "",  108,  6, 132, 12},
        {C::IDC_OWNER,        ControlKind::Edit,       "",  108, 24, 132, 12, CS_DISABLED},
        {C::IDC_CREATE,       ControlKind::Edit,       "",  108, 55, 120, 12},
        {C::IDC_CREATE_PICK,  ControlKind::PushButton, ">", 228, 55,  12, 12},
        {C::IDC_CONNECT,      ControlKind::Edit,       "",  108, 71, 120, 12},
        {C::IDC_CONNECT_PICK, ControlKind::PushButton, ">", 228, 71,  12, 12},
        {IDOK,                ControlKind::PushButton, "OK",     198, 90, 50, 14, CS_DEFAULT},
        {IDCANCEL,            ControlKind::PushButton, "Cancel", 144, 90, 50, 14},
        {IDC_STATIC, ControlKind::Label, "Название:",          12,  6, 90, 12},
        {IDC_STATIC, ControlKind::Label, "Владелец:",          12, 24, 90, 12},
        {IDC_STATIC, ControlKind::Label, "Пользователи или группы пользователей через запятую", 12, 42, 198, 12},
        {IDC_STATIC, ControlKind::Label, "Создание объектов:", 12, 54, 90, 12},
        {IDC_STATIC, ControlKind::Label, "Соединение:",        12, 72, 90, 12},
    }};
}
}

CAddDatabaseDlg::CAddDatabaseDlg(int mode, PGREDBManager* manager)
    : CDialog(AddDatabaseResource()), Manager(manager), Mode(mode)
{
    if (Mode == MODE_ADD)
        Database = NewDatabase(*Manager);
    MapCommand(IDC_CREATE_PICK, [this] { OpenPicker(0); });
    MapCommand(IDC_CONNECT_PICK, [this] { OpenPicker(1); });
    MapMessage(WM_USERLIST_SELECTED, [this](WPARAM w, LPARAM l) { return OnUserlistSelected(w, l); });
}

void CAddDatabaseDlg::DoDataExchange(CDataExchange& dx)
{
    dx.Control(IDC_NAME, NameEdit);
    dx.Control(IDC_OWNER, OwnerEdit);
    dx.Control(IDC_CREATE, CreateEdit);
    dx.Control(IDC_CREATE_PICK, CreateButton);
    dx.Control(IDC_CONNECT, ConnectEdit);
    dx.Control(IDC_CONNECT_PICK, ConnectButton);
}

bool CAddDatabaseDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    OwnerEdit->setEnabled(false);
    FillControls();
    return true;
}

void CAddDatabaseDlg::FillControls()
{
    NameEdit->setText(QString::fromStdString(Database.Name));
    OwnerEdit->setText(QString::fromStdString(Database.Owner));
    CreateEdit->setText(QString::fromStdString(JoinStrings(Database.CreateGrantees, ',')));
    ConnectEdit->setText(QString::fromStdString(JoinStrings(Database.ConnectGrantees, ',')));
}

void CAddDatabaseDlg::ReadControls()
{
    Database.Name = NameEdit->text().toStdString();
    Database.Owner = OwnerEdit->text().toStdString();
    Database.CreateGrantees = SplitNames(CreateEdit->text().toStdString());
    Database.ConnectGrantees = SplitNames(ConnectEdit->text().toStdString());
}

void CAddDatabaseDlg::OnOK()
{
    ReadControls();
    EndDialog(IDOK);
}

void CAddDatabaseDlg::OpenPicker(int field)
{
    QPushButton* button = field == 0 ? CreateButton : ConnectButton;
    const QRect anchor(button->mapToGlobal(QPoint(0, 0)), button->size());
    const QLineEdit* edit = field == 0 ? CreateEdit : ConnectEdit;
    CUserlistDlg picker(this, field, anchor, ListRoleNames(Manager->Roles.Groups), ListRoleNames(Manager->Roles.Users),
                        DBList<std::string>(), SplitNames(edit->text().toStdString()));
    picker.DoModal();
}

LRESULT CAddDatabaseDlg::OnUserlistSelected(WPARAM text, LPARAM field)
{
    const QString names = QString::fromUtf8(reinterpret_cast<const char*>(text));
    if (field == 0)
        CreateEdit->setText(names);
    else if (field == 1)
        ConnectEdit->setText(names);
    return 0;
}
