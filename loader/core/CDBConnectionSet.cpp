#include "loader/core/CDBConnectionSet.h"

#include "access/SqlQuote.h"
#include "access/StringHelpers.h"
#include "platform/DebugPrint.h"

#include <algorithm>

namespace {
// A server process that has read the catalogue copies rows markedly slower
// than a fresh one: with the tables' caches built before the first COPY,
// each COPY's working memory lies at the top of its heap, is handed back to
// the system when the COPY ends and is faulted in again by the next. The
// rows therefore go through a fresh process; the lists stay as read.
// Even a fresh process does so once the statements before its first COPY
// (the ledger, the owner lookup) have placed their caches below that
// memory. The C library keeps freed memory up to twice the largest block it
// gave back, so one large value built and dropped first keeps a COPY's
// memory in the process (at most 16 MB more of it).
const char* const KeepCopyMemory = "SELECT pg_catalog.length(pg_catalog.repeat('x', 8388608))";

bool ReopenForLoading(PGREDBManager& m)
{
    if (!m.Connection.Reopen()) {
        m.Disconnect();
        return false;
    }
    // Only the speed hangs on it: a failure is traced, not reported.
    m.Connection.Exec(KeepCopyMemory, PGRES_TUPLES_OK, 1, 0);
    return true;
}
}

CDBConnectionSet::CDBConnectionSet() = default;

CDBConnectionSet::~CDBConnectionSet() = default;

void CDBConnectionSet::SetNotifyWnd(const WindowRef& wnd)
{
    NotifyWnd = wnd;
    for (auto& m : Managers) {
        m->NotifyWnd = wnd;
        m->Connection.NotifyWnd = wnd;
    }
}

std::string CDBConnectionSet::GetStatusText() const
{
    if (Managers.empty())
        return {};
    return FormatString("%s:%i@%s", Params.Host.c_str(), Params.Port, Managers.front()->GetCurrentUser().c_str());
}

DBConnectParams CDBConnectionSet::ParamsFor(const std::string& database) const
{
    DBConnectParams p = Params;
    p.Database = database;
    return p;
}

std::unique_ptr<PGREDBManager> CDBConnectionSet::NewManager(const std::string& database)
{
    auto m = std::make_unique<PGREDBManager>(LoadMode);
    {
        std::lock_guard<std::mutex> lock(sessionsMutex);
        std::erase_if(sessions, [](const std::weak_ptr<SessionCancel>& s) { return s.expired(); });
        sessions.push_back(m->Connection.Sessions());
    }
    m->SetConnectParams(ParamsFor(database));
    m->SetTableDefaults(TableDefaults);
    m->NotifyWnd = NotifyWnd;
    m->Connection.NotifyWnd = NotifyWnd;
    m->Connection.CancelEvent = CancelEvent;
    m->Connection.Timing = ConnectTiming;
    // A refused load waits and says why on the status line; a box would stop
    // every load until someone closes it.
    m->Connection.DeniedBoxes = false;
    return m;
}

DBConnectResult CDBConnectionSet::ConnectAll(int noDialog, const WindowRef& parent)
{
    std::string list = Params.Database;
    list.erase(std::remove(list.begin(), list.end(), ' '), list.end());
    DBList<std::string> names = SplitString(list, ',');
    connectRefusal.clear();
    for (int i = 0; i < names.GetCount(); ++i) {
        std::unique_ptr<PGREDBManager> m = NewManager(names.GetAt(i));
        DBConnectResult r = m->ConnectWithLogin(noDialog, parent, m->ReconnectWithStored);
        if (r == DBCONNECT_OK) {
            m->ClearParameters();
            if (!m->LoadParameters()) {
                m->Disconnect();
                r = DBCONNECT_NO_LINK;
            } else if (!ReopenForLoading(*m)) {
                r = DBCONNECT_NO_LINK;
            }
        }
        if (r != DBCONNECT_OK) {
            connectRefusal = m->Connection.SettingRefusal;
            m.reset();
            DisconnectAll();
            return r;
        }
        Managers.push_back(std::move(m));
    }
    return DBCONNECT_OK;
}

void CDBConnectionSet::DisconnectAll()
{
    for (auto& m : Managers)
        m->Disconnect();
    Managers.clear();
}

DBList<DBTarget> CDBConnectionSet::EnsureObjectTables(int number)
{
    return EnsureObjectTables(std::vector<int>{number})[number];
}

std::map<int, DBList<DBTarget>> CDBConnectionSet::EnsureObjectTables(const std::vector<int>& numbers, std::string* why)
{
    std::map<int, DBList<DBTarget>> targets;
    if (Managers.empty())
        return targets;
    for (int number : numbers)
        targets[number];
    // One pass over each list: its records are copies. Of one number in
    // several schemas the configured schema's object is taken, else the
    // first listed, so a schema another writer made to sort first cannot
    // take the reports.
    const std::string schema = TableDefaults.GetSchema();
    for (auto& m : Managers) {
        std::map<int, int> chosen;  // number -> object index
        for (int i = 0; i < m->Objects.GetCount(); ++i) {
            const DBObject o = m->Objects.GetAt(i);
            if (targets.count(o.Number) == 0)
                continue;
            auto c = chosen.find(o.Number);
            if (c == chosen.end())
                chosen[o.Number] = i;
            else if (o.GetSchema() == schema && m->Objects.GetAt(c->second).GetSchema() != schema)
                c->second = i;
        }
        for (auto [number, index] : chosen)
            targets[number].Add({m.get(), index});
    }
    // "No database holds it" is known only while every database is
    // connected with the list its connection read; a database that is not
    // may hold it.
    std::string unknown;
    for (size_t i = 0; i < Managers.size(); ++i)
        if (unknown.empty() && PQstatus(Managers[i]->Connection.Conn) != CONNECTION_OK)
            unknown = "база данных " + DatabaseId(static_cast<int>(i)) + " недоступна";
    for (auto& [number, list] : targets) {
        if (list.GetCount() != 0)
            continue;
        std::string refused = unknown;
        if (unknown.empty())
            list = CreateObject(number, refused);
        if (list.GetCount() == 0 && why && why->empty())
            *why = refused;
    }
    return targets;
}

DBList<DBTarget> CDBConnectionSet::CreateObject(int number, std::string& why)
{
    DBList<DBTarget> targets;
    PGREDBManager* first = Managers.front().get();
    DBObject object;
    object.Number = number;
    object.Channel.HasChannel = 1;
    object.Channel.Id = number;
    object.Channel.Type = 2;
    object.SetOwner(first->GetCurrentUser());
    object.SetSchema(TableDefaults.GetSchema());
    object.SetWriteGrantees(TableDefaults.GetWriteGrantees());
    object.SetReadGrantees(TableDefaults.GetReadGrantees());
    object.SetChannelGrantees(TableDefaults.GetWriteGrantees());
    if (!first->CreateObjectTables(object)) {
        why = CreateRefusal(object);
        return targets;
    }
    int index = first->Objects.GetCount() - 1;
    if (!first->UpdateObjectTables(index, object)) {
        why = CreateRefusal(object);
        return targets;
    }
    targets.Add({first, index});
    return targets;
}

std::string CDBConnectionSet::CreateRefusal(const DBObject& object)
{
    PGREConnection& c = Managers.front()->Connection;
    const std::string id = DatabaseId(0);
    const std::string state = c.SqlState;
    if (PQstatus(c.Conn) != CONNECTION_OK)
        return "база данных " + id + " недоступна";
    // A relation of another role under one of the object's names, which the
    // catalogue does not list as the object's: its name is taken.
    std::string names;
    for (const std::string& name : {object.GetInfoTableName(), object.GetDataTableName(),
                                    object.GetExtraTableName(), object.GetChannelTableName()})
        names += (names.empty() ? "" : ", ") + QuoteLiteral(name);
    if (c.Exec("SELECT c.relname, pg_catalog.pg_get_userbyid(c.relowner) FROM pg_catalog.pg_class c JOIN "
               "pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = " +
                   QuoteLiteral(object.GetSchema()) + " AND c.relname IN (" + names + ") ORDER BY c.relname LIMIT 1",
               PGRES_TUPLES_OK, 0, 0)) {
        std::string taken, owner;
        if (PQntuples(c.Result) == 1) {
            taken = PQgetvalue(c.Result, 0, 0);
            owner = PQgetvalue(c.Result, 0, 1);
        }
        c.ClearResult();
        if (!taken.empty())
            return "имя таблицы " + object.GetSchema() + "." + taken + " в базе данных " + id +
                   " занято отношением роли " + owner;
    }
    if (state == "42501")
        return "нет права создать таблицы объекта " + FormatString("%04i", object.Number) + " в схеме " +
               object.GetSchema() + " базы данных " + id;
    return "таблицы объекта " + FormatString("%04i", object.Number) + " не удалось создать в базе данных " + id;
}

int CDBConnectionSet::ReconnectLost()
{
    int lost = 0;
    for (auto& m : Managers) {
        if (PQstatus(m->Connection.Conn) == CONNECTION_OK)
            continue;
        std::string database = m->GetConnectParams().Database;
        DebugPrint("reconnecting to %s", database.c_str());
        m->SetConnectParams(ParamsFor(database));
        if (m->Connect() != DBCONNECT_OK || !ReopenForLoading(*m))
            ++lost;
    }
    return lost;
}

std::string CDBConnectionSet::DatabaseId(int i) const
{
    return FormatString("%s:%i/%s", Params.Host.c_str(), Params.Port,
                        Managers.at(static_cast<size_t>(i))->GetConnectParams().Database.c_str());
}

std::vector<std::shared_ptr<SessionCancel>> CDBConnectionSet::Live()
{
    std::vector<std::shared_ptr<SessionCancel>> live;
    std::lock_guard<std::mutex> lock(sessionsMutex);
    for (const auto& s : sessions)
        if (auto held = s.lock())
            live.push_back(std::move(held));
    return live;
}

void CDBConnectionSet::CancelAll()
{
    for (const auto& s : Live())
        s->Cancel();
}

void CDBConnectionSet::CutAll()
{
    for (const auto& s : Live())
        s->Cut();
}
