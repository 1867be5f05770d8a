/*
 * Installs the UI services and the manager's login prompt, finds the settings folder and parses
 * the command line. It then runs a single modal window: the wizard when InitDb is set, otherwise
 * the main window. The main window is registered as the application's main window only while it is
 * shown.
 */
#include "manager/app/CKVTDBManager.h"

#include "access/ui/DBAuthPrompt.h"
#include "manager/app/CKVTDBManagerDlg.h"
#include "manager/app/RunWizard.h"
#include "manager/core/ManagerCommandLine.h"
#include "manager/core/ManagerSettings.h"
#include "platform/SettingsFolder.h"
#include "ui/Application.h"
#include "ui/UiServices.h"

bool CKVTDBManager::InitInstance(int argc, const char* const* argv)
{
    InstallUiServices();
    InstallDBAuthPrompt(LoginVariant::Manager);
    const std::string folder = GetSettingsFolder();
    CKVTDBManagerCL commandLine;
    commandLine.ParseCommandLine(argc, argv);
    if (commandLine.InitDb)
        RunWizard(folder);
    else
        RunMainWindow(folder);
    return false;
}

void CKVTDBManager::RunMainWindow(const std::string& settingsFolder)
{
    CKVTDBManagerDlg dlg(settingsFolder);
    SetMainWindow(&dlg);
    dlg.DoModal();
    SetMainWindow(nullptr);
}

// The set-up wizard is the only window of this run; it takes the server's
// port from the settings.
void CKVTDBManager::RunWizard(const std::string& settingsFolder)
{
    // This manager exists only to read the stored settings and is not connected here.
    PGREDBManager settings(1);
    LoadManagerSettings(settingsFolder, settings);
    ::RunWizard(settings.GetConnectParams().Port);
}
