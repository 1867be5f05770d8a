#pragma once
// The wizard's last page: the set-up is done.
#include "ui/Dialog.h"

class CWizardFinishDlg : public CDialog {
public:
    enum { IDD = 339 };
    explicit CWizardFinishDlg(QWidget* parent = nullptr);
};
