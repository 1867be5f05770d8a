/*
 * Joins DBList items into text, splits text into fields, removes and compares list items, and
 * formats printf-style text into a std::string. GetNthField carries the splitting: SplitString and
 * SplitNames call it once per field. Formatting measures the result first and then writes it at
 * its exact length.
 */
#include "access/StringHelpers.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

template <typename T, typename Text>
std::string Join(const std::string& separator, const DBList<T>& list, Text text)
{
    std::string out;
    for (int i = 0; i < list.GetCount(); ++i) {
        // Empty items join with no separator before them when nothing precedes: {"", "b"} gives
        // "b", but {"a", "", "c"} gives "a,,c".
        if (!out.empty())
            out += separator;
        out += text(list.GetAt(i));
    }
    return out;
}

std::string VFormat(const char* format, va_list args)
{
    std::string out;
    va_list again;
    // The first vsnprintf uses up args; the copy feeds the second pass.
    va_copy(again, args);
    int length = std::vsnprintf(nullptr, 0, format, args);
    // A zero or negative length (empty result or encoding error) leaves out empty.
    if (length > 0) {
        out.resize(static_cast<size_t>(length));
        // The size plus one lets vsnprintf put its terminator in the string's own null slot.
        std::vsnprintf(out.data(), out.size() + 1, format, again);
    }
    va_end(again);
    return out;
}
}

std::string JoinStrings(const DBList<std::string>& list, char separator)
{
    return JoinStringsWith(std::string(1, separator), list);
}

std::string JoinStringsWith(const std::string& separator, const DBList<std::string>& list)
{
    return Join(separator, list, [](const std::string& s) { return s; });
}

std::string JoinIntsWith(const std::string& separator, const DBList<int>& list)
{
    return Join(separator, list, [](int v) { return std::to_string(v); });
}

std::string GetNthField(std::string_view text, char separator, int n)
{
    // Every byte either joins the current field or ends it, so a field is one
    // run of the text. Without quotes in the text every separator cuts, and
    // memchr finds them.
    const bool quoted = text.find('"') != std::string_view::npos;
    bool inQuotes = false;
    auto nextCut = [&](size_t from) {
        // inQuotes is captured by reference, so the quote state carries from one cut to the next
        // scan.
        if (!quoted)
            return text.find(separator, from);
        for (size_t i = from; i < text.size(); ++i) {
            if (text[i] == separator && !inQuotes)
                return i;
            // The quote is toggled after the separator test, so a quote character never cuts.
            if (text[i] == '"')
                inQuotes = !inQuotes;
        }
        return std::string_view::npos;
    };
    size_t start = 0;
    for (int counter = 0;; ++counter) {
        const size_t cut = nextCut(start);
        if (counter == n)
            return std::string(text.substr(start, cut - start));
        // A negative n returns "" on the first pass.
        if (cut == std::string_view::npos || counter > n)
            return std::string();
        start = cut + 1;
    }
}

DBList<std::string> SplitString(const std::string& text, char separator)
{
    DBList<std::string> out;
    for (int n = 0;; ++n) {
        std::string field = GetNthField(text, separator, n);
        // Stops at the first empty field: "a,,b" gives {"a"}.
        if (field.empty())
            return out;
        out.Add(field);
    }
}

DBList<std::string> SplitNames(const std::string& text)
{
    DBList<std::string> names;
    // At most one field more than commas; a comma between quotes cuts none.
    const auto fields = std::count(text.begin(), text.end(), ',') + 1;
    for (int n = 0; n < fields; ++n) {
        const std::string field = GetNthField(text, ',', n);
        const size_t first = field.find_first_not_of(" \t");
        // A field of blanks only is no name: "a, ,b" gives {"a", "b"}.
        if (first != std::string::npos)
            names.Add(field.substr(first, field.find_last_not_of(" \t") - first + 1));
    }
    return names;
}

DBList<std::string>& RemoveStrings(DBList<std::string>& list, const DBList<std::string>& names)
{
    for (int i = 0; i < names.GetCount(); ++i) {
        int at = list.Find(names.GetAt(i));
        // Names not in list are passed by.
        if (at >= 0)
            list.RemoveAt(at);
    }
    return list;
}

void RemoveAllOf(DBList<std::string>& list, const std::string& name)
{
    // Find starts over after each removal, so every copy goes.
    for (int at; (at = list.Find(name)) >= 0;)
        list.RemoveAt(at);
}

bool SameStrings(const DBList<std::string>& a, const DBList<std::string>& b)
{
    if (a.GetCount() != b.GetCount())
        return false;
    // Only membership is checked: {"a","a"} and {"a","b"} compare equal.
    for (int i = 0; i < a.GetCount(); ++i)
        if (b.Find(a.GetAt(i)) < 0)
            return false;
    return true;
}

void FormatToString(std::string& out, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    out = VFormat(format, args);
    va_end(args);
}

std::string FormatString(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string out = VFormat(format, args);
    va_end(args);
    return out;
}

int LeadingInteger(const std::string& text)
{
    // strtoll saturates on overflow and the clamp brings that into int: "99999999999" gives
    // INT_MAX, and "42abc" gives 42.
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}
