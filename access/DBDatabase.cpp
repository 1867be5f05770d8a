/*
 * Exact-name lookup over a database list, through DBList::FindByName.
 */
#include "access/DBDatabase.h"

int FindDatabase(const DBList<DBDatabase>& list, const std::string& name)
{
    return list.FindByName(name);
}
