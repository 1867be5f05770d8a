#include "ui/MessageBoxes.h"

#include "platform/MessageBox.h"
#include "ui/Application.h"
#include "ui/GuiThread.h"
#include "ui/ModalHost.h"

#include <QApplication>

namespace {
QMessageBox::Icon IconOf(unsigned type)
{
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
    return DefaultAnswer(type);
}

int ShowOnGuiThread(const std::string& text, unsigned type)
{
    QWidget* parent = QApplication::activeModalWidget();
    if (!parent)
        parent = MainWindow();
    QMessageBox box(IconOf(type), QString::fromStdString(AppTitle()), QString::fromStdString(text),
                    ButtonsOf(type), parent);
    box.setFont(QFont("DejaVu Sans", 8));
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
    int answer = DefaultAnswer(type);
    CallOnGuiThread([&] { answer = ShowOnGuiThread(text, type); });
    return answer;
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
