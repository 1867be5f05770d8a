#pragma once
// One PostgreSQL connection of the access layer: connect with retries and
// classify the failure, run every SQL text, report statement errors to the
// notify window, the trace and, for permission errors, in a box.
//
// The catalogue readers and statement builders are further operations of this
// class; each group lives in a .cpp of its own (named in its section below)
// and uses the fields directly.
#include "access/ConnectFailure.h"
#include "access/DBConnectParams.h"
#include "access/DBDatabase.h"
#include "access/DBList.h"
#include "access/DBObject.h"
#include "access/DBRole.h"
#include "access/DBSchema.h"
#include "access/DBTablespace.h"
#include "access/SessionCancel.h"
#include "access/SessionSettings.h"
#include "platform/ManualResetEvent.h"
#include "platform/Window.h"

#include <libpq-fe.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <initializer_list>
#include <vector>

// What a statement's trace form puts in place of a password.
inline constexpr char PasswordMask[] = "********";

// How long ConnectDataBase keeps trying; tests shorten it.
struct DBConnectTiming {
    int Attempts = 10;
    int Polls = 50;                                // per attempt
    std::chrono::milliseconds PollStep{200};       // between polls
    std::chrono::milliseconds Pause{200};          // after a failed attempt
};

class PGREConnection {
public:
    PGREConnection() = default;
    // Finishes a connection that is still open.
    ~PGREConnection();
    PGREConnection(const PGREConnection&) = delete;
    PGREConnection& operator=(const PGREConnection&) = delete;

    // One connect with params (the caller's copy): DBCONNECT_OK, or the
    // failure's class (ClassifyConnectFailure). Up to Timing.Attempts tries
    // while the server may still take the session; a refused login is tried
    // once. Ends either connected or with Conn null.
    DBConnectResult ConnectDataBase(DBConnectParams params);

    // Connects anew with the parameters of the open connection (no dialog):
    // a fresh server process in place of the current one. Within the same
    // attempts and time limits as a connect, cancelled by CancelEvent; false, logged,
    // when it failed (Conn is then not connected).
    bool Reopen();

    // Clears Result and closes the connection and its readers.
    void Close();

    // Cancels what this connection and its readers run now (libpq's cancel
    // request): the statement fails as cancelled (SQLSTATE 57014) and its
    // transaction with it. From any thread; returns at once.
    void CancelRunning() { sessions->Cancel(); }
    // For a server that answers no cancel: the sockets are shut down and the
    // statement's wait ends as a lost connection. From any thread.
    void CutSessions() { sessions->Cut(); }
    // The same for whoever cancels many connections (CDBConnectionSet); it
    // outlives the connection.
    std::shared_ptr<SessionCancel> Sessions() const { return sessions; }

    // Runs sql; PGRES_FATAL_ERROR at once, silently, when not connected. A
    // failed statement sets SqlState, is reported when report is not 0, and
    // leaves Result null. traceSql, when not empty, is what traces and
    // reports show instead of sql (a statement that carries a password).
    ExecStatusType ExecQuery(const std::string& sql, int report, const std::string& traceSql = {});

    // Traces sql, runs it, and answers whether the status is expectedStatus;
    // clears Result afterwards when clearResult is not 0.
    bool Exec(const std::string& sql, int expectedStatus, int clearResult, int report);
    // The same for a statement that carries a password: sql goes to the
    // server, traceSql (sql with the password's content replaced by
    // PasswordMask) to every trace, log line and box, and the server's error
    // text is masked the same way.
    bool Exec(const std::string& sql, const std::string& traceSql, int expectedStatus, int clearResult,
              int report);

    // Runs statements that only read, each as Exec(sql, expectedStatus, 0,
    // report) would, with the same traces, reports and outcomes in the same
    // order, but sent ahead in libpq's pipeline mode, so that they do not wait
    // for one another's answers. take(i, ok) is called in order for each
    // statement while its Result is held; Result is cleared after it.
    void ExecEach(const std::vector<std::string>& sqls, int expectedStatus, int report,
                  const std::function<void(size_t i, bool ok)>& take);
    // The same with report given for each statement.
    void ExecEach(const std::vector<std::string>& sqls, int expectedStatus, const std::vector<int>& reports,
                  const std::function<void(size_t i, bool ok)>& take);

    // ---- Reads run ahead (PGREConnectionReaders.cpp) ----
    // A fresh server process spends most of a large catalogue read opening
    // each table for the first time; statements that only read and need no
    // session state go to a few further connections with this one's
    // parameters at once. The answers in sqls' order; null where a statement
    // could not be run ahead (no further connection, one lost), which the
    // caller then runs itself. Nothing is reported or traced here. after,
    // when given, follows each statement on its connection, its answer
    // dropped.
    std::vector<PGresult*> RunAhead(const std::vector<std::string>& sqls, const std::string& after = {});
    // Takes r, a RunAhead answer to sql, as Exec(sql, expectedStatus, 0, 0)
    // would have: the same traces, SqlState and Result.
    bool TakeRunAhead(PGresult* r, const std::string& sql, int expectedStatus);
    // Ends the further connections (also done by a disconnect).
    void CloseReaders();
    static constexpr size_t ReaderCount = 4;
    // Objects in runs of up to this many are read by one statement: it holds
    // a lock on each of their tables and indexes until it ends. Tests make
    // runs short.
    size_t RunLength = 100;

    // Reports the connection's current error message under context.
    void ReportError(const std::string& context);
    // Reports the last failed statement's text (FailureText) under context:
    // for a failure kept quiet when it came that turns out to matter.
    void ReportFailure(const std::string& context);

    // PQclear(Result) when set; Result = null.
    void ClearResult();

    // False, reported with SqlState "42622", when a name of names or of lists is longer
    // than the server keeps (NameLimit bytes in the database's encoding).
    // The server would cut it, and a later statement on the cut name could
    // reach another role or object sharing its first bytes.
    bool NamesFit(std::vector<std::string> names, std::initializer_list<DBList<std::string>> lists = {});
    static constexpr size_t NameLimit = 63;

    PGresult* Result = nullptr;
    // SQLSTATE of the last failed statement; a success leaves it.
    std::string SqlState;
    // Its server text, masked as its report would be.
    std::string FailureText;
    PGconn* Conn = nullptr;
    // The permission box shown last: -1 none, 0 schema, 1 table or database.
    int DeniedBoxKind = -1;
    // False where the caller tells of a refusal itself and must not wait on a
    // box (the loader's loads): the refusal is logged as any failure.
    bool DeniedBoxes = true;
    WindowRef NotifyWnd;

    DBConnectTiming Timing;
    // What every session sets at connect (SessionSettings); tests add to it.
    std::vector<SessionSetting> Settings = SessionSettings();
    // After a failed connect: what the log said of a setting the server did
    // not take, for the status line; "" when the failure was another.
    std::string SettingRefusal;
    // When set, a connect in progress ends at once as DBCONNECT_DB_ERROR.
    const ManualResetEvent* CancelEvent = nullptr;

    // ---- Catalogue readers (PGREConnectionCatalog.cpp) ----
    // Each empties its list first and answers false, reported, when its query
    // fails. Owner oids become names through roles.

    // The roles that can (canLogin 1) or cannot log in, without the server's
    // predefined pg_* roles; then their Enabled flags and their memberships
    // of groups (of the list itself when canLogin is 0).
    bool LoadRoles(DBList<DBRole>& list, int canLogin, DBList<DBRole>& groups);
    bool LoadEnabledRoles(DBList<DBRole>& list);
    bool LoadRoleMemberships(DBList<DBRole>& list, DBList<DBRole>& groups);
    // Neither templates nor names containing "template" or "postgres".
    bool LoadDatabases(DBList<DBDatabase>& list, const DBRoleLists& roles);
    // Without pg_default and pg_global; one dropped while it is read is left
    // out.
    bool LoadTablespaces(DBList<DBTablespace>& list, const DBRoleLists& roles);
    // The user schemas; the owner stands in neither grantee list.
    bool LoadSchemas(DBSchemaList& schemas, const DBRoleLists& roles);

    // ---- Object tables: scan, upgrade, rows (PGREConnectionObjects.cpp) ----

    // Fills objects, in number order, with the objects of the user schemas
    // whose four tables are complete and that the connected user may see,
    // with their owner, grantees and columns; brings older info and data
    // tables up to the current layouts; with readLastIndexes reads each
    // object's highest record index. False when a query fails, or a read
    // fails for another reason than its object, or the connection is lost:
    // objects is then not the database's list.
    bool LoadObjectTables(DBList<DBObject>& objects, int readLastIndexes, const DBList<DBSchema>& schemas,
                          const DBRoleLists& roles);
    // Leaves out every object whose schema does not hold exactly its four
    // tables, nothing else ending in its number; reads the scan's Result.
    bool ExcludeIncompleteObjects(DBList<DBObject>& objects);
    // Owner and grantees of all info and channel tables in one query; leaves
    // out the objects the connected user may not see.
    bool LoadObjectRights(DBList<DBObject>& objects, const DBList<DBSchema>& schemas, const DBRoleLists& roles);
    // The same read again for the info tables, then the channel tables, one
    // query each; a table found replaces what the overview gave.
    bool LoadInfoTableRights(DBList<DBObject>& objects, const DBList<DBSchema>& schemas, const DBRoleLists& roles);
    bool LoadChannelTableRights(DBList<DBObject>& objects, const DBList<DBSchema>& schemas);
    // InfoColumns and DataColumns as the server has them.
    bool LoadObjectTableColumns(DBList<DBObject>& objects, const DBList<DBSchema>& schemas);
    // Adds missing layout columns and corrects types of the info and data
    // tables; true when some statement succeeded.
    bool UpgradeObjectTables(DBList<DBObject>& objects);
    // LastIndex: the largest INDEX of the data and extra tables together; an
    // object whose tables cannot be read leaves the list (false when a read
    // failed for another reason, such as a lost connection). Objects are read in
    // runs, one statement for many; an object the catalogue shows it cannot
    // read in a run, and each object of a run that failed, is read by its
    // own statement, which alone is reported.
    bool LoadLastRecordIndexes(DBList<DBObject>& objects);
    // Name and settings of one object; false, with the object removed, when
    // its info table cannot be read.
    bool LoadObjectInfo(DBList<DBObject>& objects, int index);
    // Every object's, in runs like the last indexes, with the outcome of
    // LoadObjectInfo for each; false when a read failed for a reason that is
    // not its object's (a lost connection, the server out of memory), which
    // is then reported: the list is no list of the database's objects.
    bool LoadAllObjectInfo(DBList<DBObject>& objects);
    // The channel row, read only with a right to it; a failed read leaves
    // HasChannel 0. False, reported, as LoadAllObjectInfo says.
    bool LoadObjectChannel(DBList<DBObject>& objects, int index, const DBRoleLists& roles);
    bool LoadAllObjectChannels(DBList<DBObject>& objects, const DBRoleLists& roles);

    // ---- Object tables: create, update, drop (PGREConnectionObjectChanges.cpp) ----
    // The four tables of object (info, channel, data, extra) with owner and
    // grants, in one transaction: all of them or none. The channel table
    // grants ALL to the write and the channel grantees.
    bool CreateObjectTables(const DBObject& object);
    // DELETE and INSERT of the info row, as one unit.
    bool RewriteInfoRow(const DBObject& object);
    // The same for the channel row; traces show the password masked.
    bool RewriteChannelRow(const DBObject& object);
    // One GRANT (grant 1) or REVOKE of privilege for role, on the channel
    // table (channelTable not 0) or on the info, data and extra tables.
    bool ChangeTablePrivileges(const std::string& role, int grant, const std::string& privilege, int channelTable,
                               const DBObject& object);
    // The four tables in one statement; a table already missing counts as
    // dropped.
    bool DropObjectTables(const DBObject& object);

    // ---- Roles, tablespaces, databases (PGREConnectionRoles.cpp) ----
    // Each runs its statements with reporting and answers whether all of them
    // succeeded; a name too long for the server sends nothing (NamesFit).
    // Passwords go to the server as libpq's SCRAM-SHA-256 verifier, and
    // traces show them masked.

    // The role and its memberships in one request.
    bool CreateRole(int login, const DBRole& role);
    bool DropRole(const DBRole& role);
    // Rename, password (login roles), rights, then memberships; stops at the
    // first failure.
    bool AlterRole(const DBRole& oldRole, const DBRole& newRole, int login);
    // Readies the folder for the server (GrantDirectoryAccess), then creates;
    // a folder the server refused is given back its owner and mode.
    bool CreateTablespace(const DBTablespace& ts);
    bool DropTablespace(const DBTablespace& ts);
    // Only the name changes; the same name runs nothing.
    bool RenameTablespace(const DBTablespace& oldTs, const DBTablespace& newTs);
    // A WIN1251 database, then in one request PUBLIC's rights taken away
    // and its CONNECT and ALL grants.
    bool CreateDatabase(const DBDatabase& db);
    bool DropDatabase(const DBDatabase& db);

    // ---- Schemas (PGREConnectionSchemas.cpp) ----
    // BuildCreateSchemaSql as one request: a failing grant leaves no schema.
    bool CreateSchema(const DBSchema& schema);
    bool DropSchema(const DBSchema& schema);
    // Rename, then USAGE and CREATE grantee changes, each on its own; stops
    // at the first failure.
    bool AlterSchema(const DBSchema& oldSchema, const DBSchema& changed);

private:
    // The right the last failed statement lacked, for the permission box.
    enum class Refusal { None, Schema, Table, Database };
    static Refusal DeniedKind(const PGresult* r, const std::string& sql);
    Refusal Denied = Refusal::None;

    void Finish();
    // The connection strings of params: with the session settings, without
    // them, and the first with the password masked for the trace.
    struct ConnInfo {
        std::string WithSettings, WithoutSettings, Traced;
    };
    ConnInfo ConnectionTexts(const DBConnectParams& params) const;
    // One connect attempt to conninfo, its errors in verbosity; Conn holds it.
    AttemptEnd Attempt(const std::string& conninfo, PGVerbosity verbosity);
    // Ends a connect that CancelEvent stopped: not connected, nothing logged.
    DBConnectResult Cancelled();
    // DBCONNECT_OK for the session just connected, or Refused when it does
    // not hold a setting as sent.
    DBConnectResult Connected(const DBConnectParams& params);
    // Ends the connect as DBCONNECT_DB_ERROR, reported as setting s
    // refused (with the server's text why).
    DBConnectResult Refused(const DBConnectParams& params, const SessionSetting& s, const std::string& why);
    std::vector<PGconn*> Readers;
    std::shared_ptr<SessionCancel> sessions = std::make_shared<SessionCancel>();
    // Holds r as Result; a failure sets SqlState, is reported (with message,
    // the connection's error text) when report is not 0 and clears Result.
    ExecStatusType TakeResult(PGresult* r, const std::string& message, const std::string& sql, int report,
                              const std::string& traceSql);
    // Sends sqls from first on as one pipeline of about 64 KiB of text
    // and takes their outcomes; the index of the first statement not taken.
    size_t ExecWindow(const std::vector<std::string>& sqls, size_t first, int expectedStatus,
                      const std::vector<int>& reports, const std::function<void(size_t i, bool ok)>& take);
    // Waits d, or less when CancelEvent is set meanwhile; false when cancelled.
    bool Pause(std::chrono::milliseconds d) const;
    // ReportError of the error text msg for the statement sql whose trace
    // form is traceSql.
    void Report(const std::string& context, const std::string& msg, const std::string& sql,
                const std::string& traceSql);
};
