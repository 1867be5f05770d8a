#pragma once
// The loader's settings sheet: a tab control with the pages "Общие" and
// "Базы данных". It edits copies only; the main window takes the values
// back when the sheet was confirmed.
#include "loader/app/CPropertiesDBDlg.h"
#include "loader/app/CPropertiesGeneralDlg.h"

class CTabCtrl;

class CPropertiesDlg : public CDialog {
    Q_OBJECT
public:
    enum { IDD = 135 };
    enum { IDC_TABS = 1019 };

    CPropertiesDlg(const DBConnectParams& params, const DBTableDefaults& defaults, int delaySeconds, int autoStart,
                   int startMin, QWidget* parent = nullptr);

    CDialog* CurrentPage = nullptr;
    CPropertiesGeneralDlg GeneralPage;
    CPropertiesDBDlg DatabasePage;
    CTabCtrl* Tabs = nullptr;

protected:
    void DoDataExchange(CDataExchange& dx) override;
    bool OnInitDialog() override;
    void OnOK() override;

private:
    void OnTabChange();
};
