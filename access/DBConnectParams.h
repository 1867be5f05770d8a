/*
 * Connection settings with their defaults, and the result codes a connect attempt reports.
 */
#pragma once
#include <string>

struct DBConnectParams {
    std::string Host = "localhost";
    int Port = 5432;
    std::string Database = "kvtdb";
    std::string User;
    std::string Password;
    bool SaveUserName = false;
};

using DBConnectResult = int;
/* ClassifyConnectFailure chooses among the DB error and the two authentication codes. */
enum : DBConnectResult {
    DBCONNECT_OK = 0,
    DBCONNECT_DB_ERROR = 1,
    DBCONNECT_AUTH_FAILED = 2,
    DBCONNECT_AUTH_REQUIRED = 3,
    DBCONNECT_NO_LINK = 4,
    DBCONNECT_LINK_LOST = 5,
};
