#pragma once
// The one place SQL texts and connection strings get their names and values
// quoted.
#include <string>

// "name" with every inner double quote doubled.
std::string QuoteIdent(const std::string& name);
// 'value' with every inner single quote doubled; backslashes stay as they are
// (standard_conforming_strings is on).
std::string QuoteLiteral(const std::string& value);
// E'value' with single quotes and backslashes doubled.
std::string QuoteEString(const std::string& value);
// 'value' for a libpq connection string: every single quote and backslash
// preceded by a backslash.
std::string QuoteConnValue(const std::string& value);
