// main of every GUI test: the application object (offscreen unless
// QT_QPA_PLATFORM names another platform), the window layer's services, then
// the tests.
#include "platform/RuntimeFolder.h"
#include "ui/UiServices.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ScopedRuntimeFolder runtime;
    QApplication app(argc, argv);
    QApplication::setApplicationName("KVTDBTest");
    InstallUiServices();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
