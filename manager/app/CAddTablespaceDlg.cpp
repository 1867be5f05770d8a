/*
 * Builds the tablespace dialog from a resource defined in code and copies the record into the
 * three edits when it opens and back again on OK. In add mode the constructor starts from
 * NewTablespace's record. In edit mode the caller must call SetTablespace before DoModal, because
 * OnInitDialog fills the edits from Tablespace. OK stores the name, the owner as shown and the
 * path with its backslashes turned into forward slashes, then ends with IDOK without checking
 * anything. The browse button only rewrites the path edit.
 */
#include "manager/app/CAddTablespaceDlg.h"

#include "manager/core/TablespaceRoads.h"
#include "ui/DataExchange.h"
#include "ui/FolderChooser.h"

#include <QLineEdit>

#include <algorithm>

namespace {
DialogResource AddTablespaceResource()
{
    using C = CAddTablespaceDlg;
    return {C::IDD, "Добавление нового табличного пространства", 250, 76, DS_MODALFRAME, {
        {C::IDC_NAME,   ControlKind::Edit,       "",    108,  6, 132, 12},
        {C::IDC_OWNER,  ControlKind::Edit,       "",    108, 24, 132, 12, CS_DISABLED},
        {C::IDC_PATH,   ControlKind::Edit,       "",    108, 42, 120, 12},
        {C::IDC_BROWSE, ControlKind::PushButton, "...", 228, 42,  12, 12},
        {IDOK,          ControlKind::PushButton, "OK",     198, 60, 50, 14, CS_DEFAULT},
        {IDCANCEL,      ControlKind::PushButton, "Cancel", 144, 60, 50, 14},
        {IDC_STATIC, ControlKind::Label, "Название:", 12,  6, 90, 12},
        {IDC_STATIC, ControlKind::Label, "Владелец:", 12, 24, 90, 12},
        {IDC_STATIC, ControlKind::Label, "Путь:",     12, 42, 90, 12},
    }};
}
}

CAddTablespaceDlg::CAddTablespaceDlg(int mode, PGREDBManager* manager)
    : CDialog(AddTablespaceResource()), Manager(manager), Mode(mode)
{
    if (Mode == MODE_ADD)
        Tablespace = NewTablespace(*Manager);
    MapCommand(IDC_BROWSE, [this] { OnBrowse(); });
}

void CAddTablespaceDlg::DoDataExchange(CDataExchange& dx)
{
    dx.Control(IDC_NAME, NameEdit);
    dx.Control(IDC_OWNER, OwnerEdit);
    dx.Control(IDC_PATH, PathEdit);
}

bool CAddTablespaceDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    // Only the name of an existing tablespace can change.
    if (Mode == MODE_EDIT)
        PathEdit->setEnabled(false);
    // The owner is shown but can never be typed, so OnOK reads back the owner that was loaded and
    // the record's owner stays unchanged.
    OwnerEdit->setEnabled(false);
    NameEdit->setText(QString::fromStdString(Tablespace.Name));
    OwnerEdit->setText(QString::fromStdString(Tablespace.Owner));
    PathEdit->setText(QString::fromStdString(Tablespace.Location));
    return true;
}

void CAddTablespaceDlg::OnOK()
{
    Tablespace.Name = NameEdit->text().toStdString();
    Tablespace.Owner = OwnerEdit->text().toStdString();
    std::string location = PathEdit->text().toStdString();
    // Example: a typed C:\pg\ts1 is stored in Location as C:/pg/ts1.
    std::replace(location.begin(), location.end(), '\\', '/');
    Tablespace.Location = location;
    EndDialog(IDOK);
}

void CAddTablespaceDlg::OnBrowse()
{
    // The chooser starts from whatever path is already in the edit.
    const std::string folder =
        BrowseForFolder(this, "Укажите путь ко второй папке Inbox с отчетами...", PathEdit->text().toStdString());
    // An empty result leaves the typed path as it was.
    if (!folder.empty())
        PathEdit->setText(QString::fromStdString(folder));
}
