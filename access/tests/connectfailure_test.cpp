// What a failed connect attempt means, without a server: the table of
// answers libpq can give and the verdict on each.
#include "access/ConnectFailure.h"

#include <gtest/gtest.h>

namespace {

// Short names for the three AttemptEnd values keep each table row to a line or two.
constexpr auto Failed = AttemptEnd::Failed;
constexpr auto NoAnswer = AttemptEnd::NoAnswer;
constexpr auto Lost = AttemptEnd::Lost;

}  // namespace

TEST(ConnectFailure, EachAnswerHasItsVerdict)
{
    // Each row pairs an AttemptFailure with the verdict ClassifyConnectFailure must give: the
    // result code, whether to try again, whether to ask for settings, and whether the database
    // itself refused.
    struct Case {
        const char* What;
        AttemptFailure Failure;
        DBConnectResult Result;
        bool TryAgain, AskSettings, DeniedDatabase;
    };
    // The password fields can change the result for the same state. With 28P01, a non-empty
    // password that was used gives AUTH_FAILED, but an empty one gives AUTH_REQUIRED. With no
    // state and a password needed, EmptyPassword picks AUTH_REQUIRED over AUTH_FAILED. A failure
    // with no state is DB_ERROR unless a password was used, which makes it AUTH_FAILED but still
    // retryable. NoAnswer and Lost are DB_ERROR either way. Only the 42501 rows set
    // DeniedDatabase, and 3D000 and 42704 ask for settings without it. Only the authentication
    // rows forbid a retry.
    const Case cases[] = {
        // End, State, PasswordNeeded, PasswordUsed, EmptyPassword
        {"wrong password", {Failed, "28P01", false, true, false}, DBCONNECT_AUTH_FAILED, false, false, false},
        {"unknown role, empty password", {Failed, "28P01", false, true, true}, DBCONNECT_AUTH_REQUIRED, false, false,
         false},
        {"no pg_hba.conf line, or no login right", {Failed, "28000", false, false, false}, DBCONNECT_AUTH_FAILED,
         false, false, false},
        {"a password needed, none given", {Failed, "", true, false, true}, DBCONNECT_AUTH_REQUIRED, false, false,
         false},
        {"a password needed, no user to give it", {Failed, "", true, false, false}, DBCONNECT_AUTH_FAILED, false,
         false, false},
        {"no CONNECT right, or a setting the login may not make", {Failed, "42501", false, true, false},
         DBCONNECT_AUTH_FAILED, true, true, true},
        {"no CONNECT right, trusted", {Failed, "42501", false, false, true}, DBCONNECT_AUTH_REQUIRED, true, true,
         true},
        {"unknown database", {Failed, "3D000", false, true, false}, DBCONNECT_AUTH_FAILED, true, true, false},
        {"a setting the server does not know", {Failed, "42704", false, true, false}, DBCONNECT_AUTH_FAILED, true,
         true, false},
        {"starting up", {Failed, "57P03", false, false, false}, DBCONNECT_DB_ERROR, true, false, false},
        {"shutting down, no password", {Failed, "57P03", false, false, true}, DBCONNECT_DB_ERROR, true, false, false},
        {"the login's connections all taken", {Failed, "53300", false, true, false}, DBCONNECT_DB_ERROR, true, false,
         false},
        {"a link that broke", {Failed, "08006", false, true, false}, DBCONNECT_DB_ERROR, true, false, false},
        {"nothing listening", {Failed, "", false, false, false}, DBCONNECT_DB_ERROR, true, false, false},
        {"sent the password, then failed without an answer", {Failed, "", false, true, false},
         DBCONNECT_AUTH_FAILED, true, false, false},
        {"no answer in time", {NoAnswer, "", false, false, false}, DBCONNECT_DB_ERROR, true, false, false},
        {"no answer after the password", {NoAnswer, "", false, true, false}, DBCONNECT_DB_ERROR, true, false, false},
        {"lost while polling", {Lost, "", false, true, false}, DBCONNECT_DB_ERROR, true, false, false},
    };
    for (const Case& k : cases) {
        // SCOPED_TRACE attaches the row label to every failed expectation in this pass, so a
        // mismatch names its case.
        SCOPED_TRACE(k.What);
        const ConnectVerdict v = ClassifyConnectFailure(k.Failure);
        EXPECT_EQ(v.Result, k.Result);
        EXPECT_EQ(v.TryAgain, k.TryAgain);
        EXPECT_EQ(v.AskSettings, k.AskSettings);
        EXPECT_EQ(v.DeniedDatabase, k.DeniedDatabase);
    }
}

// libpq's verbose text holds the server's SQLSTATE after its severity, in
// whatever language either side speaks; its default form leaves out the
// code and the server's source line, and keeps the rest as it is.
TEST(ConnectFailure, TheVerboseTextGivesTheStateAndTheDefaultForm)
{
    // Verbose is libpq's full message, State is the code RefusalState must find, and Default is
    // what DefaultFormText must return.
    struct Case {
        const char* Verbose;
        const char* State;
        const char* Default;
    };
    // The default form drops the code and its following spaces after the severity word, and it
    // drops the LOCATION line; a DETAIL line stays. The non-English row shows the code is found
    // whatever the severity word is. It also shows that a colon inside the quoted database name is
    // not taken for the one after the code.
    const Case cases[] = {
        {"connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  28P01: password authentication failed "
         "for user \"kvt\"\nLOCATION:  auth_failed, auth.c:334\n",
         "28P01",
         "connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  password authentication failed for user "
         "\"kvt\"\n"},
        {"подключиться к серверу \"127.0.0.1\", порту 5432 не удалось: ВАЖНО:  3D000: база данных \"x: y\" не "
         "существует\nПОЛОЖЕНИЕ:  InitPostgres, postinit.c:948\n",
         "3D000",
         "подключиться к серверу \"127.0.0.1\", порту 5432 не удалось: ВАЖНО:  база данных \"x: y\" не "
         "существует\n"},
        {"connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  42501: permission denied for database "
         "\"d\"\nDETAIL:  User does not have CONNECT privilege.\nLOCATION:  CheckMyDatabase, postinit.c:362\n",
         "42501",
         "connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  permission denied for database \"d\"\n"
         "DETAIL:  User does not have CONNECT privilege.\n"},
        {"connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  57P03: the database system is shutting "
         "down\n",
         "57P03",
         "connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  the database system is shutting down\n"},
        // libpq's own failures carry no code and stay as they are.
        {"connection to server at \"127.0.0.1\", port 1 failed: Connection refused\n\tIs the server running on that "
         "host and accepting TCP/IP connections?\n",
         "",
         "connection to server at \"127.0.0.1\", port 1 failed: Connection refused\n\tIs the server running on that "
         "host and accepting TCP/IP connections?\n"},
        {"connection to server at \"127.0.0.1\", port 5432 failed: fe_sendauth: no password supplied\n", "",
         "connection to server at \"127.0.0.1\", port 5432 failed: fe_sendauth: no password supplied\n"},
        {"", "", ""},
    };
    // Texts with no code after a severity, the empty one included, give an empty state and come
    // back unchanged.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.Verbose);
        EXPECT_EQ(RefusalState(k.Verbose), k.State);
        EXPECT_EQ(DefaultFormText(k.Verbose), k.Default);
    }
}
