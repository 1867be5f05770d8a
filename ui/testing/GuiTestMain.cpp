// main of every GUI test: the application object (offscreen unless
// QT_QPA_PLATFORM names another platform), the window layer's services, then
// the tests.
#include "ui/UiServices.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Without a runtime folder Qt makes /tmp/runtime-<user> and leaves it
    // there: the tests bring one of their own and remove it.
    std::string runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        char folder[] = "/tmp/kvt-gui-runtime-XXXXXX";
        if (mkdtemp(folder)) {
            runtime = folder;
            qputenv("XDG_RUNTIME_DIR", folder);
        }
    }
    int failed = 0;
    {
        QApplication app(argc, argv);
        QApplication::setApplicationName("KVTDBTest");
        InstallUiServices();
        testing::InitGoogleTest(&argc, argv);
        failed = RUN_ALL_TESTS();
    }
    if (!runtime.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(runtime, ignored);
    }
    return failed;
}
