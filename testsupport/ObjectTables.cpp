#include "testsupport/ObjectTables.h"

std::string ObjectTablesSql(int number, const std::string& schema, const std::string& owner,
                            const DBList<std::string>& writers, const DBList<std::string>& readers,
                            const DBList<DBColumn>& info, const DBList<DBColumn>& data)
{
    return BuildCreateInfoTableSql(number, info, schema, owner, writers, readers) +
           BuildCreateChannelTableSql(number, GetChannelTableLayout(), schema, owner, writers) +
           BuildCreateDataTableSql(number, data, schema, owner, writers, readers) +
           BuildCreateExtraTableSql(number, GetExtraTableLayout(), schema, owner, writers, readers);
}

bool CreateObjectTables(AdminConnection& admin, int number, const std::string& schema, const std::string& owner,
                        const DBList<std::string>& writers, const DBList<std::string>& readers,
                        const DBList<DBColumn>& info, const DBList<DBColumn>& data)
{
    return admin.Exec(ObjectTablesSql(number, schema, owner, writers, readers, info, data));
}
