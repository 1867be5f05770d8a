// KVTDBConverter: the report loader. The parameter "local" keeps the
// settings in the program's own folder.
#include "access/ui/DBAuthPrompt.h"
#include "loader/app/CDBConvertDlg.h"
#include "loader/core/CommandLine.h"
#include "platform/ProgramFolder.h"
#include "platform/SettingsFolder.h"
#include "ui/Application.h"
#include "ui/UiServices.h"

#include <QApplication>
#include <QFileInfo>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void OnSignal(int)
{
    char c = 1;
    [[maybe_unused]] ssize_t n = write(signalPipe[1], &c, 1);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("KVTDBConverter");
    QApplication::setQuitOnLastWindowClosed(false);
    InstallUiServices();
    InstallDBAuthPrompt(LoginVariant::Loader);

    std::string folder = GetSettingsFolder();
    CKVTDBConverterCL commandLine;
    commandLine.ParseCommandLine(argc, argv);
    if (commandLine.LocalSettings)
        folder = GetProgramFolder();

    // The title is the program file's name without its extension.
    CDBConvertDlg dlg(folder, QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName().toStdString());
    SetMainWindow(&dlg);

    // A termination request ends the program as its exit command does:
    // settings saved, the watcher stopped and joined.
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &dlg, [&dlg] {
            char c;
            while (read(signalPipe[0], &c, 1) > 0) {
            }
            dlg.OnExit();
        });
        std::signal(SIGTERM, OnSignal);
        std::signal(SIGINT, OnSignal);
    }
    dlg.Exec();
    SetMainWindow(nullptr);
    return 0;
}
