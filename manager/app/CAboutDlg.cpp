/*
 * Builds the about box from its resource table, then puts the program icon, at 32 by 32 pixels,
 * into the picture label.
 */
#include "manager/app/CAboutDlg.h"

#include "manager/app/ManagerIcon.h"

#include <QLabel>

namespace {
DialogResource AboutResource()
{
    return {CAboutDlg::IDD, "About KVTDBManager", 235, 55, DS_MODALFRAME, {
        {IDOK, ControlKind::PushButton, "OK", 178, 7, 50, 14, CS_DEFAULT},
        {CAboutDlg::IDC_PICTURE, ControlKind::Label, "", 11, 17, 21, 20},
        {IDC_STATIC, ControlKind::Label, "KVTDBManager Version 2.4.5.0", 40, 17, 119, 8},
    }};
}
}

CAboutDlg::CAboutDlg(QWidget* parent) : CDialog(AboutResource(), parent)
{
    Item<QLabel>(IDC_PICTURE)->setPixmap(ManagerIcon().pixmap(32, 32));
}
