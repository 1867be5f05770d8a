/*
 * Builds the stored and displayed forms of a tracked object and of its channel row. The channel
 * password goes to column PASS as Windows-1251 bytes, padded with '0' and written as hex;
 * DecodePassword reverses this. GetRowValues and GetInfoRowValues give the VALUES text for the
 * channel row and the info row. NormalizeGrantees tidies the grantee lists, and GetChanges reports
 * the differences between two objects as bits.
 */
#include "access/DBObject.h"

#include "access/Cp1251.h"
#include "access/SqlQuote.h"
#include "access/StringHelpers.h"
#include "platform/DebugPrint.h"

namespace {

// The PASS form is at least this many bytes long.
constexpr size_t kPasswordFill = 16;

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The value of the leading hex digits of a two-character group.
unsigned char GroupValue(char first, char second)
{
    // A non-hex first character makes the group 0; a non-hex second character leaves the single
    // digit, so "4z" gives 4.
    int high = HexDigit(first);
    if (high < 0)
        return 0;
    int low = HexDigit(second);
    return static_cast<unsigned char>(low < 0 ? high : high * 16 + low);
}

}

// Zero-padded to four digits: Id 7 gives "0007".
std::string DBChannelInfo::GetIdText() const { return HasChannel ? FormatString("%04i", Id) : std::string(); }

// Any type outside 1 to 5 is stored as 0, which GetTypeName shows as the unknown type.
void DBChannelInfo::SetType(int type) { Type = (type >= 1 && type <= 5) ? type : 0; }

std::string DBChannelInfo::GetTypeName(int type)
{
    switch (type) {
    case 1:
        return "Тавра 2";
    case 2:
        return "Тавра 3";
    case 3:
        return "Сурок";
    case 4:
        return "Тавра 4";
    case 5:
        return "Тавра 5";
    default:
        return "Неизвестный тип";
    }
}

std::string DBChannelInfo::GetPhone() const { return HasChannel ? Phone : std::string(); }

std::string DBChannelInfo::GetPassword() const { return HasChannel ? Password : std::string(); }

std::string DBChannelInfo::GetPasswordHex() const
{
    std::string bytes;
    if (!Utf8ToCp1251(GetPassword(), bytes))
        return "";
    // Padding example: the password "ab" becomes the bytes "ab" followed by fourteen '0', then the
    // hex 6162 followed by fourteen 30s; longer passwords are kept whole.
    if (bytes.size() < kPasswordFill)
        bytes.append(kPasswordFill - bytes.size(), '0');
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (char b : bytes) {
        auto v = static_cast<unsigned char>(b);
        hex += digits[v >> 4];
        hex += digits[v & 0x0F];
    }
    return hex;
}

std::string DBChannelInfo::GetRowValues() const
{
    std::string hex = GetPasswordHex();
    // An unconvertible password leaves the whole row unbuilt, not just the PASS column.
    if (hex.empty())
        return "";
    // ID and TYPE go in as quoted text and PHONE goes through QuoteLiteral; the hex needs no
    // escaping because it holds only hex digits.
    return FormatString("'%i','%i',%s,'%s'", Id, Type, QuoteLiteral(GetPhone()).c_str(), hex.c_str());
}

std::string DecodePassword(const std::string& hex)
{
    std::string bytes;
    // Walks the two-character groups from the end and skips '0' bytes until the first other byte;
    // with an odd length, the first character is never read. For example, "61623030" yields "ba",
    // then "ab" after the reversal.
    for (long start = static_cast<long>(hex.size()) - 2; start >= 0; start -= 2) {
        char byte = static_cast<char>(GroupValue(hex[static_cast<size_t>(start)], hex[static_cast<size_t>(start) + 1]));
        if (bytes.empty() && byte == '0')
            continue;
        bytes += byte;
    }
    return Cp1251ToUtf8(std::string(bytes.rbegin(), bytes.rend()));
}

void DBObject::Reset()
{
    // The default name carries Number in the same four-digit form that GetNumberText gives.
    Number = 1;
    Name = "Объект 0001";
    LastIndex = 0;
    Schema.clear();
    Owner.clear();
    Settings.clear();
    Channel.Id = 1;
    Channel.Type = 5;
    Channel.HasChannel = 0;
    WriteGrantees.RemoveAll();
    ReadGrantees.RemoveAll();
    ChannelGrantees.RemoveAll();
}

std::string DBObject::GetNumberText() const { return FormatString("%04i", Number); }

std::string DBObject::GetTypeName() const
{
    return Channel.HasChannel ? DBChannelInfo::GetTypeName(Channel.Type) : std::string();
}

std::string DBObject::GetInfoRowValues() const
{
    std::string values = QuoteLiteral(Name);
    if (HasInfoColumn("SETTINGS"))
        values += "," + QuoteEString(Settings);
    return values;
}

void DBObject::NormalizeGrantees()
{
    RemoveAllOf(ChannelGrantees, Owner);
    RemoveAllOf(ReadGrantees, Owner);
    RemoveAllOf(WriteGrantees, Owner);
    RemoveStrings(ReadGrantees, WriteGrantees);
}

int DBObject::GetChanges(const DBObject& other) const
{
    DebugPrint("%i %i", other.Channel.Id, Channel.Id);
    // A different number means another object, so 1 is returned alone and nothing else is
    // compared.
    if (Number != other.Number)
        return 1;
    int flags = Name != other.Name ? 2 : 0;
    // Phone and password are compared through their getters, so both read empty while HasChannel
    // is 0. For example, a changed name and a changed read list give 2 | 16 = 18.
    if (Channel.HasChannel != other.Channel.HasChannel || Channel.Id != other.Channel.Id ||
        Channel.Type != other.Channel.Type || Channel.GetPassword() != other.Channel.GetPassword() ||
        Channel.GetPhone() != other.Channel.GetPhone())
        flags |= 4;
    if (!SameStrings(WriteGrantees, other.WriteGrantees))
        flags |= 8;
    if (!SameStrings(ReadGrantees, other.ReadGrantees))
        flags |= 16;
    if (!SameStrings(ChannelGrantees, other.ChannelGrantees))
        flags |= 32;
    return flags;
}

int FindObject(const DBList<DBObject>& list, int number)
{
    for (int i = 0; i < list.GetCount(); ++i)
        if (list.GetAt(i).Number == number)
            return i;
    return -1;
}
