// Defaults that the database's owner (a writer) gives every session of her
// database, or gives her own sessions, take nothing from the programs'
// sessions: a superuser's or hers, the first one and the further ones alike.
// Each connects, holds what the loader's work rests on and loads (a
// superuser's rows behind her wall), and the configuration program's
// catalogue load lists her object.
#include "access/PGREDBManager.h"
#include "loader/tests/LoadTestSupport.h"
#include "testsupport/PlantedCode.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

// What SHOW name answers on the connection and on each further one.
std::vector<std::string> Shown(PGREConnection& c, const std::string& name)
{
    std::vector<std::string> out;
    const std::string sql = "SHOW " + name;
    if (c.Exec(sql, PGRES_TUPLES_OK, 0, 1))
        out.push_back(PQgetvalue(c.Result, 0, 0));
    c.ClearResult();
    for (PGresult* r : c.RunAhead({sql, sql})) {
        out.push_back(PQresultStatus(r) == PGRES_TUPLES_OK ? PQgetvalue(r, 0, 0) : "(failed)");
        PQclear(r);
    }
    return out;
}

}  // namespace

TEST(SessionSettings, AnotherRolesDefaultsTakeNothingFromTheSession)
{
    ScopedRole writer{"kvt_settings_writer", "pw-writer"};
    ScopedDatabase db{"kvt_settings_db"};
    AdminConnection admin(db.Name());
    ASSERT_TRUE(admin.Exec("ALTER DATABASE " + QuoteIdent(db.Name()) + " OWNER TO " + QuoteIdent(writer.Name())));
    ASSERT_TRUE(admin.Exec("CREATE SCHEMA kvt AUTHORIZATION " + QuoteIdent(writer.Name())));
    CreateObject(admin, 1, writer.Name());
    MemberConnection own(writer, db.Name());

    struct Setting {
        const char* name;
        const char* given;
        const char* held;
    };
    const struct Case {
        std::vector<Setting> settings;
        bool byRole;  // ALTER ROLE for herself, else ALTER DATABASE
    } cases[] = {
        {{{"synchronous_commit", "off", "on"}}, false},
        {{{"default_transaction_read_only", "on", "off"}}, false},
        {{{"default_transaction_isolation", "serializable", "read committed"}}, false},
        {{{"default_transaction_deferrable", "on", "off"}}, false},
        {{{"statement_timeout", "1", "0"}}, false},
        {{{"lock_timeout", "1", "0"}}, false},
        {{{"idle_in_transaction_session_timeout", "1", "0"}}, false},
        {{{"idle_session_timeout", "1", "0"}}, false},
        {{{"vacuum_cost_delay", "100", "0"}}, false},
        {{{"exit_on_error", "on", "off"}}, false},
        {{{"local_preload_libraries", "kvt_nowhere", ""}}, false},
        {{{"force_parallel_mode", "on", "off"}}, false},
        {{{"jit", "on", "off"}}, false},
        {{{"DateStyle", "SQL, DMY", "ISO, MDY"}}, false},
        {{{"TimeZone", "Pacific/Chatham", "UTC"}}, false},
        {{{"default_tablespace", "kvt_nowhere", ""}}, false},
        {{{"row_security", "off", "on"}}, false},
        // Extreme memory and planner defaults, each harmful as given: the
        // walled COPY's session tables, the wall's walk over dependencies,
        // the planning of any join.
        {{{"temp_buffers", "1073741823", "8MB"}}, false},
        {{{"work_mem", "2147483647", "4MB"},
          {"hash_mem_multiplier", "1000", "2"},
          {"recursive_worktable_factor", "1e6", "10"}},
         false},
        {{{"geqo_threshold", "2", "2"},
          {"geqo_pool_size", "2147483647", "0"},
          {"geqo_generations", "2147483647", "0"}},
         false},
        {{{"synchronous_commit", "off", "on"}}, true},
        {{{"local_preload_libraries", "kvt_nowhere", ""}}, true},
        {{{"statement_timeout", "1", "0"}}, true},
    };
    int loaded = 0;
    for (const Case& k : cases) {
        const std::string target = k.byRole ? "ROLE " + QuoteIdent(writer.Name())
                                            : "DATABASE " + QuoteIdent(db.Name());
        std::string given;
        for (const Setting& g : k.settings) {
            ASSERT_TRUE(own.Exec("ALTER " + target + " SET " + g.name + " = " + QuoteLiteral(g.given)));
            given += std::string(given.empty() ? "" : ", ") + g.name + " = " + g.given;
        }
        // Her ALTER ROLE reaches her own sessions only.
        for (const bool superuser : {true, false}) {
            if (superuser && k.byRole)
                continue;
            SCOPED_TRACE(given + (k.byRole ? " by role" : " by database") + (superuser ? ", superuser" : ", writer"));
            DBConnectParams params = AdminParams(db.Name());
            if (!superuser) {
                params.User = writer.Name();
                params.Password = writer.Password();
            }
            ConnectedLoader connected(params);
            // Quick polls: a connect is a few of them.
            connected.set.ConnectTiming.Polls = 1000;
            connected.set.ConnectTiming.PollStep = std::chrono::milliseconds(2);
            EXPECT_EQ(connected.Connect(), DBCONNECT_OK);
            if (connected.set.Managers.empty())
                continue;
            PGREConnection& c = connected.set.Managers[0]->Connection;
            for (const Setting& g : k.settings)
                EXPECT_EQ(Shown(c, g.name), std::vector<std::string>(3, g.held)) << g.name;

            const Reports reports = Reports().Add(1, 3, loaded);
            EXPECT_EQ(connected.loader.LoadParsedReports(reports.Entries, reports.Extras, ""), 1)
                << connected.loader.Refusal();
            loaded += 3;
            EXPECT_EQ(admin.Scalar("SELECT count(*) FROM kvt.kvtdata0001"), std::to_string(loaded));
            EXPECT_EQ(Shown(c, "synchronous_commit"), std::vector<std::string>(3, "on")) << "after the load";
            connected.set.DisconnectAll();

            // The configuration program's catalogue load lists the object.
            MessageBoxScript boxes;
            PGREDBManager manager(1);
            DBTableDefaults defaults;
            defaults.SetSchema("kvt");
            manager.SetTableDefaults(defaults);
            manager.SetConnectParams(params);
            manager.Connection.Timing = connected.set.ConnectTiming;
            EXPECT_EQ(manager.Connect(), DBCONNECT_OK);
            EXPECT_EQ(manager.Objects.GetCount(), 1);
            manager.Disconnect();
        }
        ASSERT_TRUE(admin.Exec("ALTER " + target + " RESET ALL"));
    }
}
