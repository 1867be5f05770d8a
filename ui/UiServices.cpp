#include "ui/UiServices.h"

#include "platform/MessageBox.h"
#include "platform/WaitCursor.h"
#include "ui/MessageBoxes.h"

#include <QApplication>
#include <QMetaObject>

namespace {
// The cursor belongs to the GUI thread; a worker's wait cursor is queued there.
void OnGuiThread(void (*fn)())
{
    if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, fn, Qt::AutoConnection);
}

void BeginWait() { QApplication::setOverrideCursor(Qt::WaitCursor); }
void EndWait() { QApplication::restoreOverrideCursor(); }
}

void InstallUiServices()
{
    SetMessageBoxHandler(ShowMessageBox);
    SetWaitCursorHooks([] { OnGuiThread(BeginWait); }, [] { OnGuiThread(EndWait); });
}
