/*
 * Checks for, and runs code on, the thread that owns the application object.
 */
#include "ui/GuiThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

bool IsGuiThread()
{
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

bool CallOnGuiThread(const std::function<void()>& fn)
{
    auto* app = QCoreApplication::instance();
    if (!app)
        return false;
    if (IsGuiThread()) {
        fn();
        return true;
    }
    // fn is taken by reference, which the blocking call keeps valid until it has run.
    return QMetaObject::invokeMethod(app, [&fn] { fn(); }, Qt::BlockingQueuedConnection);
}
