/*
 * Tests the two converters between UTF-8 and the single-byte Windows-1251 code page. It checks
 * fixed pairs both ways, a round trip of each of the 256 byte values, and refusal of text the page
 * cannot hold or that is not valid UTF-8.
 */
#include "access/Cp1251.h"

#include <gtest/gtest.h>

TEST(Cp1251, ConvertsBothWays)
{
    struct Case {
        std::string utf8, bytes;
    } cases[] = {
        {"", ""},
        {"abc 09", "abc 09"},
        {"Объект", "\xCE\xE1\xFA\xE5\xEA\xF2"},
        {"ЁёЯя", "\xA8\xB8\xDF\xFF"},
        {"№€—«»", "\xB9\x88\x97\xAB\xBB"},
        {"ЂЏђџҐґ", "\x80\x8F\x90\x9F\xA5\xB4"},
    };
    for (const auto& c : cases) {
        // out starts non-empty, so the test shows that Utf8ToCp1251 replaces its output instead of
        // appending to it.
        std::string out = "junk";
        EXPECT_TRUE(Utf8ToCp1251(c.utf8, out)) << c.utf8;
        EXPECT_EQ(out, c.bytes) << c.utf8;
        EXPECT_EQ(Cp1251ToUtf8(c.bytes), c.utf8) << c.utf8;
    }
}

TEST(Cp1251, EveryByteRoundTrips)
{
    // Every byte must convert to UTF-8 and back to itself, so the mapping is one-to-one over all
    // 256 values.
    for (int b = 0; b < 256; ++b) {
        std::string byte(1, static_cast<char>(b)), back;
        ASSERT_TRUE(Utf8ToCp1251(Cp1251ToUtf8(byte), back)) << b;
        EXPECT_EQ(back, byte) << b;
    }
}

TEST(Cp1251, RefusesWhatItCannotHold)
{
    const char* refused[] = {
        "日本",            // not in the code page
        "ä",               // Latin-1, but not Windows-1251
        "ok\xFF",          // not UTF-8
        "\xD0",            // cut-off sequence
        "\xC0\x80",        // overlong
        "\xED\xA0\x80",    // surrogate
        "😀",              // beyond the BMP
    };
    for (const char* text : refused) {
        std::string out;
        EXPECT_FALSE(Utf8ToCp1251(text, out)) << text;
    }
}
