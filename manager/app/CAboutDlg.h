#pragma once
// The about box: the program's picture, name and version.
#include "ui/Dialog.h"

class CAboutDlg : public CDialog {
public:
    enum { IDD = 100, IDC_PICTURE = 1100 };
    explicit CAboutDlg(QWidget* parent = nullptr);
};
