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

// The count that begins at `position`, a digit: its value with any 万 or 亿 applied, and
// where its text ends.
double ReadCountAt(const std::string& text, std::size_t& position)
{
    double value = 0;
    for (; position < text.size(); ++position) {
        const char c = text[position];
        if (IsDigit(c))
            value = value * 10 + (c - '0');
        else if (c != ',' || position + 1 == text.size() || !IsDigit(text[position + 1]))
            break;
    }
    if (position + 1 < text.size() && text[position] == '.' && IsDigit(text[position + 1])) {
        double scale = 0.1;
        for (++position; position < text.size() && IsDigit(text[position]); ++position) {
            value += (text[position] - '0') * scale;
            scale /= 10;
        }
    }
    const std::string_view rest = std::string_view(text).substr(position);
    for (const auto& [unit, scale] : {std::pair{kTenThousand, 1e4}, std::pair{kHundredMillion, 1e8}}) {
        if (rest.starts_with(unit)) {
            value *= scale;
            position += unit.size();
            break;
        }
    }
    return std::round(value);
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
    while (position < text.size() && !IsDigit(text[position]))
        ++position;
    if (position == text.size())
        return std::nullopt;
    return ReadCountAt(text, position);
}

std::optional<double> ParseWholeNumber(std::string_view textGbk)
{
    const std::string text = WithoutTags(GbkToUtf8(textGbk));
    std::size_t position = 0;
    while (position < text.size() && IsSpace(text[position]))
        ++position;
    if (std::string_view(text).substr(position).starts_with(kAbout))
        position += kAbout.size();
    if (position == text.size() || !IsDigit(text[position]))
        return std::nullopt;
    const double value = ReadCountAt(text, position);
    while (position < text.size() && IsSpace(text[position]))
        ++position;
    if (position != text.size())
        return std::nullopt;
    return value;
}

}  // namespace tarvelo
