#include "ui/Screenshot.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace {
// On a real display the picture is what the display shows: the window with
// its frame and whatever lies on top of it.
bool OpenedBy(const QWidget* w, const QWidget* window)
{
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (p == window)
            return true;
    return false;
}

bool AllExposed()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && !(w->windowHandle() && w->windowHandle()->isExposed()))
            return false;
    return true;
}

QPixmap FromDisplay(QWidget* window)
{
    QDeadlineTimer deadline(10000);
    while (!AllExposed() && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    // With the boxes and dialogs it opened, whole.
    QRect frame = window->frameGeometry();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && OpenedBy(w, window))
            frame |= w->frameGeometry();
    return window->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
}
}

bool SaveScreenshot(QWidget* window, const std::string& pngPath)
{
    window->ensurePolished();
    const bool display = window->isVisible() && QApplication::platformName() != "offscreen";
    const QPixmap picture = display ? FromDisplay(window) : window->grab();
    return picture.save(QString::fromStdString(pngPath), "PNG");
}
