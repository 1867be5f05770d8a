/*
 * Wraps one libpq connection: connecting with retries that watch a cancel event, resetting a lost
 * session, running statements one at a time or pipelined in windows, and reporting failures to the
 * notify window. ConnectDataBase builds the connection texts, polls each Attempt and lets
 * ClassifyConnectFailure decide whether to try again. Each statement goes Exec, then ExecQuery,
 * then TakeResult, which keeps the answer in Result and, on failure, fills SqlState, FailureText
 * (secrets masked) and Denied before Report. Result is owned here and freed before each new
 * statement; Conn enters and leaves the sessions registry on each connect, reset and close.
 */
#include "access/PGREConnection.h"

#include "access/ConnectFailure.h"
#include "access/Cp1251.h"
#include "access/DBMessages.h"
#include "access/SessionSettings.h"
#include "access/SqlQuote.h"
#include "access/StringHelpers.h"
#include "platform/DebugPrint.h"
#include "platform/HostResolve.h"
#include "platform/MessageBox.h"

#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <thread>

namespace {

void ReplaceAll(std::string& text, const std::string& what, const std::string& with)
{
    // An empty pattern matches at every position and would never move on; this is also what skips
    // an empty secret in MaskFor.
    if (what.empty())
        return;
    // pos moves past the inserted text, so a replacement that contains the pattern is not scanned
    // again.
    for (size_t pos = 0; (pos = text.find(what, pos)) != std::string::npos; pos += with.size())
        text.replace(pos, what.size(), with);
}

// The server's text for a statement whose trace form differs from it (its
// terse form, see TakeResult): the part of sql that the trace form replaces
// is masked.
std::string MaskFor(std::string msg, const std::string& sql, const std::string& traceSql)
{
    // With no trace form, or one equal to sql, nothing is secret.
    if (traceSql.empty() || traceSql == sql)
        return msg;
    // The secret is what lies between the common prefix and common suffix of sql and its trace
    // form: for PASSWORD 'ab''c' against PASSWORD '***', both quotes are common, so the secret is
    // ab''c.
    size_t prefix = 0;
    while (prefix < sql.size() && prefix < traceSql.size() && sql[prefix] == traceSql[prefix])
        ++prefix;
    // The suffix is bounded by what the prefix left, so the two never overlap.
    size_t suffix = 0;
    while (suffix < sql.size() - prefix && suffix < traceSql.size() - prefix &&
           sql[sql.size() - 1 - suffix] == traceSql[traceSql.size() - 1 - suffix])
        ++suffix;
    // The server quotes the value it read, not the literal: mask that too.
    std::string secret = sql.substr(prefix, sql.size() - prefix - suffix);
    // For ab''c the server reports ab'c; escaped also covers a value whose doubled backslashes the
    // server read as single ones.
    std::string value = secret;
    ReplaceAll(value, "''", "'");
    std::string escaped = value;
    ReplaceAll(escaped, "\\\\", "\\");
    for (const std::string* form : {&secret, &value, &escaped})
        ReplaceAll(msg, *form, PasswordMask);
    return msg;
}

// Statement text sent ahead in one pipeline before its answers are read: the
// answers wait in libpq's buffer meanwhile, so this bounds what it holds.
constexpr size_t PipelineWindow = 64 * 1024;

// An empty query counts as a failure too, so it reaches TakeResult's error path.
bool IsErrorStatus(ExecStatusType status)
{
    return status == PGRES_EMPTY_QUERY || status == PGRES_BAD_RESPONSE || status == PGRES_NONFATAL_ERROR ||
           status == PGRES_FATAL_ERROR;
}

}

PGREConnection::~PGREConnection()
{
    // The result is freed before the connection it came from is finished.
    ClearResult();
    Finish();
}

void PGREConnection::ClearResult()
{
    if (Result)
        PQclear(Result);
    Result = nullptr;
}

void PGREConnection::Finish()
{
    // Readers are closed and the session left before PQfinish; Conn is then null, so a second
    // Finish (Close, then the destructor) does not finish it again.
    CloseReaders();
    sessions->Leave(Conn);
    if (Conn)
        PQfinish(Conn);
    Conn = nullptr;
}

void PGREConnection::Close()
{
    ClearResult();
    Finish();
}

// False when the cancel event is set within d; without an event it is a plain sleep and always
// true.
bool PGREConnection::Pause(std::chrono::milliseconds d) const
{
    if (CancelEvent)
        return !CancelEvent->Wait(d);
    std::this_thread::sleep_for(d);
    return true;
}

AttemptEnd PGREConnection::Attempt(const std::string& conninfo, PGVerbosity verbosity)
{
    // Any earlier connection is finished first, so each attempt starts from a fresh one.
    Finish();
    Conn = PQconnectStart(conninfo.c_str());
    PQsetErrorVerbosity(Conn, verbosity);
    if (!Conn || PQstatus(Conn) == CONNECTION_BAD)
        return AttemptEnd::Failed;
    // Polls step by a fixed PollStep rather than waiting on the socket; with, say, 50 polls of 100
    // ms an attempt gives up as NoAnswer after about 5 s.
    for (int polls = 0;;) {
        PostgresPollingStatusType r = PQconnectPoll(Conn);
        DebugPrint("PostgresPollingStatusType%i", static_cast<int>(r));
        if (r == PGRES_POLLING_FAILED)
            return AttemptEnd::Failed;
        if (r == PGRES_POLLING_OK) {
            sessions->Enter(Conn);
            return AttemptEnd::Connected;
        }
        if (!Pause(Timing.PollStep))
            return AttemptEnd::Cancelled;
        if (++polls >= Timing.Polls)
            return AttemptEnd::NoAnswer;
        if (PQstatus(Conn) == CONNECTION_BAD)
            return AttemptEnd::Lost;
    }
}

// Three texts: with the session options (tried first), without them (to find a refused setting),
// and a traced one whose password is masked.
PGREConnection::ConnInfo PGREConnection::ConnectionTexts(const DBConnectParams& params) const
{
    const std::string server = "host = " + QuoteConnValue(ResolveHostAddress(params.Host)) +
                               " port = " + std::to_string(params.Port) +
                               " dbname = " + QuoteConnValue(params.Database) + " client_encoding = 'UTF8' ";
    const std::string options = "options = " + QuoteConnValue(SessionOptions(Settings)) + " ";
    std::string login, traced;
    if (!params.User.empty()) {
        login = "user = " + QuoteConnValue(params.User) + " password = " + QuoteConnValue(params.Password) + " ";
        traced = "user = " + QuoteConnValue(params.User) + " password = '" + PasswordMask + "' ";
    }
    return {server + options + login, server + login, server + options + traced};
}

DBConnectResult PGREConnection::ConnectDataBase(DBConnectParams params)
{
    // -1 matches no box kind, so the first refusal of this connect shows its box.
    DeniedBoxKind = -1;
    SettingRefusal.clear();
    const ConnInfo texts = ConnectionTexts(params);
    DebugPrint("%s", texts.Traced.c_str());

    // Each failure is judged by what libpq tells in any language; its verbose
    // text carries the server's SQLSTATE, the log shows its default form. A
    // refused login is not tried again: each try is one more failed login.
    std::string msg;
    ConnectVerdict verdict;
    // Only failures the verdict marks as worth retrying are tried again, each after a cancellable
    // pause.
    for (int attempt = 0; attempt < Timing.Attempts && verdict.TryAgain; ++attempt) {
        if (attempt > 0 && !Pause(Timing.Pause))
            return Cancelled();
        const AttemptEnd end = Attempt(texts.WithSettings, PQERRORS_VERBOSE);
        if (end == AttemptEnd::Connected)
            return Connected(params);
        if (end == AttemptEnd::Cancelled)
            return Cancelled();
        msg = PQerrorMessage(Conn);
        verdict = ClassifyConnectFailure({end, RefusalState(msg), PQconnectionNeedsPassword(Conn) != 0,
                                          PQconnectionUsedPassword(Conn) != 0, params.Password.empty()});
    }
    // If the session gets in without the options, SettingRefused names the one the server refused;
    // otherwise this falls through to the general failure path.
    if (verdict.AskSettings) {
        // When the session gets in without the settings, the server refused one.
        const AttemptEnd again = Attempt(texts.WithoutSettings, PQERRORS_DEFAULT);
        std::string why;
        if (const SessionSetting* refused = again == AttemptEnd::Connected ? SettingRefused(Conn, Settings, why) : nullptr)
            return Refused(params, *refused, why);
        if (again == AttemptEnd::Cancelled)
            return Cancelled();
    }

    // The attempts ran in verbose form for classification; the log gets the default form.
    msg = DefaultFormText(msg);
    DebugPrint("%s", msg.c_str());
    std::string line = "(ConnectDataBase - Error): Description = " + msg + "\n";
    SendMessage(NotifyWnd, WM_DB_LOG, reinterpret_cast<WPARAM>(line.c_str()), 0);
    ClearResult();
    Finish();
    if (verdict.DeniedDatabase)
        AfxMessageBox(DeniedDatabaseText, MB_ICONEXCLAMATION | MB_OK);
    return verdict.Result;
}

DBConnectResult PGREConnection::Cancelled()
{
    DebugPrint("ConnectDataBase: cancelled");
    ClearResult();
    Finish();
    return DBCONNECT_DB_ERROR;
}

DBConnectResult PGREConnection::Connected(const DBConnectParams& params)
{
    // Verbosity goes back to default for statements; SettingNotHeld then checks that every session
    // setting took effect.
    PQsetErrorVerbosity(Conn, PQERRORS_DEFAULT);
    if (const SessionSetting* s = SettingNotHeld(Conn, Settings))
        return Refused(params, *s, std::string());
    return DBCONNECT_OK;
}

DBConnectResult PGREConnection::Refused(const DBConnectParams& params, const SessionSetting& s,
                                        const std::string& why)
{
    ClearResult();
    Finish();
    // The connection is closed first; SettingRefusal stays for the caller to show.
    SettingRefusal = SettingRefusalText(params.Database, s);
    std::string line = "(ConnectDataBase - Error): Description = " + SettingRefusal +
                       (why.empty() ? std::string() : ": " + why) + "\n";
    DebugPrint("%s", line.c_str());
    SendMessage(NotifyWnd, WM_DB_LOG, reinterpret_cast<WPARAM>(line.c_str()), 0);
    return DBCONNECT_DB_ERROR;
}

bool PGREConnection::Reopen()
{
    ClearResult();
    // Without a connection there is nothing to reset: a failed Reopen finishes Conn, so the next
    // call returns false at once.
    if (!Conn)
        return false;
    // As many attempts as a connect: a busy server may take longer than one
    // attempt's polls to start the new process.
    bool cancelled = false;
    for (int attempt = 0; attempt < Timing.Attempts && !cancelled; ++attempt) {
        if (attempt > 0 && !Pause(Timing.Pause))
            break;
        // The reset closes the socket and gives a new process its own key.
        sessions->Leave(Conn);
        if (!PQresetStart(Conn))
            continue;
        // Waits on the socket as libpq asks, in steps that look at the cancel event.
        for (int polls = 0; polls < Timing.Polls; ++polls) {
            PostgresPollingStatusType r = PQresetPoll(Conn);
            if (r == PGRES_POLLING_OK) {
                sessions->Enter(Conn);
                return true;
            }
            if (r == PGRES_POLLING_FAILED)
                break;
            // A cancel also ends the outer loop, so no further attempt is started.
            if ((cancelled = CancelEvent && CancelEvent->IsSet()))
                break;
            // Waits for the direction libpq asked for, at most PollStep; an interrupted poll just
            // polls again.
            pollfd fd{PQsocket(Conn), static_cast<short>(r == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
            if (poll(&fd, 1, static_cast<int>(Timing.PollStep.count())) < 0 && errno != EINTR)
                break;
        }
    }
    std::string line = std::string("(Reopen - Error): Description = ") + PQerrorMessage(Conn) + "\n";
    DebugPrint("%s", line.c_str());
    SendMessage(NotifyWnd, WM_DB_LOG, reinterpret_cast<WPARAM>(line.c_str()), 0);
    Finish();
    return false;
}

ExecStatusType PGREConnection::ExecQuery(const std::string& sql, int report, const std::string& traceSql)
{
    try {
        // A closed connection fails without sending anything or reporting.
        if (PQstatus(Conn) != CONNECTION_OK)
            return PGRES_FATAL_ERROR;
        ClearResult();
        PGresult* r = PQexec(Conn, sql.c_str());
        return TakeResult(r, PQerrorMessage(Conn), sql, report, traceSql);
    } catch (...) {
        std::string line = FormatString("(PQexec - Error): Description = %i\n", errno);
        SendMessage(NotifyWnd, WM_DB_LOG, reinterpret_cast<WPARAM>(line.c_str()), 0);
        return PGRES_FATAL_ERROR;
    }
}

// Which right a failed statement lacked, from what the server reports in
// any language: a refusal while names were looked up carries the place in
// the statement (the schema's USAGE or CREATE); one without is the
// table's, or the database's where the statement makes a schema.
PGREConnection::Refusal PGREConnection::DeniedKind(const PGresult* r, const std::string& sql)
{
    // 42501 is the server's insufficient-privilege state; any other failure is no refusal.
    const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    if (!state || std::string(state) != "42501")
        return Refusal::None;
    // A statement position is present when the refusal came while names were looked up.
    if (PQresultErrorField(r, PG_DIAG_STATEMENT_POSITION))
        return Refusal::Schema;
    static const std::string createSchema = "create schema";
    // The statement must begin with "create schema" itself, in any case: each pattern character is
    // compared with the lowercased statement character.
    const bool makesSchema = sql.size() >= createSchema.size() &&
                             std::equal(createSchema.begin(), createSchema.end(), sql.begin(),
                                        [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
    return makesSchema ? Refusal::Database : Refusal::Table;
}

ExecStatusType PGREConnection::TakeResult(PGresult* r, const std::string& message, const std::string& sql, int report,
                                          const std::string& traceSql)
{
    // Result takes ownership of r; on success it stays for the caller.
    Result = r;
    ExecStatusType status = PQresultStatus(Result);
    if (IsErrorStatus(status)) {
        const char* state = PQresultErrorField(Result, PG_DIAG_SQLSTATE);
        SqlState = state ? state : "";
        std::string text = message;
        // Only statements with a differing trace form use the terse text, so a secret never
        // reaches the log through the echoed statement.
        if (!traceSql.empty() && traceSql != sql) {
            // Without the statement echo, which libpq may cut anywhere inside
            // the secret, and without the details.
            char* terse = PQresultVerboseErrorMessage(r, PQERRORS_TERSE, PQSHOW_CONTEXT_NEVER);
            text = terse ? terse : "";
            PQfreemem(terse);
        }
        FailureText = MaskFor(text, sql, traceSql);
        // Denied is set only for reported failures, so a quiet failure never shows a refusal box.
        Denied = report ? DeniedKind(Result, sql) : Refusal::None;
        if (report)
            Report("PQexec: " + (traceSql.empty() ? sql : traceSql), text, sql, traceSql);
        // After a failure Result is always null.
        ClearResult();
    }
    return status;
}

void PGREConnection::ExecEach(const std::vector<std::string>& sqls, int expectedStatus, int report,
                              const std::function<void(size_t i, bool ok)>& take)
{
    // Every statement gets the same report setting.
    ExecEach(sqls, expectedStatus, std::vector<int>(sqls.size(), report), take);
}

void PGREConnection::ExecEach(const std::vector<std::string>& sqls, int expectedStatus,
                              const std::vector<int>& reports, const std::function<void(size_t i, bool ok)>& take)
{
    size_t next = 0;
    while (next < sqls.size()) {
        size_t taken = next;
        // Pipeline mode is entered per window; when it cannot be, or the first statement could not
        // be sent, that statement runs alone.
        if (PQstatus(Conn) == CONNECTION_OK && PQenterPipelineMode(Conn))
            taken = ExecWindow(sqls, next, expectedStatus, reports, take);
        if (taken == next) {
            // Not connected, or nothing could be sent ahead: it runs alone.
            take(next, Exec(sqls[next], expectedStatus, 0, reports[next]));
            ClearResult();
            ++taken;
        }
        next = taken;
    }
}

size_t PGREConnection::ExecWindow(const std::vector<std::string>& sqls, size_t first, int expectedStatus,
                                  const std::vector<int>& reports, const std::function<void(size_t i, bool ok)>& take)
{
    ClearResult();
    size_t end = first;
    // A sync after each statement: each runs in a transaction of its own, as
    // it would alone, so it holds its locks no longer and fails alone.
    for (size_t bytes = 0; end < sqls.size() && bytes < PipelineWindow; ++end) {
        // Pipeline mode accepts only the extended protocol, so each string goes as one statement
        // with no parameters.
        if (!PQsendQueryParams(Conn, sqls[end].c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) ||
            !PQpipelineSync(Conn))
            break;
        bytes += sqls[end].size();
    }
    // Answers are read in the order sent; i ends at end, or at first when nothing was sent.
    size_t i = first;
    for (; i < end; ++i) {
        // Its last result, as PQexec keeps it, and the connection's error text
        // as it stands then (the end of its results clears it).
        PGresult* r = nullptr;
        std::string message;
        // A statement's results end with a null; only the last is kept, earlier ones are freed.
        while (PQstatus(Conn) == CONNECTION_OK) {
            PGresult* next = PQgetResult(Conn);
            if (!next)
                break;
            PQclear(r);
            r = next;
            message = PQerrorMessage(Conn);
        }
        DebugPrint("%s", sqls[i].c_str());
        // A lost connection fails the statements after it silently, as Exec does.
        ExecStatusType status = r ? TakeResult(r, message, sqls[i], reports[i], std::string()) : PGRES_FATAL_ERROR;
        DebugPrint("%i %i", expectedStatus, static_cast<int>(status));
        // take runs while Result still holds the rows of a successful statement.
        take(i, status == expectedStatus);
        ClearResult();
        if (PQstatus(Conn) == CONNECTION_OK)
            PQclear(PQgetResult(Conn));  // its sync
    }
    // Answers still due (after a lost connection there are none to read).
    while (PQstatus(Conn) == CONNECTION_OK && !PQexitPipelineMode(Conn))
        PQclear(PQgetResult(Conn));
    return i;
}

bool PGREConnection::Exec(const std::string& sql, int expectedStatus, int clearResult, int report)
{
    return Exec(sql, std::string(), expectedStatus, clearResult, report);
}

bool PGREConnection::Exec(const std::string& sql, const std::string& traceSql, int expectedStatus,
                          int clearResult, int report)
{
    // The trace form, when given, is what reaches the debug output.
    DebugPrint("%s", (traceSql.empty() ? sql : traceSql).c_str());
    ExecStatusType status = ExecQuery(sql, report, traceSql);
    DebugPrint("%i %i", expectedStatus, static_cast<int>(status));
    // With clearResult 0 a successful answer stays in Result for the caller to read.
    if (clearResult)
        ClearResult();
    return status == expectedStatus;
}

bool PGREConnection::NamesFit(std::vector<std::string> names, std::initializer_list<DBList<std::string>> lists)
{
    for (const DBList<std::string>& list : lists)
        for (int i = 0; i < list.GetCount(); ++i)
            names.push_back(list.GetAt(i));
    // Names are measured in the bytes the server stores: under WIN1251 a Cyrillic name of 40
    // letters is 40 bytes, though 80 in UTF-8; a name that cannot be recoded is measured in UTF-8.
    const char* encoding = Conn ? PQparameterStatus(Conn, "server_encoding") : nullptr;
    const bool cp1251 = encoding && std::string(encoding) == "WIN1251";
    for (const std::string& name : names) {
        std::string stored;
        const size_t bytes = cp1251 && Utf8ToCp1251(name, stored) ? stored.size() : name.size();
        if (bytes <= NameLimit)
            continue;
        // 42622 is the name-too-long state; the first name over the limit fails the whole call
        // before anything is sent.
        SqlState = "42622";
        std::string text = FormatString("(Name - Error): Description = имя \"%s\" длиннее %zu байт, которые хранит "
                                        "сервер; ничего не отправлено\n",
                                        name.c_str(), NameLimit);
        if (IsWindow(NotifyWnd))
            SendMessage(NotifyWnd, WM_DB_LOG, reinterpret_cast<WPARAM>(text.c_str()), 0);
        DebugPrint("%s", text.c_str());
        if (IsWindow(NotifyWnd))
            SendMessage(NotifyWnd, WM_DB_ERROR_TEXT, 8, reinterpret_cast<LPARAM>(DBErrorText));
        if (IsWindow(NotifyWnd))
            SendMessage(NotifyWnd, WM_DB_ERROR_STATE, 0, 2);
        return false;
    }
    return true;
}

void PGREConnection::ReportError(const std::string& context)
{
    // Uses libpq's current error text, unmasked, unlike ReportFailure's kept text.
    Report(context, PQerrorMessage(Conn), std::string(), std::string());
}

void PGREConnection::ReportFailure(const std::string& context)
{
    Report(context, FailureText, std::string(), std::string());
}

void PGREConnection::Report(const std::string& context, const std::string& msg, const std::string& sql,
                            const std::string& traceSql)
{
    // The message is masked here as well, since callers may pass the raw server text.
    std::string text = "(" + context + " - Error): Description = " + MaskFor(msg, sql, traceSql) + "\n";
    if (IsWindow(NotifyWnd))
        SendMessage(NotifyWnd, WM_DB_LOG, reinterpret_cast<WPARAM>(text.c_str()), 0);
    DebugPrint("%s", text.c_str());

    // Denied is consumed here, so one failure shows at most one box.
    const Refusal denied = DeniedBoxes ? Denied : Refusal::None;
    Denied = Refusal::None;
    if (denied == Refusal::Schema) {
        // A box is held back when the last shown was of the same kind; table and database refusals
        // share kind 1, so one box of either holds back the next of both.
        if (DeniedBoxKind != 0)
            AfxMessageBox(DeniedSchemaText, MB_ICONEXCLAMATION | MB_OK);
        DeniedBoxKind = 0;
    } else if (denied == Refusal::Table) {
        if (DeniedBoxKind != 1)
            AfxMessageBox(DeniedTableText, MB_ICONEXCLAMATION | MB_OK);
        DeniedBoxKind = 1;
    } else if (denied == Refusal::Database) {
        if (DeniedBoxKind != 1)
            AfxMessageBox(DeniedDatabaseText, MB_ICONEXCLAMATION | MB_OK);
        DeniedBoxKind = 1;
    }

    // The error text and state go to the notify window only while it exists.
    if (IsWindow(NotifyWnd))
        SendMessage(NotifyWnd, WM_DB_ERROR_TEXT, 8, reinterpret_cast<LPARAM>(DBErrorText));
    if (IsWindow(NotifyWnd))
        SendMessage(NotifyWnd, WM_DB_ERROR_STATE, 0, 2);
}
