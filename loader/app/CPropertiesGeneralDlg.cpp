/*
 * Builds the general settings page and keeps its values in public fields that the owning sheet
 * reads after OK. DoDataExchange moves the delay, check boxes, zone choice, time span and filter
 * text between those fields and the controls, and binds the control pointers. The handlers mapped
 * in the constructor keep ZoneIndex, Sign and TimeSpan in step with clicks, and enable or disable
 * the dependent controls.
 */
#include "loader/app/CPropertiesGeneralDlg.h"

#include "ui/DataExchange.h"
#include "ui/DateTimePicker.h"
#include "ui/Notify.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace {
using D = CPropertiesGeneralDlg;

DialogResource GeneralResource()
{
    return {D::IDD, "", 322, 147, DS_CHILD, {
        {IDC_STATIC, ControlKind::Label, "Задержка проверки папки:", 7, 6, 100, 8},
        {D::IDC_DELAY, ControlKind::Edit, "", 110, 4, 30, 12, CS_NUMBER},
        {IDC_STATIC, ControlKind::Label, "с", 144, 6, 10, 8},
        {D::IDC_AUTOSTART, ControlKind::CheckBox, "Запускать проверку автоматически при запуске программы", 7, 20, 300, 10},
        {D::IDC_STARTMIN, ControlKind::CheckBox, "Запускать программу минимизированной в системный трей", 7, 32, 300, 10},
        {IDC_STATIC, ControlKind::GroupBox, "Фильтр", 7, 46, 308, 72},
        {IDC_STATIC, ControlKind::Label, "Учитывать смещение:", 14, 57, 100, 8},
        {D::IDC_ZONE_WINDOWS, ControlKind::RadioButton, "Как в Windows", 14, 67, 90, 10, CS_GROUP},
        {D::IDC_ZONE_UNIVERSAL, ControlKind::RadioButton, "Всемирное", 14, 78, 90, 10},
        {D::IDC_ZONE_MANUAL, ControlKind::RadioButton, "Местное", 14, 89, 60, 10},
        {IDC_STATIC, ControlKind::Label, "UTC", 78, 90, 18, 8},
        {D::IDC_SIGN, ControlKind::PushButton, "+", 98, 88, 14, 12},
        {D::IDC_TIMESPAN, ControlKind::DateTimePicker, "", 116, 88, 40, 12, CS_UPDOWN},
        {D::IDC_FILTER_CHECK, ControlKind::CheckBox, "Игнорировать отчеты время которых превышает время на компьютере на:",
         14, 104, 270, 10},
        {D::IDC_FILTER_TIME, ControlKind::Edit, "", 285, 103, 20, 12, CS_NUMBER},
        {IDC_STATIC, ControlKind::Label, "ч.", 306, 105, 8, 8},
    }};
}
}

CPropertiesGeneralDlg::CPropertiesGeneralDlg(int delay, int autoStart, int startMin, QWidget* parent)
    : CDialog(GeneralResource(), parent), Delay(delay), AutoStart(autoStart), StartMin(startMin)
{
    // All three zone radios share one handler, so any click recomputes ZoneIndex and the state of
    // the manual-only controls.
    for (int id : {IDC_ZONE_WINDOWS, IDC_ZONE_UNIVERSAL, IDC_ZONE_MANUAL})
        MapCommand(id, [this] { OnZoneChange(); });
    MapCommand(IDC_SIGN, [this] { OnSignClick(); });
    MapNotify(IDC_TIMESPAN, DTN_DATETIMECHANGE, [this] { OnTimeChange(); });
    MapCommand(IDC_FILTER_CHECK, [this] { OnFilterCheck(); });
    // Enter and Esc inside the page do nothing here.
    MapCommand(IDOK, [] {});
    MapCommand(IDCANCEL, [] {});
}

void CPropertiesGeneralDlg::DoDataExchange(CDataExchange& dx)
{
    dx.Int(IDC_DELAY, Delay);
    dx.Check(IDC_AUTOSTART, AutoStart);
    dx.Check(IDC_STARTMIN, StartMin);
    dx.Control(IDC_TIMESPAN, TimePicker);
    dx.Control(IDC_SIGN, SignButton);
    dx.Radio(IDC_ZONE_WINDOWS, ZoneIndex);
    dx.Control(IDC_ZONE_WINDOWS, WindowsZoneRadio);
    dx.Control(IDC_ZONE_UNIVERSAL, UniversalRadio);
    dx.Control(IDC_ZONE_MANUAL, ManualRadio);
    dx.DateTime(IDC_TIMESPAN, TimeSpan);
    dx.Text(IDC_FILTER_TIME, FilterTimeText);
    dx.Control(IDC_FILTER_TIME, FilterTimeEdit);
    dx.Check(IDC_FILTER_CHECK, FilterTimeCheck);
}

bool CPropertiesGeneralDlg::OnInitDialog()
{
    // The order matters. The base init binds the pointers, and the zone handler then enables the
    // sign button and picker only for the manual zone. The final UpdateData(true) reads the check
    // box into FilterTimeCheck before that value gates the filter edit.
    CDialog::OnInitDialog();
    TimePicker->SetFormat("HH:mm");
    OnZoneChange();
    ShowSign();
    UpdateData(true);
    FilterTimeEdit->setEnabled(FilterTimeCheck != 0);
    return true;
}

void CPropertiesGeneralDlg::OnZoneChange()
{
    // If no radio is checked, ZoneIndex keeps its previous value, which starts at -1.
    if (WindowsZoneRadio->isChecked())
        ZoneIndex = 0;
    else if (UniversalRadio->isChecked())
        ZoneIndex = 1;
    else if (ManualRadio->isChecked())
        ZoneIndex = 2;
    // The sign button and time picker are enabled only while the manual radio is checked.
    const bool manual = ManualRadio->isChecked();
    SignButton->setEnabled(manual);
    TimePicker->setEnabled(manual);
}

void CPropertiesGeneralDlg::OnSignClick()
{
    // Only the values 1 and -1 flip, so 1 becomes -1 and back again; any other value is left
    // unchanged.
    if (Sign == 1 || Sign == -1)
        Sign = -Sign;
    ShowSign();
}

void CPropertiesGeneralDlg::ShowSign()
{
    // For any Sign other than 1 or -1, the button keeps its current text.
    if (Sign == -1)
        SignButton->setText("-");
    else if (Sign == 1)
        SignButton->setText("+");
}

void CPropertiesGeneralDlg::OnTimeChange()
{
    TimeSpan = TimePicker->GetTime();
}

void CPropertiesGeneralDlg::OnFilterCheck()
{
    // This reads every exchanged control back, not just the check box, so the delay and the zone
    // fields are refreshed as well.
    UpdateData(true);
    FilterTimeEdit->setEnabled(FilterTimeCheck != 0);
}
