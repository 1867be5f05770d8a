#pragma once
// The settings sheet's page "Общие": scan delay, automatic start, start in
// the notification area, the time zone and the future-time filter.
#include "platform/OleDateTime.h"
#include "ui/Dialog.h"

#include <string>

class CDateTimeCtrl;
class QLineEdit;
class QPushButton;
class QRadioButton;

class CPropertiesGeneralDlg : public CDialog {
    Q_OBJECT
public:
    enum { IDD = 327 };
    enum {
        IDC_DELAY = 1022,
        IDC_AUTOSTART = 1020,
        IDC_STARTMIN = 1021,
        IDC_SIGN = 1064,
        IDC_ZONE_WINDOWS = 1037,
        IDC_ZONE_UNIVERSAL = 1062,
        IDC_ZONE_MANUAL = 1033,
        IDC_TIMESPAN = 1128,
        IDC_FILTER_TIME = 1024,
        IDC_FILTER_CHECK = 1025,
    };

    CPropertiesGeneralDlg(int delay, int autoStart, int startMin, QWidget* parent = nullptr);

    int Delay;
    int AutoStart;
    int StartMin;
    int Sign = 1;
    // 0 "Как в Windows", 1 "Всемирное", 2 "Местное"; -1 none chosen.
    int ZoneIndex = -1;
    OleDateTime TimeSpan;
    CDateTimeCtrl* TimePicker = nullptr;
    QPushButton* SignButton = nullptr;
    QRadioButton* WindowsZoneRadio = nullptr;
    QRadioButton* UniversalRadio = nullptr;
    QRadioButton* ManualRadio = nullptr;
    std::string FilterTimeText;
    QLineEdit* FilterTimeEdit = nullptr;
    int FilterTimeCheck = 0;

protected:
    void DoDataExchange(CDataExchange& dx) override;
    bool OnInitDialog() override;

private:
    void OnZoneChange();
    void OnSignClick();
    void OnTimeChange();
    void OnFilterCheck();
    void ShowSign();
};
