#pragma once

#include <string>
#include <string_view>

namespace tarvelo {

// UTF-8 to GBK (code page 936). Input and result end at the first zero byte. Malformed
// UTF-8 becomes one U+FFFD per maximal bad subpart, and every character GBK cannot hold
// becomes "?".
std::string Utf8ToGbk(std::string_view utf8);

// The same conversion over the text's own bytes, so a page needs no second buffer.
void Utf8ToGbkInPlace(std::string& text);

// GBK to UTF-8, with the same rules the other way round.
std::string GbkToUtf8(std::string_view gbk);

}  // namespace tarvelo
