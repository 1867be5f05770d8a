#pragma once
// A tracked object's four tables (info, channel, data, extra) as the manager
// makes them, for tests and benchmarks that need objects on the server.
#include "access/TableLayouts.h"
#include "testsupport/PgTestEnv.h"

#include <string>

// The statements that create object number's tables in schema, owned by
// owner: writers get the write rights on all four, readers SELECT on all but
// the channel table. info and data replace the current layouts (an older
// object).
std::string ObjectTablesSql(int number, const std::string& schema, const std::string& owner,
                            const DBList<std::string>& writers = {}, const DBList<std::string>& readers = {},
                            const DBList<DBColumn>& info = GetInfoTableLayout(),
                            const DBList<DBColumn>& data = GetDataTableLayout());

// Runs ObjectTablesSql as one request; false (the test failed) when it failed.
bool CreateObjectTables(AdminConnection& admin, int number, const std::string& schema, const std::string& owner,
                        const DBList<std::string>& writers = {}, const DBList<std::string>& readers = {},
                        const DBList<DBColumn>& info = GetInfoTableLayout(),
                        const DBList<DBColumn>& data = GetDataTableLayout());
