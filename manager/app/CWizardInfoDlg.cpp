#include "manager/app/CWizardInfoDlg.h"

#include <QLabel>
#include <QStyle>

namespace {

DialogResource InfoResource()
{
    return {CWizardInfoDlg::IDD, "", 266, 38, DS_CHILD, {
        {CWizardInfoDlg::IDC_ICON, ControlKind::Label, "", 6, 3, 21, 20},
        {CWizardInfoDlg::IDC_TEXT, ControlKind::Label, "", 36, 3, 228, 30},
    }};
}

}  // namespace

CWizardInfoDlg::CWizardInfoDlg(QWidget* parent) : CDialog(InfoResource(), parent) {}

bool CWizardInfoDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    if (auto* icon = Item<QLabel>(IDC_ICON))
        icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(icon->size()));
    return true;
}

// The wizard gives the strip its own size: the text wraps within it, a
// little off the frame on its right.
void CWizardInfoDlg::resizeEvent(QResizeEvent* e)
{
    CDialog::resizeEvent(e);
    constexpr int RightMargin = 4;  // dialog units
    if (QWidget* text = GetDlgItem(IDC_TEXT))
        text->resize(width() - text->x() - DialogUnitsToPixelsX(RightMargin), height() - text->y());
}

void CWizardInfoDlg::SetInfoText(const std::string& text)
{
    SetDlgItemText(IDC_TEXT, text);
    if (text.empty())
        iconHidden = true;
    if (QWidget* icon = GetDlgItem(IDC_ICON))
        icon->setVisible(!iconHidden);
}
