#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace tarvelo {

// The window layer's only crossing between the core's GBK bytes and Qt's Unicode text.
QString FromGbk(std::string_view gbk);
// Characters GBK cannot hold become "?"; callers that must refuse them check first
// with FirstNonGbkCharacter().
std::string ToGbk(const QString& text);

// Our own ASCII constants (host names, the maker's address) as text for the windows.
inline QString FromAscii(std::string_view ascii)
{
    return QString::fromLatin1(ascii.data(), static_cast<qsizetype>(ascii.size()));
}

// The position of the first character in `text` that GBK cannot represent, or -1.
qsizetype FirstNonGbkCharacter(const QString& text);

}  // namespace tarvelo
