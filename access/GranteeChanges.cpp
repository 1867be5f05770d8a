/*
 * Works out which grantees a list change dropped, runs the caller's revoke and grant callbacks
 * over the two name lists, and builds the GRANT text sent with a new object.
 */
#include "access/GranteeChanges.h"

#include "access/SqlQuote.h"

DBList<std::string> LeftGrantees(const DBList<std::string>& oldList, const DBList<std::string>& newList)
{
    // A name the new list still holds stays granted, however often either
    // list holds it (an ACL names a role once per grantor).
    DBList<std::string> left;
    for (int i = 0; i < oldList.GetCount(); ++i)
        if (newList.Find(oldList.GetAt(i)) < 0)
            left.AddUnique(oldList.GetAt(i));
    return left;
}

bool RunGranteeChanges(const DBList<std::string>& left, const DBList<std::string>& joined,
                       const std::function<bool(const std::string&)>& revoke,
                       const std::function<bool(const std::string&)>& grant)
{
    // All revokes run before any grant; a failure stops the walk at once and leaves the earlier
    // calls in effect.
    for (int i = 0; i < left.GetCount(); ++i) {
        std::string name = left.GetAt(i);
        if (!name.empty() && !revoke(name))
            return false;
    }
    for (int i = 0; i < joined.GetCount(); ++i) {
        std::string name = joined.GetAt(i);
        if (!name.empty() && !grant(name))
            return false;
    }
    return true;
}

std::string GrantTexts(const std::string& right, const std::string& target, const DBList<std::string>& grantees)
{
    std::string sql;
    for (int i = 0; i < grantees.GetCount(); ++i) {
        std::string grantee = grantees.GetAt(i);
        if (!grantee.empty())
            sql += "GRANT " + right + " ON " + target + " TO " + QuoteIdent(grantee) + ";";
    }
    return sql;
}
