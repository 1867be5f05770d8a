/*
 * Registers a login prompt that runs the dialog on the GUI thread and copies its values into
 * entered only on OK. Each prompt builds a fresh local dialog, and a cancelled prompt leaves
 * entered untouched and returns false.
 */
#include "access/ui/DBAuthPrompt.h"

#include "access/LoginPrompt.h"
#include "ui/GuiThread.h"
#include "ui/WindowProxy.h"

void InstallDBAuthPrompt(LoginVariant variant)
{
    SetLoginPrompt([variant](const WindowRef& parent, const DBConnectParams& preset, DBConnectResult state,
                             DBConnectParams& entered) {
        bool ok = false;
        CallOnGuiThread([&] {
            CDBAuthDlg dlg(variant, WidgetOf(parent));
            dlg.SetParameters(preset, state);
            if (dlg.DoModal() != IDOK)
                return;
            entered.Host = dlg.Host;
            entered.Port = dlg.Port;
            entered.Database = dlg.Database;
            entered.User = dlg.User;
            entered.Password = dlg.Password;
            entered.SaveUserName = dlg.SaveUserName != 0;
            ok = true;
        });
        return ok;
    });
}
