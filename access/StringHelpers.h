#pragma once
// Comma lists of edit fields and settings to name lists and back, PostgreSQL
// ACL texts, and printf-style formatting of any length.
#include "access/DBList.h"

#include <string>
#include <string_view>

// The separator goes before an item whenever the text so far is not empty.
std::string JoinStrings(const DBList<std::string>& list, char separator);
std::string JoinStringsWith(const std::string& separator, const DBList<std::string>& list);
std::string JoinIntsWith(const std::string& separator, const DBList<int>& list);

// Field n (from 0) of text cut at separator; a separator between double
// quotes does not cut, and the quotes stay in the field. "" when there is no
// such field.
std::string GetNthField(std::string_view text, char separator, int n);
// Fields 0, 1, ... up to the first empty one.
DBList<std::string> SplitString(const std::string& text, char separator);
// The names a person typed into a comma list: every field, the blanks around
// it trimmed; fields left empty are no names.
DBList<std::string> SplitNames(const std::string& text);

// Removes the first equal item for each of names; returns list.
DBList<std::string>& RemoveStrings(DBList<std::string>& list, const DBList<std::string>& names);
void RemoveAllOf(DBList<std::string>& list, const std::string& name);
// Same count, and every item of a is found in b.
bool SameStrings(const DBList<std::string>& a, const DBList<std::string>& b);

// The decimal integer the text begins with (after blanks, with an optional
// sign), clamped to int; 0 when it begins with none.
int LeadingInteger(const std::string& text);

void FormatToString(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
