/*
 * Maps MB_* flags to a QMessageBox and its answer back to ID* codes. ShowOnGuiThread builds the
 * box over the active modal window, or the main window when there is none, and widens it for its
 * caption. It runs the box through RunModal, so an installed host can answer it. ShowMessageBox
 * runs all of this on the GUI thread and returns the answer.
 */
#include "ui/MessageBoxes.h"

#include "platform/MessageBox.h"
#include "ui/Application.h"
#include "ui/GuiThread.h"
#include "ui/ModalHost.h"

#include <QApplication>
#include <QGridLayout>
#include <QSpacerItem>

namespace {
QMessageBox::Icon IconOf(unsigned type)
{
    // The icon lies in bits 4 to 7 and the buttons in bits 0 to 3 (ButtonsOf); any other icon
    // value shows none.
    switch (type & 0xF0) {
    case MB_ICONSTOP:
        return QMessageBox::Critical;
    case MB_ICONQUESTION:
        return QMessageBox::Question;
    case MB_ICONEXCLAMATION:
        return QMessageBox::Warning;
    case MB_ICONINFORMATION:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

QMessageBox::StandardButtons ButtonsOf(unsigned type)
{
    switch (type & 0x0F) {
    case MB_OKCANCEL:
        return QMessageBox::Ok | QMessageBox::Cancel;
    case MB_YESNOCANCEL:
        return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case MB_YESNO:
        return QMessageBox::Yes | QMessageBox::No;
    default:
        return QMessageBox::Ok;
    }
}

int AnswerOf(int button, unsigned type)
{
    switch (button) {
    case QMessageBox::Ok:
        return IDOK;
    case QMessageBox::Cancel:
        return IDCANCEL;
    case QMessageBox::Yes:
        return IDYES;
    case QMessageBox::No:
        return IDNO;
    }
    // Any other button value falls back to the type's default answer.
    return DefaultAnswer(type);
}

// A box is only as wide as its text, and a short text left the caption cut
// to a few letters in the title bar: the box is kept wide enough for the
// caption in a bold title font beside the title bar's buttons.
void KeepTitleWhole(QMessageBox& box)
{
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid)
        return;
    const int width = MessageBoxTitleWidth(box.windowTitle());
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

int ShowOnGuiThread(const std::string& text, unsigned type)
{
    // Parenting to the active modal widget keeps the box above an open dialog rather than behind
    // it.
    QWidget* parent = QApplication::activeModalWidget();
    if (!parent)
        parent = MainWindow();
    QMessageBox box(IconOf(type), QString::fromStdString(AppTitle()), QString::fromStdString(text),
                    ButtonsOf(type), parent);
    box.setFont(QFont("DejaVu Sans", 8));
    KeepTitleWhole(box);
    ModalStep step;
    step.Kind = ModalKind::MessageBox;
    step.Text = text;
    step.Type = type;
    step.Dialog = &box;
    return AnswerOf(RunModal(step), type);
}
}

int ShowMessageBox(const std::string& text, unsigned type)
{
    // answer holds the default until the GUI-thread call stores the box's answer; the lambda
    // captures by reference, so it must finish before this returns.
    int answer = DefaultAnswer(type);
    CallOnGuiThread([&] { answer = ShowOnGuiThread(text, type); });
    return answer;
}

int MessageBoxTitleWidth(const QString& title)
{
    QFont bold("DejaVu Sans", 10);
    bold.setBold(true);
    // Room for the title bar's buttons: a caption 200 pixels wide in bold asks for 320.
    constexpr int TitleBarButtons = 120;
    return QFontMetrics(bold).horizontalAdvance(title) + TitleBarButtons;
}

QMessageBox::StandardButton ButtonOfAnswer(int id)
{
    switch (id) {
    case IDOK:
        return QMessageBox::Ok;
    case IDCANCEL:
        return QMessageBox::Cancel;
    case IDYES:
        return QMessageBox::Yes;
    case IDNO:
        return QMessageBox::No;
    default:
        return QMessageBox::NoButton;
    }
}
