/*
 * Checks the four quoting forms on one table of inputs: QuoteIdent doubles only double quotes,
 * QuoteLiteral only single quotes, QuoteEString both single quotes and backslashes, and
 * QuoteConnValue puts a backslash before each single quote and backslash.
 */
#include "access/SqlQuote.h"

#include <gtest/gtest.h>

TEST(SqlQuote, DoublesOnlyWhatEachFormNeeds)
{
    struct Case {
        std::string in, ident, literal, estring, conn;
    } cases[] = {
        {"kvt", "\"kvt\"", "'kvt'", "E'kvt'", "'kvt'"},
        {"", "\"\"", "''", "E''", "''"},
        {"a\"b", "\"a\"\"b\"", "'a\"b'", "E'a\"b'", "'a\"b'"},
        {"o'k", "\"o'k\"", "'o''k'", "E'o''k'", "'o\\'k'"},
        {"c:\\x", "\"c:\\x\"", "'c:\\x'", "E'c:\\\\x'", "'c:\\\\x'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QuoteIdent(c.in), c.ident) << c.in;
        EXPECT_EQ(QuoteLiteral(c.in), c.literal) << c.in;
        EXPECT_EQ(QuoteEString(c.in), c.estring) << c.in;
        EXPECT_EQ(QuoteConnValue(c.in), c.conn) << c.in;
    }
}
