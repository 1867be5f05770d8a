/*
 * Both commands follow one pattern: check the connection, show a modal options dialog, and only on
 * OK run a modal wait dialog with the manager and the chosen date or parameters.
 */
#include "manager/app/DBCleanupCommands.h"

#include "access/PGREDBManager.h"
#include "manager/app/CDBDeleteDlg.h"
#include "manager/app/CDBDeleteWaitDlg.h"
#include "manager/app/CDBOptimyzeDlg.h"
#include "manager/app/CDBOptimyzeWaitDlg.h"
#include "platform/MessageBox.h"

namespace {

bool Connected(const PGREDBManager& manager)
{
    // A failed check shows the box itself, so callers only return.
    if (PQstatus(manager.Connection.Conn) == CONNECTION_OK)
        return true;
    AfxMessageBox(NotConnectedText, MB_OK);
    return false;
}

}  // namespace

void RunDbDelete(CDialog& parent, PGREDBManager& manager)
{
    if (!Connected(manager))
        return;
    CDBDeleteDlg options(&parent);
    if (options.DoModal() != IDOK)
        return;
    // The options dialog has closed but still exists, so its Date can still be read.
    CDBDeleteWaitDlg wait(&manager, options.Date, &parent);
    wait.DoModal();
}

void RunDbOptimize(CDialog& parent, PGREDBManager& manager)
{
    if (!Connected(manager))
        return;
    CDBOptimyzeDlg options(&parent);
    if (options.DoModal() != IDOK)
        return;
    CDBOptimyzeWaitDlg wait(&manager, options.Params, &parent);
    wait.DoModal();
}
