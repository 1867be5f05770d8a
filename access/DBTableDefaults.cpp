/*
 * Converts the grantee lists behind DBTableDefaults' accessors to and from the comma text of the
 * settings, the same way for the write and the read list.
 */
#include "access/DBTableDefaults.h"

#include "access/StringHelpers.h"

#include <string>

namespace {

std::string ItemOrEmpty(const DBList<std::string>& list, int i)
{
    return i >= 0 && i < list.GetCount() ? list.GetAt(i) : std::string();
}

std::string CommaText(const DBList<std::string>& list)
{
    if (list.GetCount() == 0)
        return {};
    // The first item is kept even when empty, so {"", "a"} gives ",a", while {"a", "", "b"} gives
    // "a,b".
    std::string text = list.GetAt(0);
    for (int i = 1; i < list.GetCount(); ++i) {
        std::string item = list.GetAt(i);
        if (!item.empty())
            text += "," + item;
    }
    return text;
}

void FromCommaText(DBList<std::string>& list, std::string text)
{
    // Every blank goes, including one inside a name, so "my role" is read as "myrole".
    std::erase(text, ' ');
    list.RemoveAll();
    for (int n = 0;; ++n) {
        std::string field = GetNthField(text, ',', n);
        if (field.empty())
            break;
        // AddUnique keeps a repeated name once, so "a,b,a" gives {a, b}.
        list.AddUnique(field);
    }
}

}  // namespace

std::string DBTableDefaults::GetWriteGrantee(int i) const { return ItemOrEmpty(WriteGrantees, i); }
std::string DBTableDefaults::GetReadGrantee(int i) const { return ItemOrEmpty(ReadGrantees, i); }
std::string DBTableDefaults::GetWriteText() const { return CommaText(WriteGrantees); }
std::string DBTableDefaults::GetReadText() const { return CommaText(ReadGrantees); }
void DBTableDefaults::SetWriteText(const std::string& text) { FromCommaText(WriteGrantees, text); }
void DBTableDefaults::SetReadText(const std::string& text) { FromCommaText(ReadGrantees, text); }
