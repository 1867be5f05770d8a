/*
 * Holds the picker's offered names and its ticked set. Rows index the groups first, then the
 * users, so with 2 groups row 3 is the second user. The constructor drops excluded names and keeps
 * only those current names that are still offered.
 */
#include "manager/core/UserListChoice.h"

#include "access/StringHelpers.h"

UserListChoice::UserListChoice(DBList<std::string> groups, DBList<std::string> users,
                               const DBList<std::string>& excluded, const DBList<std::string>& current)
    : GroupNames(std::move(groups)), UserNames(std::move(users))
{
    RemoveStrings(GroupNames, excluded);
    RemoveStrings(UserNames, excluded);
    for (int i = 0; i < current.GetCount(); ++i) {
        const std::string name = current.GetAt(i);
        if (GroupNames.Find(name) >= 0 || UserNames.Find(name) >= 0)
            Ticked.Add(name);
    }
}

std::string UserListChoice::GetName(int row) const
{
    return IsGroup(row) ? GroupNames.GetAt(row) : UserNames.GetAt(row - GroupNames.GetCount());
}

void UserListChoice::Toggle(int row)
{
    const std::string name = GetName(row);
    // Ticked is searched by name, so a name in both lists ticks both of its rows at once.
    const int at = Ticked.Find(name);
    if (at >= 0)
        Ticked.RemoveAt(at);
    else
        Ticked.Add(name);
}

std::string UserListChoice::GetTickedText() const
{
    return JoinStrings(Ticked, ',');
}
