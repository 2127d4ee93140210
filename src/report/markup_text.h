#pragma once

#include <string>
#include <string_view>

namespace tarvelo {

// Appends `utf8` to markup as text or as a quoted attribute's value: the five characters
// markup gives a meaning (& < > " ') become references, and a control character that a
// strict reader refuses (all but tab, line feed and carriage return) becomes U+FFFD.
void AppendEscaped(std::string& markup, std::string_view utf8);

}  // namespace tarvelo
