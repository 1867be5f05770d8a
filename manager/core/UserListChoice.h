#pragma once
// What the user and group picker offers and holds ticked: the group names
// first, then the user names, without the excluded ones; the ticked names in
// ticking order, only names that are offered.
#include "access/DBList.h"

#include <string>

class UserListChoice {
public:
    UserListChoice(DBList<std::string> groups, DBList<std::string> users, const DBList<std::string>& excluded,
                   const DBList<std::string>& current);

    int GetCount() const { return GroupNames.GetCount() + UserNames.GetCount(); }
    std::string GetName(int row) const;
    bool IsGroup(int row) const { return row < GroupNames.GetCount(); }
    bool IsTicked(int row) const { return Ticked.Find(GetName(row)) >= 0; }
    // Unticks a ticked name, else ticks it last.
    void Toggle(int row);
    // The ticked names joined with ",".
    std::string GetTickedText() const;

    DBList<std::string> GroupNames;
    DBList<std::string> UserNames;
    DBList<std::string> Ticked;
};
