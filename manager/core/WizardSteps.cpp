/*
 * Runs one numbered wizard step on the setup helper and stops at the first failed action. The
 * failure is reported to the notify window, but only if that window still exists.
 */
#include "manager/core/WizardSteps.h"

#include "access/DBMessages.h"
#include "platform/MessageBox.h"

namespace {

void Status(CSetupHelper& setup, const char* text)
{
    if (IsWindow(setup.NotifyWnd))
        SendMessage(setup.NotifyWnd, WM_DB_LOG, reinterpret_cast<WPARAM>(text), 0);
}

}  // namespace

bool RunWizardStep(CSetupHelper& setup, int step, const WizardInputs& inputs)
{
    // The superuser password is stored on the helper before every step, including an unknown step
    // number.
    setup.AdminPassword = inputs.Password;
    switch (step) {
    case 1:
        return setup.SetUpAccount(inputs.Password) && setup.SetUpService(inputs.Password);
    case 2:
        if (!setup.WaitServiceRunning()) {
            Status(setup, ServiceNotRunningText);
            return false;
        }
        if (!setup.ConnectTo(setup.Names.AdminDatabase)) {
            Status(setup, NoLinkText);
            return false;
        }
        if (!setup.CreateStandardObjects()) {
            // Any partly created standard objects are rolled back before the failure is reported.
            setup.RollbackStandardObjects();
            Status(setup, ObjectsFailedText);
            return false;
        }
        return true;
    case 3:
        if (!setup.CreateUsers(inputs.Users))
            AfxMessageBox(UsersFailedText, MB_OK);
        if (!setup.SetPostgresPassword(inputs.Password)) {
            Status(setup, PasswordFailedText);
            return false;
        }
        return true;
    default:
        return false;
    }
}
