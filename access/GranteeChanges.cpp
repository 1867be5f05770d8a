#include "access/GranteeChanges.h"

#include "access/StringHelpers.h"

DBList<std::string> LeftGrantees(const DBList<std::string>& oldList, const DBList<std::string>& newList)
{
    DBList<std::string> left = oldList;
    RemoveStrings(left, newList);
    return left;
}

bool RunGranteeChanges(const DBList<std::string>& left, const DBList<std::string>& joined,
                       const std::function<bool(const std::string&)>& revoke,
                       const std::function<bool(const std::string&)>& grant)
{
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
