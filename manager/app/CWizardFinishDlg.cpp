/*
 * Builds the wizard's last child page from a template with one static text and centres that text
 * when the page is constructed.
 */
#include "manager/app/CWizardFinishDlg.h"

#include <QLabel>

namespace {

DialogResource FinishResource()
{
    return {CWizardFinishDlg::IDD, "", 266, 92, DS_CHILD, {
        {IDC_STATIC, ControlKind::Label, "Стандартная конфигурация создана успешно!", 6, 40, 254, 12},
    }};
}

}  // namespace

CWizardFinishDlg::CWizardFinishDlg(QWidget* parent) : CDialog(FinishResource(), parent)
{
    // The template's one static, centred.
    if (auto* done = findChild<QLabel*>())
        done->setAlignment(Qt::AlignCenter);
}
