#pragma once
// The page of step 1: the password of the service account and superuser.
#include "ui/Dialog.h"

#include <string>

class CWizardWinUserPassDlg : public CDialog {
public:
    enum { IDD = 342, IDC_PASSWORD = 1031 };
    explicit CWizardWinUserPassDlg(QWidget* parent = nullptr);
    std::string GetPassword() const;
};
