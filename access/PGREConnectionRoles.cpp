// Create, alter and drop of roles, tablespaces and databases.
#include "access/PGREConnection.h"

#include "access/GranteeChanges.h"
#include "access/SqlQuote.h"
#include "access/StringHelpers.h"
#include "platform/DebugPrint.h"
#include "platform/FolderRights.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <pwd.h>

#include <algorithm>
#include <memory>

namespace {

// The password clause's literal as sent and as traced. An empty password
// stays empty: the server then clears the role's password.
struct PasswordLiteral {
    // Sent is what the server gets; Traced keeps the mask, so the trace shows no password or
    // verifier.
    std::string Sent;
    std::string Traced = "'" + std::string(PasswordMask) + "'";
};

// False, silently on a closed connection and reported otherwise, when libpq
// cannot compute the verifier. The algorithm is named: without it libpq asks
// the server's password_encryption, which a database or role default sets.
bool MakePasswordLiteral(PGREConnection& c, const DBRole& role, PasswordLiteral& lit)
{
    if (role.Password.empty()) {
        lit.Sent = "''";
        return true;
    }
    if (PQstatus(c.Conn) != CONNECTION_OK)
        return false;
    // The unique_ptr frees the verifier with PQfreemem on every path, after QuoteLiteral has made
    // its own string from it.
    std::unique_ptr<char, decltype(&PQfreemem)> verifier(
        PQencryptPasswordConn(c.Conn, role.Password.c_str(), role.Name.c_str(), "scram-sha-256"), &PQfreemem);
    if (!verifier) {
        c.ReportError("PQencryptPasswordConn");
        return false;
    }
    lit.Sent = QuoteLiteral(verifier.get());
    return true;
}

std::string RightsClause(const DBRole& role)
{
    // For CreateRole true and CreateDB false this gives CREATEROLE NOCREATEDB.
    return std::string(role.CreateRole ? "CREATEROLE" : "NOCREATEROLE") + (role.CreateDB ? " CREATEDB" : " NOCREATEDB");
}

bool IsLoopback(const char* host)
{
    // A null or empty host counts as not loopback.
    if (!host || !*host)
        return false;
    if (host[0] == '/' || std::string(host) == "localhost")  // a local socket, or a name for this machine
        return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host, &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    // For IPv6 only the loopback address ::1 counts.
    return inet_pton(AF_INET6, host, &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// The system account that owns the server's data folder, when the server
// runs on this machine and the folder can be seen from here; "" otherwise.
std::string ServerAccount(PGREConnection& c)
{
    if (!c.Conn || !IsLoopback(PQhost(c.Conn))) {
        DebugPrint("the server is not on this machine; its account is not known here");
        return {};
    }
    // A failed query or a result with no row gives an empty account.
    if (!c.Exec("SHOW data_directory;", PGRES_TUPLES_OK, 0, 0) || PQntuples(c.Result) < 1) {
        c.ClearResult();
        return {};
    }
    // The path is copied into a string before the result is cleared.
    std::string dataDir = PQgetvalue(c.Result, 0, 0);
    c.ClearResult();
    struct stat st {};
    // The folder's owning uid, as stat sees it on this machine, names the account.
    if (stat(dataDir.c_str(), &st) != 0) {
        DebugPrint("the server's data folder %s is not visible here", dataDir.c_str());
        return {};
    }
    // getpwuid_r stores the entry's strings in this 16 KiB buffer; an error or no entry for the
    // uid gives an empty account.
    std::string buffer(16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(st.st_uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    return found->pw_name;
}

}  // namespace

bool PGREConnection::CreateRole(int login, const DBRole& role)
{
    // When NamesFit refuses the names, nothing is sent.
    if (!NamesFit({role.Name}, {role.MemberOf}))
        return false;
    std::string name = QuoteIdent(role.Name);
    std::string head = "CREATE ROLE " + name + " ";
    // The membership grants follow the CREATE in the same text, so one Exec sends them all; a
    // login role ann in group ops gives CREATE ROLE ann ENCRYPTED PASSWORD ... NOSUPERUSER INHERIT
    // LOGIN ...;GRANT ops TO ann; with names as QuoteIdent gives them.
    std::string tail = std::string(" NOSUPERUSER INHERIT ") + (login ? "LOGIN" : "NOLOGIN") + " " + RightsClause(role) + ";";
    for (int i = 0; i < role.MemberOf.GetCount(); ++i) {
        std::string group = role.MemberOf.GetAt(i);
        if (!group.empty())
            tail += "GRANT " + QuoteIdent(group) + " TO " + name + ";";
    }
    // A role without login gets no password clause at all.
    if (!login)
        return Exec(head + tail, PGRES_COMMAND_OK, 1, 1);

    PasswordLiteral lit;
    if (!MakePasswordLiteral(*this, role, lit))
        return false;
    // The first text goes to the server; the second, with the mask in place of the verifier, is
    // the one traced.
    return Exec(head + "ENCRYPTED PASSWORD " + lit.Sent + tail, head + "ENCRYPTED PASSWORD " + lit.Traced + tail,
                PGRES_COMMAND_OK, 1, 1);
}

bool PGREConnection::DropRole(const DBRole& role)
{
    if (!NamesFit({role.Name}))
        return false;
    return Exec("DROP ROLE " + QuoteIdent(role.Name), PGRES_COMMAND_OK, 1, 1);
}

bool PGREConnection::AlterRole(const DBRole& oldRole, const DBRole& newRole, int login)
{
    if (!NamesFit({oldRole.Name, newRole.Name}, {oldRole.MemberOf, newRole.MemberOf}))
        return false;
    std::string name = QuoteIdent(newRole.Name);
    // The rename runs first so every later statement names the role by its new name. Each step
    // stops the method at its first failure, and steps already done stay done.
    if (oldRole.Name != newRole.Name &&
        !Exec("ALTER ROLE " + QuoteIdent(oldRole.Name) + " RENAME TO " + name + ";", PGRES_COMMAND_OK, 1, 1))
        return false;
    // An empty password leaves the role's password as it was, whereas CreateRole sends it and
    // clears it.
    if (login && !newRole.Password.empty()) {
        PasswordLiteral lit;
        if (!MakePasswordLiteral(*this, newRole, lit))
            return false;
        std::string head = "ALTER ROLE " + name + " WITH ENCRYPTED PASSWORD ";
        if (!Exec(head + lit.Sent + ";", head + lit.Traced + ";", PGRES_COMMAND_OK, 1, 1))
            return false;
    }
    // Each right is altered only when it differs, one statement per right.
    if (oldRole.CreateRole != newRole.CreateRole &&
        !Exec("ALTER ROLE " + name + (newRole.CreateRole ? " CREATEROLE;" : " NOCREATEROLE;"), PGRES_COMMAND_OK, 1, 1))
        return false;
    if (oldRole.CreateDB != newRole.CreateDB &&
        !Exec("ALTER ROLE " + name + (newRole.CreateDB ? " CREATEDB;" : " NOCREATEDB;"), PGRES_COMMAND_OK, 1, 1))
        return false;
    if (SameStrings(oldRole.MemberOf, newRole.MemberOf))
        return true;
    auto run = [&](const std::string& sql) {
        DebugPrint("%s", sql.c_str());
        return Exec(sql, PGRES_COMMAND_OK, 1, 1);
    };
    // Groups found only in the old list are revoked, then groups found only in the new list are
    // granted.
    return RunGranteeChanges(
        LeftGrantees(oldRole.MemberOf, newRole.MemberOf), LeftGrantees(newRole.MemberOf, oldRole.MemberOf),
        [&](const std::string& group) { return run("REVOKE " + QuoteIdent(group) + " FROM " + name + ";"); },
        [&](const std::string& group) { return run("GRANT " + QuoteIdent(group) + " TO " + name + ";"); });
}

bool PGREConnection::CreateTablespace(const DBTablespace& ts)
{
    if (!NamesFit({ts.Name, ts.Owner}))
        return false;
    std::string dir = ts.Location;
    // Backslashes become forward slashes, so C:\data\ts is sent as C:/data/ts.
    std::replace(dir.begin(), dir.end(), '\\', '/');
    // The folder's access is read before the grant so that a failed create can put it back.
    const FolderAccess before = ReadDirectoryAccess(dir);
    // ServerAccount gives an empty name when the server is not on this machine or its data folder
    // cannot be seen.
    int r = GrantDirectoryAccess(dir, ServerAccount(*this));
    DebugPrint("%i", r);
    if (Exec("CREATE TABLESPACE " + QuoteIdent(ts.Name) + " OWNER " + QuoteIdent(ts.Owner) + " LOCATION " +
                 QuoteLiteral(dir) + ";",
             PGRES_COMMAND_OK, 1, 1))
        return true;
    // The folder stays its owner's when it holds no tablespace.
    if (r == 0)
        RestoreDirectoryAccess(dir, before);
    return false;
}

bool PGREConnection::DropTablespace(const DBTablespace& ts)
{
    if (!NamesFit({ts.Name}))
        return false;
    return Exec("DROP TABLESPACE " + QuoteIdent(ts.Name) + ";", PGRES_COMMAND_OK, 1, 1);
}

bool PGREConnection::RenameTablespace(const DBTablespace& oldTs, const DBTablespace& newTs)
{
    // An unchanged name returns true without checking names or running anything.
    if (oldTs.Name == newTs.Name)
        return true;
    if (!NamesFit({oldTs.Name, newTs.Name}))
        return false;
    return Exec("ALTER TABLESPACE " + QuoteIdent(oldTs.Name) + " RENAME TO " + QuoteIdent(newTs.Name) + ";",
                PGRES_COMMAND_OK, 1, 1);
}

bool PGREConnection::CreateDatabase(const DBDatabase& db)
{
    if (!NamesFit({db.Name, db.Owner}, {db.ConnectGrantees, db.CreateGrantees}))
        return false;
    // template0 is used because a database whose encoding or locale differs from template1's can
    // only be copied from template0; CONNECTION LIMIT -1 sets no limit.
    std::string name = QuoteIdent(db.Name);
    // WIN1251 needs a locale that allows it; 'C' allows every encoding.
    if (!Exec("CREATE DATABASE " + name + " OWNER = " + QuoteIdent(db.Owner) +
                  " ENCODING = 'WIN1251' LC_COLLATE = 'C' LC_CTYPE = 'C' CONNECTION LIMIT = -1 TEMPLATE = template0;",
              PGRES_COMMAND_OK, 1, 1))
        return false;
    // PUBLIC would keep CONNECT and TEMP: only the grantees may connect
    // (superusers and the owner still may).
    std::string grants = "REVOKE ALL ON DATABASE " + name + " FROM PUBLIC;" +
                         GrantTexts("CONNECT", "DATABASE " + name, db.ConnectGrantees) +
                         GrantTexts("ALL", "DATABASE " + name, db.CreateGrantees);
    // The revoke and grants go in one text after the database exists; if it fails, the database
    // stays created and false is returned.
    return Exec(grants, PGRES_COMMAND_OK, 1, 1);
}

bool PGREConnection::DropDatabase(const DBDatabase& db)
{
    if (!NamesFit({db.Name}))
        return false;
    return Exec("DROP DATABASE " + QuoteIdent(db.Name) + ";", PGRES_COMMAND_OK, 1, 1);
}
