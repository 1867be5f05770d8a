/*
 * Runs the add-or-edit dialog for one object. OnInitDialog fills the combo boxes and copies the
 * record into the controls, and OnOK checks the channel id before copying the controls back into
 * the record. The two ">" buttons open a user and group list whose choice returns as a
 * WM_USERLIST_SELECTED message. The record lives in Object throughout; only OnOK writes the
 * controls into it, so a cancelled dialog leaves it as it was filled.
 */
#include "manager/app/CAddObjDlg.h"

#include "access/StringHelpers.h"
#include "manager/app/CUserlistDlg.h"
#include "platform/MessageBox.h"
#include "manager/core/ObjectRoads.h"
#include "ui/DataExchange.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <cstdlib>

namespace {
// The owner, write and read edits start disabled: the owner is only shown, and the grantee lists
// change only through the ">" buttons beside them.
DialogResource AddObjResource()
{
    using C = CAddObjDlg;
    return {C::IDD, "", 250, 232, DS_MODALFRAME, {
        {C::IDC_NUMBER,     ControlKind::Edit,       "",  108,   6,  48,  12, CS_NUMBER},
        {C::IDC_ID,         ControlKind::Edit,       "",  108,  24,  48,  12, CS_NUMBER},
        {C::IDC_NAME,       ControlKind::Edit,       "",  108,  42, 132,  12},
        {C::IDC_TYPE,       ControlKind::ComboBox,   "",  108,  60, 132, 130},
        {C::IDC_PHONE,      ControlKind::Edit,       "",  108,  78, 132,  12},
        {C::IDC_PASSWORD,   ControlKind::Edit,       "",  108,  96, 132,  12, CS_PASSWORD},
        {C::IDC_SCHEMA,     ControlKind::ComboBox,   "",  108, 126, 132, 130},
        {C::IDC_OWNER,      ControlKind::Edit,       "",  108, 144, 132,  12, CS_DISABLED},
        {C::IDC_WRITE,      ControlKind::Edit,       "",  108, 175, 120,  12, CS_DISABLED},
        {C::IDC_WRITE_PICK, ControlKind::PushButton, ">", 228, 175,  12,  12},
        {C::IDC_READ,       ControlKind::Edit,       "",  108, 192, 120,  12, CS_DISABLED},
        {C::IDC_READ_PICK,  ControlKind::PushButton, ">", 228, 192,  12,  12},
        {IDOK,              ControlKind::PushButton, "OK",     198, 216, 50, 14, CS_DEFAULT},
        {IDCANCEL,          ControlKind::PushButton, "Cancel", 144, 216, 50, 14},
        {IDC_STATIC, ControlKind::Label,    "Номер объекта:",       12,   6, 90, 12},
        {IDC_STATIC, ControlKind::Label,    "ID:",                  12,  24, 90, 12},
        {IDC_STATIC, ControlKind::Label,    "Название:",            12,  42, 90, 12},
        {IDC_STATIC, ControlKind::Label,    "Тип контроллера:",     12,  60, 90, 12},
        {IDC_STATIC, ControlKind::Label,    "Телефон:",             12,  78, 90, 12},
        {IDC_STATIC, ControlKind::Label,    "Пароль для доступа:",  12,  96, 90, 12},
        {IDC_STATIC, ControlKind::Label,    "Схема:",               12, 126, 90, 12},
        {IDC_STATIC, ControlKind::Label,    "Владелец:",            12, 144, 90, 12},
        {IDC_STATIC, ControlKind::Label,    "Пользователи или группы пользователей через запятую", 12, 162, 198, 12},
        {IDC_STATIC, ControlKind::Label,    "Разрешение на запись:", 12, 175, 90, 12},
        {IDC_STATIC, ControlKind::Label,    "Разрешение на чтение:", 12, 192, 90, 12},
        {IDC_STATIC, ControlKind::GroupBox, "База данных",           6, 114, 240, 96},
    }};
}

// The decimal value of the leading digits; 0 for none.
int LeadingNumber(const QLineEdit* edit)
{
    // strtol stops at the first non-digit, so "12ab" gives 12.
    return static_cast<int>(std::strtol(edit->text().toStdString().c_str(), nullptr, 10));
}
}

// In edit mode, SetDBObject must be called before the dialog opens, since OnInitDialog copies
// Object into the controls.
CAddObjDlg::CAddObjDlg(int mode, PGREDBManager* manager)
    : CDialog(AddObjResource()), Manager(manager), Mode(mode)
{
    if (Mode == MODE_ADD)
        Object = NewObject(*Manager);
    // Field 0 is the write list and field 1 the read list; the same number comes back as the
    // message's LPARAM.
    MapCommand(IDC_WRITE_PICK, [this] { OpenPicker(0); });
    MapCommand(IDC_READ_PICK, [this] { OpenPicker(1); });
    MapMessage(WM_USERLIST_SELECTED, [this](WPARAM w, LPARAM l) { return OnUserlistSelected(w, l); });
}

void CAddObjDlg::DoDataExchange(CDataExchange& dx)
{
    dx.Control(IDC_NUMBER, NumberEdit);
    dx.Control(IDC_NAME, NameEdit);
    dx.Control(IDC_ID, IdEdit);
    dx.Control(IDC_TYPE, TypeCombo);
    dx.Control(IDC_PHONE, PhoneEdit);
    dx.Control(IDC_PASSWORD, PasswordEdit);
    dx.Control(IDC_SCHEMA, SchemaCombo);
    dx.Control(IDC_OWNER, OwnerEdit);
    dx.Control(IDC_WRITE, WriteEdit);
    dx.Control(IDC_WRITE_PICK, WriteButton);
    dx.Control(IDC_READ, ReadEdit);
    dx.Control(IDC_READ_PICK, ReadButton);
}

bool CAddObjDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    // Four digits: the table names end in them, and the catalogue lists no other.
    NumberEdit->setMaxLength(4);
    // Schemas are added in the manager's list order, so the index FindSchema returns is also the
    // combo index that FillControls selects.
    const DBList<DBSchema>& schemas = Manager->Schemas.Schemas;
    for (int i = 0; i < schemas.GetCount(); ++i)
        SchemaCombo->addItem(QString::fromStdString(schemas.GetAt(i).GetName()));
    // An existing object keeps its number and schema.
    if (Mode == MODE_EDIT) {
        setWindowTitle("Редактирование объекта");
        NumberEdit->setEnabled(false);
        SchemaCombo->setEnabled(false);
    }
    // Types 1 to 5 fill indexes 0 to 4, so the combo index is the type minus one when filling and
    // when reading.
    for (int type = 1; type <= 5; ++type)
        TypeCombo->addItem(QString::fromStdString(DBChannelInfo::GetTypeName(type)));
    OwnerEdit->setEnabled(false);
    WriteEdit->setEnabled(false);
    ReadEdit->setEnabled(false);
    FillControls();
    return true;
}

void CAddObjDlg::FillControls()
{
    NumberEdit->setText(QString::fromStdString(Object.GetNumberText()));
    NameEdit->setText(QString::fromStdString(Object.GetName()));
    OwnerEdit->setText(QString::fromStdString(Object.GetOwner()));
    const int schema = FindSchema(Manager->Schemas.Schemas, Object.GetSchema());
    // A schema missing from the list (-1) shows the first entry, and ReadControls would then store
    // that entry's name.
    SchemaCombo->setCurrentIndex(schema >= 0 ? schema : 0);
    WriteEdit->setText(QString::fromStdString(JoinStrings(Object.GetWriteGrantees(), ',')));
    ReadEdit->setText(QString::fromStdString(JoinStrings(Object.GetReadGrantees(), ',')));
    FillChannelControls();
}

void CAddObjDlg::FillChannelControls()
{
    // Without a channel, the channel controls are disabled and keep whatever text they had.
    const bool channel = Object.Channel.HasChannel != 0;
    for (QWidget* w : std::initializer_list<QWidget*>{IdEdit, TypeCombo, PhoneEdit, PasswordEdit})
        w->setEnabled(channel);
    if (!channel)
        return;
    IdEdit->setText(QString::fromStdString(Object.Channel.GetIdText()));
    TypeCombo->setCurrentIndex(Object.Channel.Type - 1);
    PhoneEdit->setText(QString::fromStdString(Object.Channel.GetPhone()));
    PasswordEdit->setText(QString::fromStdString(Object.Channel.GetPassword()));
}

void CAddObjDlg::ReadControls()
{
    // The number edit holds at most four characters, so the value stays small.
    Object.Number = LeadingNumber(NumberEdit);
    Object.SetName(NameEdit->text().toStdString());
    // currentIndex is -1 only when the combo is empty; the schema is then stored empty.
    Object.SetSchema(SchemaCombo->currentIndex() >= 0 ? SchemaCombo->currentText().toStdString() : "");
    Object.SetOwner(OwnerEdit->text().toStdString());
    // The write grantees are stored twice: as the object's write grantees and as its channel
    // grantees.
    const DBList<std::string> write = SplitNames(WriteEdit->text().toStdString());
    Object.SetWriteGrantees(write);
    Object.SetChannelGrantees(write);
    Object.SetReadGrantees(SplitNames(ReadEdit->text().toStdString()));
    // Channel fields are read only for an object that has a channel, matching FillChannelControls.
    if (Object.Channel.HasChannel)
        ReadChannelControls();
    KeepObjectDefaults(*Manager, Object);
}

void CAddObjDlg::ReadChannelControls()
{
    // OnOK has already refused ids that ChannelIdOf rejects, so the fallback of 0 is not reached
    // through OK.
    Object.Channel.Id = ChannelIdOf(IdEdit->text().toStdString()).value_or(0);
    Object.Channel.SetType(TypeCombo->currentIndex() + 1);
    Object.Channel.SetPhone(PhoneEdit->text().toStdString());
    Object.Channel.SetPassword(PasswordEdit->text().toStdString());
}

void CAddObjDlg::OnOK()
{
    // Another number than the one typed is never stored.
    if (Object.Channel.HasChannel && !ChannelIdOf(IdEdit->text().toStdString())) {
        // The refusal comes before ReadControls, so Object is left untouched and the dialog stays
        // open on the id field.
        AfxMessageBox(ChannelIdRefusal, MB_OK | MB_ICONSTOP);
        IdEdit->setFocus();
        return;
    }
    ReadControls();
    EndDialog(IDOK);
}

// For field 0 nothing is excluded and the write names show as chosen; field 1 excludes the write
// names and shows the read names. The picker is modal and anchored at the pressed button, and its
// result arrives through OnUserlistSelected.
void CAddObjDlg::OpenPicker(int field)
{
    QPushButton* button = field == 0 ? WriteButton : ReadButton;
    const QRect anchor(button->mapToGlobal(QPoint(0, 0)), button->size());
    const DBList<std::string> write = SplitNames(WriteEdit->text().toStdString());
    const DBList<std::string> excluded = field == 0 ? DBList<std::string>() : write;
    const DBList<std::string> current = field == 0 ? write : SplitNames(ReadEdit->text().toStdString());
    CUserlistDlg picker(this, field, anchor, ListRoleNames(Manager->Roles.Groups), ListRoleNames(Manager->Roles.Users),
                        excluded, current);
    picker.DoModal();
}

LRESULT CAddObjDlg::OnUserlistSelected(WPARAM text, LPARAM field)
{
    // The WPARAM carries a pointer to UTF-8 text with the chosen names; any field other than 0 or
    // 1 is ignored.
    const QString names = QString::fromUtf8(reinterpret_cast<const char*>(text));
    if (field == 0)
        WriteEdit->setText(names);
    else if (field == 1)
        ReadEdit->setText(names);
    return 0;
}
