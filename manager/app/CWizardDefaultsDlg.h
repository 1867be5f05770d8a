#pragma once
// The page of step 2: the names of the standard objects about to be made.
#include "ui/Dialog.h"

class CWizardDefaultsDlg : public CDialog {
public:
    enum { IDD = 338, IDC_DATABASE = 1045, IDC_SCHEMA = 1046, IDC_READ_GROUP = 1047, IDC_WRITE_GROUP = 1048 };
    explicit CWizardDefaultsDlg(QWidget* parent = nullptr);

protected:
    bool OnInitDialog() override;
};
