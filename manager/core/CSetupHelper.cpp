// The account and the service of the set-up (step 1), over the service host.
#include "manager/core/CSetupHelper.h"

#include "access/DBMessages.h"
#include "access/PGREConnection.h"
#include "access/StringHelpers.h"
#include "platform/DebugPrint.h"
#include "platform/MessageBox.h"

#include <cstring>
#include <thread>

// Both pointers are dereferenced without a check by the methods below, so neither may be null.
CSetupHelper::CSetupHelper(PGREDBManager* manager, ServiceHost* host) : Manager(manager), Host(host) {}

void CSetupHelper::Send(const std::string& text)
{
    // Texts go out only while the notify window exists. SendMessage waits for the handler, so the
    // borrowed c_str stays valid while it is read.
    if (IsWindow(NotifyWnd))
        SendMessage(NotifyWnd, WM_DB_LOG, reinterpret_cast<WPARAM>(text.c_str()), 0);
}

bool CSetupHelper::SetUpAccount(const std::string& password)
{
    // Accounts and services are root's: without it nothing is touched.
    if (!Host->IsPrivileged()) {
        Send(NotRootText);
        return false;
    }
    // An existing account skips creation; a missing one must be created, and given its folders,
    // before the password check.
    if (!AccountExists() && !CreateAccount(password))
        return false;
    if (!CheckLogon(password)) {
        Send(WrongPasswordText);
        return false;
    }
    return true;
}

bool CSetupHelper::AccountExists()
{
    if (Host->AccountExists())
        return true;
    Send("");
    return false;
}

bool CSetupHelper::CreateAccount(const std::string&)
{
    // The account stays locked: the typed password is the database
    // superuser's only.
    int code = Host->CreateAccount();
    // Code 9 means the name exists already. That counts as success, like 0, so a half-done earlier
    // run goes on to the folder grant.
    if (code == 0 || code == 9)  // 9: the name exists already
        return GrantServiceLogonRight();
    Send(FormatString("useradd Error: %i", code));
    return false;
}

bool CSetupHelper::GrantServiceLogonRight()
{
    std::string function;
    // The host names the call that failed in function, and the message uses it.
    int code = Host->GiveFoldersToAccount(function);
    if (code == 0)
        return true;
    ShowAccountError(function, code);
    return false;
}

bool CSetupHelper::CheckLogon(const std::string& password) { return Host->CheckPassword(password); }

void CSetupHelper::ShowAccountError(const std::string& function, int code)
{
    // The code is read as an errno value; a box appears only when strerror gives a non-empty text.
    const char* text = std::strerror(code);
    if (text && *text)
        AfxMessageBox(function + " error: " + text, MB_OK);
}

bool CSetupHelper::SetUpService(const std::string& password)
{
    // The order matters: a whole cluster first, then the service record, then settings and record
    // carrying the port, and only then a start.
    if (!PrepareCluster(password))
        return false;
    if (!ServiceExists() && !CreateDbService())
        return false;
    // The settings and the record carry the port in force before any start; a
    // server that listens on another one is started anew.
    if (!ApplyServerSettings())
        return false;
    int state = ServiceState();
    // Suppose the server runs on 5433 but Places().Port is 5432: it is stopped here and started
    // below, so it listens on 5432.
    if (state == SERVICE_RUNNING && Host->ServerPort() != Host->Places().Port) {
        if (!StopDbService())
            return false;
        state = SERVICE_STOPPED;
    }
    if (state != SERVICE_RUNNING && !StartDbService())
        return false;
    // A start that returned success can still leave the service not running; only the wait
    // decides.
    if (!WaitServiceRunning()) {
        Send(ServiceNotRunningText);
        return false;
    }
    return true;
}

bool CSetupHelper::WaitServiceRunning()
{
    // Bounded: a service stuck pending must not hold the wizard for good.
    const auto deadline = std::chrono::steady_clock::now() + WaitLimit;
    for (;;) {
        int state = ServiceState();
        // State 0 means there is no service or its state could not be read. Stopped means the
        // start failed. Both end the wait at once.
        if (state == 0 || state == SERVICE_STOPPED)
            return false;
        if (state == SERVICE_RUNNING)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(PollStep);
    }
}

bool CSetupHelper::ServiceExists() { return Host->ServiceExists(); }

int CSetupHelper::ServiceState()
{
    // A missing service reads as 0 without sending any text.
    if (!ServiceExists())
        return 0;
    int code = 0;
    int state = Host->ServiceState(code);
    // Only the host's own failure to read the state is reported, with the tool's exit code.
    if (state == 0)
        Send(FormatString("%s Error: %i", Host->ServiceTool(), code));
    return state;
}

bool CSetupHelper::PrepareCluster(const std::string& password)
{
    const std::string& folder = Host->Places().DataFolder;
    switch (Host->FindCluster()) {
    case ClusterState::Whole:
        return true;
    case ClusterState::Missing:
        // The account gets its folders before initdb runs under it.
        if (!GrantServiceLogonRight())
            return false;
        if (int code = Host->CreateCluster(password); code != 0) {
            Send(FormatString("initdb Error: %i", code));
            return false;
        }
        return true;
    case ClusterState::NotWhole:
        break;
    }
    // Someone else's files, or a half-made cluster: never removed here.
    Send(FormatString(DataFolderTakenText, folder.c_str()));
    // The status line names the folder, and a stop box explains that the folder is left as it is.
    AfxMessageBox(FormatString(DataFolderNotWholeText, folder.c_str()), MB_OK | MB_ICONSTOP);
    return false;
}

bool CSetupHelper::CreateDbService()
{
    // This guard is for callers that did not check first; SetUpService reaches this point only
    // when the service is missing.
    if (Host->ServiceExists()) {
        Send("Service exists");
        return false;
    }
    const ServicePlaces& p = Host->Places();
    // The trace shows the record's fields, with PasswordMask in place of any password.
    DebugPrint("lpServiceName=%s lpDisplayName=%s lpBinaryPathName=%s lpServiceStartName=%s lpPassword=%s",
               p.ServiceName.c_str(), p.DisplayName.c_str(),
               (p.BinFolder + "/pg_ctl start -w -D " + p.DataFolder).c_str(), p.Account.c_str(), PasswordMask);
    return ServiceToolDid(Host->CreateService());
}

bool CSetupHelper::ApplyServerSettings()
{
    // The settings file is written before the record is updated; if the file write fails, the
    // record is not touched.
    if (int code = Host->ApplyServerSettings(); code != 0) {
        Send(FormatString(SettingsFailedText, code));
        return false;
    }
    return ServiceToolDid(Host->UpdateService());
}

bool CSetupHelper::StartDbService() { return ServiceToolDid(Host->StartService()); }

bool CSetupHelper::StopDbService() { return ServiceToolDid(Host->StopService()); }

bool CSetupHelper::ServiceToolDid(int code)
{
    if (code != 0)
        Send(FormatString("%s Error: %i", Host->ServiceTool(), code));
    // Only 0 counts as success; any other code is sent with the tool's name.
    return code == 0;
}
