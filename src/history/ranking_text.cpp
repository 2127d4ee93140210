/*
 * Parses a keyword ranking cell back into a Ranking. RankingOfUtf8 builds one entry for each
 * distinct keyword in the field, in order and not ranked, then walks the UTF-8 text reading an
 * entry for each keyword whose caption comes next, and accepts only text that is used up.
 * RankingOfText takes GBK input and converts both the text and each keyword to UTF-8;
 * RankingOfUtf8Text takes both already in UTF-8.
 */
#include "history/ranking_text.h"

#include <algorithm>
#include <string>

#include "sitelist/split_text.h"
#include "text/codepage.h"

namespace tarvelo {
namespace {

// The whole cell when no keyword ranked within the first ten pages; every keyword then stays not
// ranked.
constexpr std::string_view kNotInTenPages = "排名全部在10页以外";
constexpr std::string_view kOpenBracket = "【";
constexpr std::string_view kCloseBracket = "】";
constexpr std::string_view kPage = "页";
constexpr std::string_view kFailed = "失败";

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool StartsWithAt(std::string_view text, std::size_t position, std::string_view prefix)
{
    // The min keeps substr from throwing when the position is past the end.
    return text.substr(std::min(position, text.size())).starts_with(prefix);
}

// Reads one entry's value "n】页 " or "失败】 " at `position`; false when the text there
// is not one.
bool ReadEntry(std::string_view text, std::size_t& position, KeywordRank& rank)
{
    // Example: at "3】页 x" the bracket is found, the value "3" gives page 3, and the position moves
    // past the bracket, the page word and one blank.
    const std::size_t valueStart = position;
    const std::size_t close = text.find(kCloseBracket, valueStart);
    if (close == std::string_view::npos)
        return false;
    const std::string_view value = text.substr(valueStart, close - valueStart);
    position = close + kCloseBracket.size();
    if (value == kFailed) {
        rank.state = RankState::kFailed;
    } else {
        // Only one or two digits are accepted, so stoi cannot overflow; pages outside 1 to 10 are
        // refused.
        if (value.empty() || value.size() > 2 || !std::all_of(value.begin(), value.end(), IsDigit))
            return false;
        rank.page = std::stoi(std::string(value));
        if (rank.page < 1 || rank.page > 10)
            return false;
        rank.state = RankState::kPage;
        if (StartsWithAt(text, position, kPage))
            position += kPage.size();
    }
    if (StartsWithAt(text, position, " "))
        ++position;
    return true;
}

}  // namespace

namespace {

// The ranking over `keywordField`, whose keywords `Utf8Of` gives in UTF-8, said by the
// UTF-8 `text`.
template <typename Utf8Of>
std::optional<Ranking> RankingOfUtf8(std::string_view keywordField, const std::string& text, Utf8Of&& utf8Of)
{
    Ranking ranking;
    // A repeated keyword is kept once, at its first place, so "a,b,a" gives a and b.
    for (std::string& keyword : SplitText(keywordField, ",")) {
        const bool seen = std::any_of(ranking.begin(), ranking.end(),
                                      [&](const KeywordRank& rank) { return rank.keyword == keyword; });
        if (!seen)
            ranking.push_back({std::move(keyword), RankState::kNotRanked, 0});
    }
    // This is checked before the empty test; it gives every keyword as not ranked.
    if (text == kNotInTenPages)
        return ranking;
    // An empty cell says nothing about the ranking, so no ranking is made.
    if (text.empty())
        return std::nullopt;

    std::size_t position = 0;
    for (KeywordRank& rank : ranking) {
        const std::string prefix = utf8Of(rank.keyword) + std::string(kOpenBracket);
        // A keyword with no entry keeps kNotRanked; since the position only moves forward, entries
        // must come in the field's order.
        if (!StartsWithAt(text, position, prefix))
            continue;
        position += prefix.size();
        if (!ReadEntry(text, position, rank))
            return std::nullopt;
    }
    // Text left over does not belong to these keywords: nothing in it can be trusted.
    if (text.find_first_not_of(' ', position) != std::string::npos)
        return std::nullopt;
    return ranking;
}

}  // namespace

std::optional<Ranking> RankingOfText(std::string_view keywordField, std::string_view textGbk)
{
    // Each keyword is converted as well, so that its prefix matches the converted text byte for
    // byte.
    return RankingOfUtf8(keywordField, GbkToUtf8(textGbk),
                         [](const std::string& keyword) { return GbkToUtf8(keyword); });
}

std::optional<Ranking> RankingOfUtf8Text(std::string_view keywordFieldUtf8, std::string_view textUtf8)
{
    // The keywords are already UTF-8, so they are used as they are.
    return RankingOfUtf8(keywordFieldUtf8, std::string(textUtf8), [](const std::string& keyword) { return keyword; });
}

}  // namespace tarvelo
