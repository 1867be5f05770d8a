#include "access/SessionSettings.h"

#include "access/StringHelpers.h"

#include <memory>

// Chosen from pg_settings: what a default that the database's owner
// (ALTER DATABASE ... SET), a role for itself (ALTER ROLE ... SET) or the
// server's configuration can give changes in what our statements do or
// decide, or makes them fail: the memory they may take and the planner
// settings whose extreme values make planning or running one run out of
// memory or never end are set at values our statements run with. Settings
// that only change plans, costs or logging, where no value makes a
// statement fail, are left as the server has them; JIT alone is turned off,
// for what it cost every connect (see below).
//
// Settings only a superuser may set (session_replication_role,
// session_preload_libraries, temp_file_limit, lc_messages, ...) are not sent:
// the server refuses a startup packet with them from any other login, and a
// non-superuser can give them as defaults only where a superuser granted her
// that right. Nor are post_auth_delay and ignore_system_indexes: the server
// refuses them as a non-superuser's defaults (they cannot change once a
// session started).
const std::vector<SessionSetting>& SessionSettings()
{
    static const std::vector<SessionSetting> list = {
        // Literals are quoted for standard strings.
        {"standard_conforming_strings", "on", "on"},
        // Every name the programs use is qualified, and a schema named after
        // the user (first in the default path) must not catch an unqualified
        // function call. The session's temporary schema comes last: otherwise
        // it is searched first for tables and types, and code planted on
        // another role's table can create temporary ones in it.
        {"search_path", "pg_catalog,pg_temp"},
        // The role is the login's own: a database owner can give her role to
        // every session as its default, and a superuser's would then look
        // like hers while planted code could reset it.
        {"role", "none"},
        // A report file is removed once its load committed: the commit must
        // be on disk by then.
        {"synchronous_commit", "on"},
        // Loads, the ledger and every change write; their locks and
        // retries are written for read committed, where a statement sees
        // what committed before it and no serialization failure comes back.
        {"default_transaction_read_only", "off", "off"},
        {"default_transaction_isolation", "read committed"},
        {"default_transaction_deferrable", "off"},
        // The programs choose their own waits (the ledger's lock timeout);
        // a load or a vacuum is never cut short, nor an idle session ended,
        // by a limit another role set.
        {"statement_timeout", "0"},
        {"lock_timeout", "0"},
        {"idle_in_transaction_session_timeout", "0"},
        {"idle_session_timeout", "0"},
        {"vacuum_cost_delay", "0"},
        // A failed statement ends its transaction, not the session.
        {"exit_on_error", "off"},
        // No library another role named is loaded at start: a missing one
        // stops every connect, and one that is there runs its code in ours.
        {"local_preload_libraries", ""},
        // Statements run in parallel only where the planner finds it worth
        // it: forced parallel mode refuses what the wall does in the
        // session (temporary functions and tables).
        {"force_parallel_mode", "off"},
        // What a statement may take in memory, at the server's own defaults,
        // which our catalogue reads, COPYs and VACUUMs run well within: an
        // extreme value fails them for want of memory.
        // The wall's session tables: local buffers, allocated whole at first use.
        {"temp_buffers", "8MB"},
        // Hash tables are sized up front from the planner's estimates, up to these.
        {"work_mem", "4MB"},
        {"hash_mem_multiplier", "2"},
        // A VACUUM's list of dead rows, an index build's sort.
        {"maintenance_work_mem", "64MB"},
        // The estimate of a recursive query (the wall's walk over what a
        // table depends on) grows by it.
        {"recursive_worktable_factor", "10"},
        // The genetic planner's pool and generations follow from its effort
        // (which stays small): an extreme pool fails the planning of a join
        // for want of memory, extreme generations never end it, once the
        // threshold lets the genetic planner take our joins.
        {"geqo_pool_size", "0"},
        {"geqo_generations", "0"},
        // No plan is compiled to machine code: the wall's catalogue
        // questions are priced high for what they do, and compiling them
        // took a second at every connect.
        {"jit", "off"},
        // The texts the programs read and write: dates and intervals in ISO
        // and the server's own forms, timestamps without a zone shift,
        // numbers and money, floats exact, bytea as hex.
        {"DateStyle", "ISO, MDY", "ISO, MDY"},
        {"IntervalStyle", "postgres", "postgres"},
        {"TimeZone", "UTC", "UTC"},
        {"extra_float_digits", "1"},
        {"bytea_output", "hex"},
        {"lc_numeric", "C"},
        {"lc_monetary", "C"},
        {"lc_time", "C"},
        // Tables and temporary tables go to the database's own tablespace, as
        // heap tables, not to one another role named (where CREATE may be
        // refused).
        {"default_tablespace", ""},
        {"temp_tablespaces", ""},
        {"default_table_access_method", "heap"},
        // What the statements' text means: NULL in array literals, "= NULL"
        // as written, quotes in literals, function bodies checked when made,
        // and row policies applied rather than reads refused.
        {"array_nulls", "on"},
        {"transform_null_equals", "off"},
        {"backslash_quote", "safe_encoding"},
        {"check_function_bodies", "on"},
        {"row_security", "on"},
    };
    return list;
}

std::string SessionOptions(const std::vector<SessionSetting>& settings)
{
    // The server splits the value at white space; a backslash keeps one.
    std::string options;
    for (const SessionSetting& s : settings) {
        options += options.empty() ? "-c " : " -c ";
        options += s.Name;
        options += '=';
        for (const char* v = s.Value; *v; ++v) {
            if (*v == ' ' || *v == '\\')
                options += '\\';
            options += *v;
        }
    }
    return options;
}

const SessionSetting* SettingNotHeld(PGconn* c, const std::vector<SessionSetting>& settings)
{
    const char* standby = PQparameterStatus(c, "in_hot_standby");
    const bool readOnly = standby && std::string(standby) == "on";
    for (const SessionSetting& s : settings) {
        if (!s.Reported)
            continue;
        const char* reported = PQparameterStatus(c, s.Name);
        if ((reported && std::string(reported) != s.Reported) ||
            (readOnly && std::string(s.Name) == "default_transaction_read_only"))
            return &s;
    }
    return nullptr;
}

const SessionSetting* SettingRefused(PGconn* c, const std::vector<SessionSetting>& settings, std::string& why)
{
    for (const SessionSetting& s : settings) {
        const char* values[] = {s.Name, s.Value};
        std::unique_ptr<PGresult, decltype(&PQclear)> r(
            PQexecParams(c, "SELECT pg_catalog.set_config($1, $2, false)", 2, nullptr, values, nullptr, nullptr, 0),
            &PQclear);
        if (PQresultStatus(r.get()) == PGRES_TUPLES_OK)
            continue;
        why = r ? PQresultErrorMessage(r.get()) : PQerrorMessage(c);
        return &s;
    }
    return nullptr;
}

std::string SettingRefusalText(const std::string& database, const SessionSetting& s)
{
    return FormatString("база данных \"%s\" не принимает настройку %s = '%s'", database.c_str(), s.Name, s.Value);
}
