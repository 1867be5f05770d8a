/*
 * Wraps text in quotes for SQL identifiers, SQL literals, escape-string literals and libpq
 * connection values.
 */
#include "access/SqlQuote.h"

namespace {
std::string Quote(const std::string& text, char quote, bool doubleBackslash)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += quote;
    for (char c : text) {
        if (c == quote || (doubleBackslash && c == '\\'))
            out += c;
        out += c;
    }
    out += quote;
    return out;
}
}

std::string QuoteIdent(const std::string& name) { return Quote(name, '"', false); }
std::string QuoteLiteral(const std::string& value) { return Quote(value, '\'', false); }
std::string QuoteEString(const std::string& value) { return "E" + Quote(value, '\'', true); }

std::string QuoteConnValue(const std::string& value)
{
    std::string out = "'";
    for (char c : value) {
        if (c == '\'' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "'";
}
