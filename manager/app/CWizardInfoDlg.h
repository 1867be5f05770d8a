#pragma once
// The wizard's information strip: an icon and the step's explanation.
#include "ui/Dialog.h"

class CWizardInfoDlg : public CDialog {
public:
    enum { IDD = 341, IDC_ICON = 1042, IDC_TEXT = 1043 };
    explicit CWizardInfoDlg(QWidget* parent = nullptr);
    // An empty text hides the icon for good.
    void SetInfoText(const std::string& text);

protected:
    bool OnInitDialog() override;
    void resizeEvent(QResizeEvent* e) override;

private:
    bool iconHidden = false;
};
