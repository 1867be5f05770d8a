/*
 * When fn returns, the worker posts quit to the local loop; join then waits for the thread to end.
 */
#include "ui/testing/OnWorker.h"

#include <QEventLoop>

#include <thread>

void OnWorker(const std::function<void()>& fn)
{
    QEventLoop loop;
    std::thread worker([&] {
        fn();
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
}
