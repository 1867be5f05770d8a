/*
 * Builds the database settings page from a dialog template of labels and edits, and moves values
 * between those edits and two copies it owns: the connection parameters and the defaults for new
 * tables. DoDataExchange only binds the edit pointers. OnInitDialog fills the edits from the
 * copies, and ApplyChanges writes them back. The copies change only when the owner calls
 * ApplyChanges.
 */
#include "loader/app/CPropertiesDBDlg.h"

#include "access/StringHelpers.h"
#include "ui/ControlText.h"
#include "ui/DataExchange.h"

#include <QLineEdit>

namespace {
using D = CPropertiesDBDlg;

// The hint labels name default values, but this code does not apply them: an empty host edit is
// stored as an empty Params.Host.
DialogResource DatabaseResource()
{
    return {D::IDD, "", 322, 146, DS_CHILD, {
        {IDC_STATIC, ControlKind::Label, "Хост:", 7, 6, 70, 8},
        {D::IDC_HOST, ControlKind::Edit, "", 80, 4, 120, 12},
        {IDC_STATIC, ControlKind::Label, "по-умолчанию: localhost", 206, 6, 110, 8},
        {IDC_STATIC, ControlKind::Label, "Порт:", 7, 20, 70, 8},
        {D::IDC_PORT, ControlKind::Edit, "", 80, 18, 50, 12},
        {IDC_STATIC, ControlKind::Label, "по-умолчанию: 5432", 206, 20, 110, 8},
        {IDC_STATIC, ControlKind::Label, "База данных:", 7, 34, 70, 8},
        {D::IDC_DATABASE, ControlKind::Edit, "", 80, 32, 120, 12},
        {IDC_STATIC, ControlKind::Label, "по-умолчанию: kvtdb", 206, 34, 110, 8},
        {IDC_STATIC, ControlKind::Label, "Пользователь", 7, 48, 70, 8},
        {D::IDC_USER, ControlKind::Edit, "", 80, 46, 120, 12},
        {IDC_STATIC, ControlKind::GroupBox, "При создании новой таблицы", 7, 62, 308, 58},
        {IDC_STATIC, ControlKind::Label, "Схема:", 14, 74, 84, 8},
        {D::IDC_SCHEMA, ControlKind::Edit, "", 100, 72, 120, 12},
        {IDC_STATIC, ControlKind::Label, "Пользователь или группы пользователей через запятую", 14, 87, 290, 8},
        {IDC_STATIC, ControlKind::Label, "Разрешение на запись:", 14, 97, 84, 8},
        {D::IDC_WRITE, ControlKind::Edit, "", 100, 95, 208, 12},
        {IDC_STATIC, ControlKind::Label, "Разрешение на чтение:", 14, 109, 84, 8},
        {D::IDC_READ, ControlKind::Edit, "", 100, 107, 208, 12},
    }};
}
}

// Both parameter sets are held by value, so edits stay on the page until the caller reads Params
// and Defaults.
CPropertiesDBDlg::CPropertiesDBDlg(const DBConnectParams& params, const DBTableDefaults& defaults, QWidget* parent)
    : CDialog(DatabaseResource(), parent), Params(params), Defaults(defaults)
{
    // Enter and Esc inside the page do nothing here.
    MapCommand(IDOK, [] {});
    MapCommand(IDCANCEL, [] {});
}

// Only control pointers are bound here; the values move through the explicit text calls in
// OnInitDialog and ApplyChanges.
void CPropertiesDBDlg::DoDataExchange(CDataExchange& dx)
{
    dx.Control(IDC_HOST, HostEdit);
    dx.Control(IDC_PORT, PortEdit);
    dx.Control(IDC_SCHEMA, SchemaEdit);
    dx.Control(IDC_WRITE, WriteEdit);
    dx.Control(IDC_READ, ReadEdit);
    dx.Control(IDC_DATABASE, DatabaseEdit);
    dx.Control(IDC_USER, UserEdit);
}

bool CPropertiesDBDlg::OnInitDialog()
{
    // The base call has to come first, because it runs the exchange that sets the edit pointers
    // used below.
    CDialog::OnInitDialog();
    SetWindowText(HostEdit, Params.Host);
    // The port is shown as a decimal integer, so 5432 becomes the text "5432".
    SetWindowText(PortEdit, FormatString("%i", Params.Port));
    SetWindowText(DatabaseEdit, Params.Database);
    SetWindowText(UserEdit, Params.User);
    SetWindowText(SchemaEdit, Defaults.GetSchema());
    SetWindowText(WriteEdit, Defaults.GetWriteText());
    SetWindowText(ReadEdit, Defaults.GetReadText());
    return true;
}

void CPropertiesDBDlg::ApplyChanges()
{
    // UpdateData(true) makes sure the edit pointers are bound before any text is read.
    UpdateData(true);
    Params.Host = GetWindowText(HostEdit);
    // The port text passes through LeadingInteger before it is stored as a number.
    Params.Port = LeadingInteger(GetWindowText(PortEdit));
    Params.Database = GetWindowText(DatabaseEdit);
    // Any Params fields not set here keep the values given to the constructor.
    Params.User = GetWindowText(UserEdit);
    Defaults.SetSchema(GetWindowText(SchemaEdit));
    Defaults.SetWriteText(GetWindowText(WriteEdit));
    Defaults.SetReadText(GetWindowText(ReadEdit));
}
