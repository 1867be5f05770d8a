/*
 * Builds a service host from the port's default places and one process runner, then runs the
 * wizard modally and returns its result.
 */
#include "manager/app/RunWizard.h"

#include "manager/app/CWizardDlg.h"
#include "manager/core/CommandRunner.h"

int RunWizard(int port, QWidget* parent)
{
    ProcessRunner runner;
    std::unique_ptr<ServiceHost> host = MakeServiceHost(DefaultServicePlaces(port, runner), runner);
    CWizardDlg wizard(*host, port, StandardNames(), parent);
    return wizard.DoModal();
}
