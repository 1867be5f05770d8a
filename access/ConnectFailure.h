#pragma once
// What a failed connect attempt means, decided from what libpq tells in any
// language: the server's SQLSTATE, whether a password was asked for or
// sent, and how the attempt ended. Needs no server.
#include "access/DBConnectParams.h"

#include <string>

// How one connect attempt ended.
enum class AttemptEnd { Connected, Failed, NoAnswer, Lost, Cancelled };

// A failed attempt as libpq saw it.
struct AttemptFailure {
    AttemptEnd End = AttemptEnd::Failed;
    std::string State;          // the server's SQLSTATE; "" when it gave none
    bool PasswordNeeded = false;  // PQconnectionNeedsPassword
    bool PasswordUsed = false;    // PQconnectionUsedPassword
    bool EmptyPassword = false;   // the parameters' password is empty
};

struct ConnectVerdict {
    DBConnectResult Result = DBCONNECT_DB_ERROR;
    // Another attempt may get in: the server is down, starting, stopping,
    // busy or was not reached. A refused login is never tried again.
    bool TryAgain = true;
    // Only an attempt without the session settings tells whether the server
    // refused one of them.
    bool AskSettings = false;
    // The box "no right to the database" goes with it.
    bool DeniedDatabase = false;
};

ConnectVerdict ClassifyConnectFailure(const AttemptFailure& f);

// The SQLSTATE in libpq's verbose text of a failed connect; "" when the
// server answered none (never reached, the link lost, libpq's own failure).
std::string RefusalState(const std::string& verboseText);

// That text in libpq's default form: the SQLSTATE and the server's source
// line left out.
std::string DefaultFormText(const std::string& verboseText);
