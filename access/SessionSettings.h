#pragma once
// What every session of the programs sets at connect, whoever logs in, so
// that no database, role or server default another role chose changes what
// its statements do or decide. The list, with the reason for each, is in
// SessionSettings.cpp.
#include <libpq-fe.h>

#include <string>
#include <vector>

struct SessionSetting {
    const char* Name;
    const char* Value;
    // How the server reports it at connect (ParameterStatus); null when it
    // reports none.
    const char* Reported = nullptr;
};

const std::vector<SessionSetting>& SessionSettings();

// The startup packet's "options" value carrying settings: the server applies
// it before any statement, above every database, role and server default,
// and RESET ALL comes back to it.
std::string SessionOptions(const std::vector<SessionSetting>& settings);

// The first setting the open session does not hold as sent, by what the
// server reported at connect (a standby keeps every transaction read-only);
// null when it holds them all.
const SessionSetting* SettingNotHeld(PGconn* c, const std::vector<SessionSetting>& settings);

// The first setting the server refuses to set in the open session c (one
// connected without them), with its error text in why; null when it takes
// every one.
const SessionSetting* SettingRefused(PGconn* c, const std::vector<SessionSetting>& settings, std::string& why);

// What the log and the status line say of a setting the server does not take.
std::string SettingRefusalText(const std::string& database, const SessionSetting& s);
