#include "ui/UiServices.h"

#include "platform/MessageBox.h"
#include "platform/WaitCursor.h"
#include "ui/MessageBoxes.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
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
    // Qt's standard buttons and dialogs speak Russian, as the programs do.
    auto* qtTexts = new QTranslator(QCoreApplication::instance());
    if (qtTexts->load(QLocale(QLocale::Russian, QLocale::Russia), "qt", "_",
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qtTexts);
    SetMessageBoxHandler(ShowMessageBox);
    SetWaitCursorHooks([] { OnGuiThread(BeginWait); }, [] { OnGuiThread(EndWait); });
}
