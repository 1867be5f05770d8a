#include "manager/app/CAddSchemaDlg.h"

#include "access/StringHelpers.h"
#include "manager/app/CUserlistDlg.h"
#include "manager/core/SchemaRoads.h"
#include "ui/DataExchange.h"

#include <QLineEdit>
#include <QPushButton>

namespace {
DialogResource AddSchemaResource()
{
    using C = CAddSchemaDlg;
    return {C::IDD, "Добавление новой схемы", 250, 106, DS_MODALFRAME, {
        {C::IDC_NAME,        ControlKind::Edit,       "",  108,  6, 132, 12},
        {C::IDC_OWNER,       ControlKind::Edit,       "",  108, 24, 132, 12, CS_DISABLED},
        {C::IDC_CREATE,      ControlKind::Edit,       "",  108, 55, 120, 12, CS_DISABLED},
        {C::IDC_CREATE_PICK, ControlKind::PushButton, ">", 228, 55,  12, 12},
        {C::IDC_USAGE,       ControlKind::Edit,       "",  108, 71, 120, 12, CS_DISABLED},
        {C::IDC_USAGE_PICK,  ControlKind::PushButton, ">", 228, 71,  12, 12},
        {IDOK,               ControlKind::PushButton, "OK",     198, 90, 50, 14, CS_DEFAULT},
        {IDCANCEL,           ControlKind::PushButton, "Cancel", 144, 90, 50, 14},
        {IDC_STATIC, ControlKind::Label, "Название:",          12,  6, 90, 12},
        {IDC_STATIC, ControlKind::Label, "Владелец:",          12, 24, 90, 12},
        {IDC_STATIC, ControlKind::Label, "Пользователи или группы пользователей через запятую", 12, 42, 198, 12},
        {IDC_STATIC, ControlKind::Label, "Создание объектов:", 12, 54, 90, 12},
        {IDC_STATIC, ControlKind::Label, "Использование:",     12, 72, 90, 12},
    }};
}
}

CAddSchemaDlg::CAddSchemaDlg(int mode, PGREDBManager* manager)
    : CDialog(AddSchemaResource()), Manager(manager), Mode(mode)
{
    if (Mode == MODE_ADD)
        Schema = NewSchema(*Manager);
    MapCommand(IDC_CREATE_PICK, [this] { OpenPicker(0); });
    MapCommand(IDC_USAGE_PICK, [this] { OpenPicker(1); });
    MapMessage(WM_USERLIST_SELECTED, [this](WPARAM w, LPARAM l) { return OnUserlistSelected(w, l); });
}

void CAddSchemaDlg::DoDataExchange(CDataExchange& dx)
{
    dx.Control(IDC_NAME, NameEdit);
    dx.Control(IDC_OWNER, OwnerEdit);
    dx.Control(IDC_USAGE, UsageEdit);
    dx.Control(IDC_USAGE_PICK, UsageButton);
    dx.Control(IDC_CREATE, CreateEdit);
    dx.Control(IDC_CREATE_PICK, CreateButton);
}

bool CAddSchemaDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    // An existing schema keeps its name; the grantees change only through the pickers.
    if (Mode == MODE_EDIT)
        NameEdit->setEnabled(false);
    OwnerEdit->setEnabled(false);
    CreateEdit->setEnabled(false);
    UsageEdit->setEnabled(false);
    FillControls();
    return true;
}

void CAddSchemaDlg::FillControls()
{
    NameEdit->setText(QString::fromStdString(Schema.Name));
    OwnerEdit->setText(QString::fromStdString(Schema.Owner));
    CreateEdit->setText(QString::fromStdString(JoinStrings(Schema.CreateGrantees, ',')));
    UsageEdit->setText(QString::fromStdString(JoinStrings(Schema.UsageGrantees, ',')));
}

void CAddSchemaDlg::ReadControls()
{
    Schema.Name = NameEdit->text().toStdString();
    Schema.Owner = OwnerEdit->text().toStdString();
    Schema.CreateGrantees = SplitNames(CreateEdit->text().toStdString());
    Schema.UsageGrantees = SplitNames(UsageEdit->text().toStdString());
}

void CAddSchemaDlg::OnOK()
{
    ReadControls();
    EndDialog(IDOK);
}

void CAddSchemaDlg::OpenPicker(int field)
{
    QPushButton* button = field == 0 ? CreateButton : UsageButton;
    const QRect anchor(button->mapToGlobal(QPoint(0, 0)), button->size());
    const DBList<std::string> create = SplitNames(CreateEdit->text().toStdString());
    // CREATE grantees hold USAGE already: they are not offered for it.
    const DBList<std::string> excluded = field == 0 ? DBList<std::string>() : create;
    const DBList<std::string> current = field == 0 ? create : SplitNames(UsageEdit->text().toStdString());
    CUserlistDlg picker(this, field, anchor, ListRoleNames(Manager->Roles.Groups), ListRoleNames(Manager->Roles.Users),
                        excluded, current);
    picker.DoModal();
}

LRESULT CAddSchemaDlg::OnUserlistSelected(WPARAM text, LPARAM field)
{
    const QString names = QString::fromUtf8(reinterpret_cast<const char*>(text));
    if (field == 0)
        CreateEdit->setText(names);
    else if (field == 1)
        UsageEdit->setText(names);
    return 0;
}
