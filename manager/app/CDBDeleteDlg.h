#pragma once
// The clean-up's options: the moment after which the reports are deleted.
#include "platform/OleDateTime.h"
#include "ui/Dialog.h"

class CDBDeleteDlg : public CDialog {
    Q_OBJECT
public:
    enum { IDD = 344, IDC_DATE = 1047 };

    explicit CDBDeleteDlg(QWidget* parent = nullptr);

    // Now at first; on OK the chosen minute, its seconds 0.
    OleDateTime Date;

protected:
    void DoDataExchange(CDataExchange& dx) override;
    bool OnInitDialog() override;
    void OnOK() override;
};
