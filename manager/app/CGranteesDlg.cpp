/*
 * Builds the dialog for a named record with an owner and two grantee lists from a Layout. The
 * record moves in and out through the pointers returned by the subclass's Fields. OnInitDialog
 * fills the edits; OnOK splits each grantee edit into names, writes all four fields back and ends
 * with IDOK. Each '>' button opens the user and group picker anchored at its own screen rectangle.
 * The picker offers the groups and users minus NotOffered and preselects the names already in the
 * edit. It answers with WM_USERLIST_SELECTED, carrying the text and its field, and that text
 * replaces the edit's contents.
 */
#include "manager/app/CGranteesDlg.h"

#include "access/StringHelpers.h"
#include "manager/app/CUserlistDlg.h"
#include "ui/DataExchange.h"

#include <QLineEdit>
#include <QPushButton>

namespace {
DialogResource GranteesResource(const CGranteesDlg::Layout& l)
{
    return {l.Id, l.Caption, 250, 106, DS_MODALFRAME, {
        {l.NameId,        ControlKind::Edit,       "",  108,  6, 132, 12},
        {l.OwnerId,       ControlKind::Edit,       "",  108, 24, 132, 12, CS_DISABLED},
        {l.GranteeIds[0], ControlKind::Edit,       "",  108, 55, 120, 12, l.GranteeStyle},
        {l.PickIds[0],    ControlKind::PushButton, ">", 228, 55,  12, 12},
        {l.GranteeIds[1], ControlKind::Edit,       "",  108, 71, 120, 12, l.GranteeStyle},
        {l.PickIds[1],    ControlKind::PushButton, ">", 228, 71,  12, 12},
        {IDOK,            ControlKind::PushButton, "OK",     198, 90, 50, 14, CS_DEFAULT},
        {IDCANCEL,        ControlKind::PushButton, "Cancel", 144, 90, 50, 14},
        {IDC_STATIC, ControlKind::Label, "Название:",          12,  6, 90, 12},
        {IDC_STATIC, ControlKind::Label, "Владелец:",          12, 24, 90, 12},
        {IDC_STATIC, ControlKind::Label, "Пользователи или группы пользователей через запятую", 12, 42, 198, 12},
        {IDC_STATIC, ControlKind::Label, "Создание объектов:", 12, 54, 90, 12},
        {IDC_STATIC, ControlKind::Label, l.SecondLabel,        12, 72, 90, 12},
    }};
}
}

CGranteesDlg::CGranteesDlg(const Layout& layout, int mode, PGREDBManager* manager)
    : CDialog(GranteesResource(layout)), Manager(manager), Mode(mode), layout(layout)
{
    // The field is captured by value, so each button opens the picker for its own list.
    for (int field : {0, 1})
        MapCommand(layout.PickIds[field], [this, field] { OpenPicker(field); });
    MapMessage(WM_USERLIST_SELECTED, [this](WPARAM w, LPARAM l) { return OnUserlistSelected(w, l); });
}

DBList<std::string> CGranteesDlg::NotOffered(int) const
{
    return {};
}

void CGranteesDlg::DoDataExchange(CDataExchange& dx)
{
    dx.Control(layout.NameId, NameEdit);
    dx.Control(layout.OwnerId, OwnerEdit);
    for (int field : {0, 1}) {
        dx.Control(layout.GranteeIds[field], GranteeEdits[field]);
        dx.Control(layout.PickIds[field], PickButtons[field]);
    }
}

bool CGranteesDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    // The owner edit is read-only whatever the layout's styles say; ReadControls still writes its
    // text back.
    OwnerEdit->setEnabled(false);
    FillControls();
    return true;
}

void CGranteesDlg::FillControls()
{
    // Fields is called afresh here and in ReadControls, so the pointers always address the
    // subclass's current record.
    const RecordFields record = Fields();
    NameEdit->setText(QString::fromStdString(*record.Name));
    OwnerEdit->setText(QString::fromStdString(*record.Owner));
    for (int field : {0, 1})
        GranteeEdits[field]->setText(QString::fromStdString(JoinStrings(*record.Grantees[field], ',')));
}

void CGranteesDlg::ReadControls()
{
    const RecordFields record = Fields();
    *record.Name = NameEdit->text().toStdString();
    *record.Owner = OwnerEdit->text().toStdString();
    for (int field : {0, 1})
        *record.Grantees[field] = SplitNames(GranteeEdits[field]->text().toStdString());
}

void CGranteesDlg::OnOK()
{
    ReadControls();
    EndDialog(IDOK);
}

void CGranteesDlg::OpenPicker(int field)
{
    QPushButton* button = PickButtons[field];
    // The anchor is taken in global coordinates so the picker can place itself against the button.
    const QRect anchor(button->mapToGlobal(QPoint(0, 0)), button->size());
    CUserlistDlg picker(this, field, anchor, ListRoleNames(Manager->Roles.Groups), ListRoleNames(Manager->Roles.Users),
                        NotOffered(field), SplitNames(GranteeEdits[field]->text().toStdString()));
    // The choice comes back as WM_USERLIST_SELECTED, not as DoModal's result.
    picker.DoModal();
}

LRESULT CGranteesDlg::OnUserlistSelected(WPARAM text, LPARAM field)
{
    // Any other field value is ignored, which keeps the index inside the two edits.
    if (field == 0 || field == 1)
        GranteeEdits[field]->setText(QString::fromUtf8(reinterpret_cast<const char*>(text)));
    return 0;
}
