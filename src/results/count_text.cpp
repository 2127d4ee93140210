/*
 * Turns a count cell's GBK text into a number, or into nothing when the cell is not written wholly
 * as a number. ParseCount converts the text to UTF-8, strips tags, skips blanks and an optional
 * leading marker, and lets ReadDigitsAt read the digits. ReadDigitsAt moves the caller's position
 * forward as it reads, so ParseCount goes on from where the digits stopped. It then applies at
 * most one unit word and requires that only blanks remain.
 */
#include "results/count_text.h"

#include <cmath>
#include <string>
#include <utility>

#include "text/codepage.h"

namespace tarvelo {
namespace {

// UTF-8, as the text is read after conversion.
constexpr std::string_view kAbout = "约";
constexpr std::string_view kTenThousand = "万";
constexpr std::string_view kHundredMillion = "亿";

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The text without HTML tags, which a count cut out of a page may still hold.
std::string WithoutTags(std::string_view text)
{
    std::string kept;
    bool inTag = false;
    // A '>' outside a tag is kept, and an unclosed '<' drops everything after it: "a<b" gives "a".
    for (char c : text) {
        if (c == '<')
            inTag = true;
        else if (c == '>' && inTag)
            inTag = false;
        else if (!inTag)
            kept += c;
    }
    return kept;
}

// The digits from `position` on, plain or in groups of three split by commas, with any
// fraction; nothing when the commas do not group them as a page writes them.
std::optional<double> ReadDigitsAt(const std::string& text, std::size_t& position)
{
    const std::size_t begin = position;
    double value = 0;
    for (; position < text.size() && IsDigit(text[position]); ++position)
        value = value * 10 + (text[position] - '0');
    // Counts the digits before any comma, since a grouped number may open with only one to three
    // of them.
    const std::size_t leading = position - begin;
    if (leading == 0)
        return std::nullopt;
    if (position < text.size() && text[position] == ',') {
        // "1234,567" is refused: more than three digits before the first comma cannot be grouping.
        if (leading > 3)
            return std::nullopt;
        while (position < text.size() && text[position] == ',') {
            // Each comma needs exactly three digits after it. "1,230" gives 1, then 230 is added
            // to make 1230, and the position lands at the end. "1,2345" is refused by the digit
            // check after the group.
            for (std::size_t i = 1; i <= 3; ++i) {
                if (position + i >= text.size() || !IsDigit(text[position + i]))
                    return std::nullopt;
                value = value * 10 + (text[position + i] - '0');
            }
            position += 4;
            if (position < text.size() && IsDigit(text[position]))
                return std::nullopt;
        }
    }
    if (position < text.size() && text[position] == '.') {
        // "5." is refused outright rather than leaving the dot behind as unread text.
        if (position + 1 >= text.size() || !IsDigit(text[position + 1]))
            return std::nullopt;
        double scale = 0.1;
        // Each further digit weighs a tenth of the one before: "1.25" gives 1 + 2×0.1 + 5×0.01.
        for (++position; position < text.size() && IsDigit(text[position]); ++position) {
            value += (text[position] - '0') * scale;
            scale /= 10;
        }
    }
    return value;
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

std::optional<double> ParseCount(std::string_view textGbk)
{
    const std::string text = WithoutTags(GbkToUtf8(textGbk));
    std::size_t position = 0;
    while (position < text.size() && IsSpace(text[position]))
        ++position;
    if (std::string_view(text).substr(position).starts_with(kAbout))
        position += kAbout.size();
    std::optional<double> value = ReadDigitsAt(text, position);
    if (!value)
        return std::nullopt;
    const std::string_view rest = std::string_view(text).substr(position);
    // The first matching unit wins and only one is applied: "1.2万" gives 1.2 × 1e4 = 12000.
    for (const auto& [unit, scale] : {std::pair{kTenThousand, 1e4}, std::pair{kHundredMillion, 1e8}}) {
        if (rest.starts_with(unit)) {
            *value *= scale;
            position += unit.size();
            break;
        }
    }
    while (position < text.size() && IsSpace(text[position]))
        ++position;
    // Any text left over makes the cell text: "3 级" reads 3, skips the blank, then finds a
    // character and gives nothing.
    if (position != text.size())
        return std::nullopt;
    // The unit can leave a fraction, so the result is rounded: "1.23456万" gives 12345.6, which
    // becomes 12346.
    return std::round(*value);
}

}  // namespace tarvelo
