#pragma once
// Windows-1251 bytes where a stored format needs them, UTF-8 everywhere else.
#include <string>
#include <string_view>

// False, with out left unspecified, when the text is not valid UTF-8 or holds
// a character Windows-1251 lacks: such text is refused, never replaced.
bool Utf8ToCp1251(std::string_view utf8, std::string& out);

// Every byte has a character; 0x98, unassigned in Windows-1251, becomes U+0098.
std::string Cp1251ToUtf8(std::string_view bytes);
