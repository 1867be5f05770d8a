/*
 * Holds the connection parameters and the connection they open, and routes every connect through
 * them. Connect tries Params as they stand; ConnectWithParameters and Reconnect end in
 * ConnectWithLogin, which can try them first and then prompts until a connect succeeds. Each
 * successful path ends in ConnectSucceeded.
 */
#include "access/PGREManager.h"

#include "access/LoginPrompt.h"
#include "access/StringHelpers.h"
#include "platform/WaitCursor.h"

PGREManager::PGREManager() = default;

PGREManager::~PGREManager() = default;

DBConnectParams PGREManager::GetConnectParams() const
{
    return Params;
}

void PGREManager::SetConnectParams(const DBConnectParams& params)
{
    Params = params;
}

std::string PGREManager::GetCurrentUser() const
{
    return CurrentUser;
}

std::string PGREManager::GetConnectionText() const
{
    // Built from CurrentUser rather than Params.User, so the text still names the user after
    // ConnectSucceeded has cleared Params.User.
    return FormatString("%s:%i@%s", Params.Host.c_str(), Params.Port, CurrentUser.c_str());
}

void PGREManager::ConnectSucceeded()
{
    // The user is copied before Params may be wiped below.
    CurrentUser = Params.User;
    if (!Params.SaveUserName) {
        Params.User.clear();
        Params.Password.clear();
    }
}

DBConnectResult PGREManager::Connect()
{
    DBConnectResult r = Connection.ConnectDataBase(Params);
    // On failure Params, password included, stay as they were, so a caller can retry or prompt
    // with them.
    if (r != DBCONNECT_OK)
        return r;
    ConnectSucceeded();
    return DBCONNECT_OK;
}

DBConnectResult PGREManager::ConnectWithParameters(DBConnectParams params, int noDialog, int tryStoredFirst)
{
    SetConnectParams(params);
    return ConnectWithLogin(noDialog, WindowRef(), tryStoredFirst);
}

DBConnectResult PGREManager::ConnectWithLogin(int noDialog, const WindowRef& parent, int tryStoredFirst)
{
    if (PQstatus(Connection.Conn) == CONNECTION_OK)
        Disconnect();
    // With a dialog the stored password is never reused, so the prompt has to supply it.
    if (!noDialog)
        Params.Password.clear();

    // Without a stored try, AUTH_REQUIRED is the reason handed to the first prompt; with noDialog
    // it is returned without any connect.
    DBConnectResult r = DBCONNECT_AUTH_REQUIRED;
    if (tryStoredFirst) {
        CWaitCursor wait;
        r = Connect();
    }
    if (noDialog || r == DBCONNECT_OK)
        return r;

    // The wait cursor covers the connects only, never the dialog.
    while (r != DBCONNECT_OK) {
        // entered starts as a copy so the prompt opens filled in; Params change only once the
        // prompt is confirmed.
        DBConnectParams entered = Params;
        if (!RunLoginPrompt(parent, Params, r, entered))
            return DBCONNECT_DB_ERROR;
        SetConnectParams(entered);
        CWaitCursor wait;
        r = Connection.ConnectDataBase(Params);
    }
    ConnectSucceeded();
    return DBCONNECT_OK;
}

DBConnectResult PGREManager::Reconnect()
{
    if (PQstatus(Connection.Conn) == CONNECTION_OK)
        Disconnect();
    // Neither a stored try nor noDialog: a reconnect always shows the login prompt.
    return ConnectWithLogin(0, WindowRef(), 0);
}

int PGREManager::Disconnect()
{
    Connection.Close();
    return 1;
}
