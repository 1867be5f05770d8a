#pragma once
// The walk shared by every grant change: revoke from the names that left a
// grantee list, then grant to the names that joined it; and the grants that
// come with a new schema or database.
#include "access/DBList.h"

#include <functional>
#include <string>

// The names of oldList that newList does not hold, each once, in oldList's
// order.
DBList<std::string> LeftGrantees(const DBList<std::string>& oldList, const DBList<std::string>& newList);

// revoke(name) for every name of left, then grant(name) for every name of
// joined, in list order; PUBLIC (the empty name) is skipped. False at the
// first call that fails; what ran before stays done.
bool RunGranteeChanges(const DBList<std::string>& left, const DBList<std::string>& joined,
                       const std::function<bool(const std::string&)>& revoke,
                       const std::function<bool(const std::string&)>& grant);

// "GRANT right ON target TO grantee;" for each grantee but PUBLIC, in list
// order; target is the object's kind and quoted name (SCHEMA "kvt").
std::string GrantTexts(const std::string& right, const std::string& target, const DBList<std::string>& grantees);
