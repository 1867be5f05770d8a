#pragma once
// The connection parameters, the user of the last successful connect, and the
// connect, login, reconnect and disconnect operations.
#include "access/DBConnectParams.h"
#include "access/PGREConnection.h"
#include "platform/Window.h"

#include <string>

class PGREManager {
public:
    PGREManager();
    virtual ~PGREManager();
    PGREManager(const PGREManager&) = delete;
    PGREManager& operator=(const PGREManager&) = delete;

    DBConnectParams GetConnectParams() const;
    void SetConnectParams(const DBConnectParams& params);
    std::string GetCurrentUser() const;
    // "host:port@user" of the last successful connect.
    std::string GetConnectionText() const;

    // Connects with Params, no dialog.
    virtual DBConnectResult Connect();
    // Stores params, then ConnectWithLogin(noDialog, no parent, tryStoredFirst).
    virtual DBConnectResult ConnectWithParameters(DBConnectParams params, int noDialog, int tryStoredFirst);
    // Tries Params when tryStoredFirst; unless noDialog, asks for a login
    // until a connect succeeds or the dialog is cancelled (DBCONNECT_DB_ERROR).
    virtual DBConnectResult ConnectWithLogin(int noDialog, const WindowRef& parent, int tryStoredFirst);
    // Disconnects when connected, then asks for a login.
    virtual DBConnectResult Reconnect();
    // Closes the server connection; 1 always.
    virtual int Disconnect();

    PGREConnection Connection;
    DBConnectParams Params;
    std::string CurrentUser;

protected:
    // After a successful connect: remember the user, forget the login unless
    // it is to be kept.
    void ConnectSucceeded();
};
