#include "pages/kept_page_name.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "text/codepage.h"

namespace tarvelo {
namespace {

constexpr std::string_view kSuffix = ".html.gz";
constexpr std::size_t kTimeBytes = 19;  // 20240131-142501-123
constexpr std::size_t kLookupMaxBytes = 16;
constexpr std::size_t kDomainMaxBytes = 64;
constexpr std::size_t kKeywordMaxBytes = 72;
constexpr int kResultPageMax = 99999;
static_assert(kTimeBytes + 1 + kLookupMaxBytes + 1 + kDomainMaxBytes + 1 + kKeywordMaxBytes + 2
                      + std::char_traits<char>::length("99999") + kSuffix.size()
                  <= kKeptPageNameMaxBytes,
              "the parts' bounds must keep a name within its own");

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

std::string TimePart(std::chrono::system_clock::time_point time)
{
    const long long milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    // Rounded down, so a time before 1970 still has its milliseconds from 0 to 999.
    long long seconds = milliseconds / 1000;
    long long rest = milliseconds % 1000;
    if (rest < 0) {
        rest += 1000;
        --seconds;
    }
    const auto asTimeT = static_cast<std::time_t>(seconds);
    std::tm local{};
    char text[32] = "00000000-000000-000";
    // A year of more than four digits would break the name's fixed form; such a clock is
    // wrong anyway, and the name shows zeros rather than lie differently.
    if (localtime_r(&asTimeT, &local) != nullptr && local.tm_year >= -1900 && local.tm_year <= 9999 - 1900) {
        static_cast<void>(std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d-%03d", local.tm_year + 1900,
                                        local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                                        static_cast<int>(rest)));
    }
    return text;
}

bool IsSafeAscii(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.'
           || c == '+' || c == '@' || c == ',' || c == '=' || c == '~';
}

// Characters that show nothing, show as space, or turn the text's direction around, so
// that a name on screen would not be the name on disk.
bool IsHiddenCharacter(std::uint32_t c)
{
    return c < 0xa0 || c == 0x061c || c == 0x180e || (c >= 0x2000 && c <= 0x200f) || (c >= 0x2028 && c <= 0x202f)
           || (c >= 0x205f && c <= 0x206f) || c == 0x3000 || c == 0xfeff || (c >= 0xfff9 && c <= 0xfffb) || c == 0xfffe
           || c == 0xffff || (c >= 0xe0000 && c <= 0xe007f);
}

// The length of the well-formed UTF-8 character at the start of `text` and its code
// point; 0 when the bytes there are not one.
std::size_t DecodeUtf8(std::string_view text, std::uint32_t& codePoint)
{
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    std::uint32_t c = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        c = lead & 0x1fu;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        c = lead & 0x0fu;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        c = lead & 0x07u;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto trail = static_cast<unsigned char>(text[i]);
        if ((trail & 0xc0) != 0x80)
            return 0;
        c = c << 6 | (trail & 0x3fu);
    }
    if ((length == 3 && c < 0x800) || (length == 4 && (c < 0x10000 || c > 0x10ffff)) || (c >= 0xd800 && c <= 0xdfff))
        return 0;
    codePoint = c;
    return length;
}

// `utf8` with every unsafe character (or malformed byte) as '_', cut at a character's
// end to at most `maxBytes`.
std::string SafePart(std::string_view utf8, std::size_t maxBytes)
{
    std::string part;
    while (!utf8.empty()) {
        std::string_view piece = "_";
        std::size_t length = 1;
        if (IsSafeAscii(utf8[0])) {
            piece = utf8.substr(0, 1);
        } else if (std::uint32_t c = 0; static_cast<unsigned char>(utf8[0]) >= 0x80) {
            if (const std::size_t decoded = DecodeUtf8(utf8, c); decoded != 0) {
                length = decoded;
                if (!IsHiddenCharacter(c))
                    piece = utf8.substr(0, decoded);
            }
        }
        if (part.size() + piece.size() > maxBytes)
            break;
        part += piece;
        utf8.remove_prefix(length);
    }
    return part;
}

void AddPart(std::string& name, const std::string& part)
{
    if (part.empty())
        return;
    name += '_';
    name += part;
}

}  // namespace

std::string KeptPageName(const PageLabel& label)
{
    std::string name = TimePart(label.time);
    AddPart(name, SafePart(label.lookup, kLookupMaxBytes));
    AddPart(name, SafePart(GbkToUtf8(label.domain), kDomainMaxBytes));
    AddPart(name, SafePart(GbkToUtf8(label.keyword), kKeywordMaxBytes));
    if (label.resultPage > 0)
        AddPart(name, "p" + std::to_string(std::min(label.resultPage, kResultPageMax)));
    name += kSuffix;
    return name;
}

std::string NumberedKeptPageName(std::string_view name, int number)
{
    std::string numbered(name.substr(0, name.size() - std::min(name.size(), kSuffix.size())));
    numbered += '-';
    numbered += std::to_string(number);
    numbered += kSuffix;
    return numbered;
}

bool IsKeptPageName(std::string_view name)
{
    if (name.size() < kTimeBytes + kSuffix.size() || name.size() > kKeptPageNameMaxBytes + 16
        || !name.ends_with(kSuffix) || name.find('/') != std::string_view::npos)
        return false;
    // The fixed form of the time: 8 digits, '-', 6 digits, '-', 3 digits.
    for (std::size_t i = 0; i < kTimeBytes; ++i) {
        const bool dash = i == 8 || i == 15;
        if (dash ? name[i] != '-' : !IsDigit(name[i]))
            return false;
    }
    const char next = name[kTimeBytes];
    return next == '_' || next == '-' || next == '.';
}

}  // namespace tarvelo
