/*
 * Converts text between UTF-8 and Windows-1251 through one byte-to-character mapping. CharOf gives
 * each byte its character, and ByteOfChar inverts that mapping once for the other direction.
 * Utf8ToCp1251 decodes each sequence with NextChar and stops at the first malformed sequence or
 * unmapped character. Cp1251ToUtf8 encodes every byte with AppendUtf8 and cannot fail.
 */
#include "access/Cp1251.h"

#include <array>
#include <unordered_map>

namespace {

// Characters of the bytes 0x80 to 0xBF; 0xC0 to 0xFF are U+0410 to U+044F.
constexpr std::array<char32_t, 64> upperHalf = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};

// Bytes below 0x80 map to themselves, and 0xC0 to 0xFF run in order, so 0xC1 gives 0x0410 + 1 =
// U+0411; only 0x80 to 0xBF need the table.
char32_t CharOf(unsigned char byte)
{
    if (byte < 0x80)
        return byte;
    if (byte < 0xC0)
        return upperHalf[byte - 0x80];
    return 0x0410 + (byte - 0xC0);
}

const std::unordered_map<char32_t, char>& ByteOfChar()
{
    // Built once, on the first call, from the 128 upper bytes only; ASCII never reaches this
    // table.
    static const std::unordered_map<char32_t, char> table = [] {
        std::unordered_map<char32_t, char> t;
        for (int b = 0x80; b <= 0xFF; ++b)
            t.emplace(CharOf(static_cast<unsigned char>(b)), static_cast<char>(b));
        return t;
    }();
    return table;
}

// At most three bytes are needed because every CharOf value is below 0x10000; for example, U+0410
// gives 0xC0|0x10 = 0xD0, then 0x80|0x10 = 0x90.
void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The next character of utf8 from pos, or -1 for a malformed sequence.
long NextChar(std::string_view utf8, size_t& pos)
{
    // pos always moves past what was read; on -1 it may stop in the middle of a sequence, and
    // Utf8ToCp1251 then gives up.
    unsigned char lead = static_cast<unsigned char>(utf8[pos++]);
    if (lead < 0x80)
        return lead;
    int more;
    char32_t c;
    char32_t least;
    if ((lead & 0xE0) == 0xC0) {
        more = 1, c = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        more = 2, c = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        more = 3, c = lead & 0x07, least = 0x10000;
    } else {
        return -1;
    }
    for (; more > 0; --more) {
        if (pos >= utf8.size())
            return -1;
        unsigned char next = static_cast<unsigned char>(utf8[pos++]);
        if ((next & 0xC0) != 0x80)
            return -1;
        c = (c << 6) | (next & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below the least value 0x80), values past
    // U+10FFFF and UTF-16 surrogates.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return -1;
    return static_cast<long>(c);
}

}

bool Utf8ToCp1251(std::string_view utf8, std::string& out)
{
    out.clear();
    out.reserve(utf8.size());
    const auto& table = ByteOfChar();
    for (size_t pos = 0; pos < utf8.size();) {
        long c = NextChar(utf8, pos);
        if (c < 0)
            return false;
        // ASCII is copied straight through, since the table holds only the upper bytes.
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        auto it = table.find(static_cast<char32_t>(c));
        if (it == table.end())
            return false;
        out += it->second;
    }
    return true;
}

std::string Cp1251ToUtf8(std::string_view bytes)
{
    std::string out;
    // Cyrillic takes two UTF-8 bytes per byte, hence the doubled reserve.
    out.reserve(bytes.size() * 2);
    for (char b : bytes)
        AppendUtf8(out, CharOf(static_cast<unsigned char>(b)));
    return out;
}
