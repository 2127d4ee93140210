#include "history/site_trends.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "sitelist/split_text.h"
#include "text/codepage.h"

namespace tarvelo {
namespace {

constexpr std::string_view kNotInTenPages = "排名全部在10页以外";
constexpr std::string_view kOpenBracket = "【";
constexpr std::string_view kCloseBracket = "】";
constexpr std::string_view kPage = "页";
constexpr std::string_view kFailed = "失败";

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

bool StartsWithAt(std::string_view text, std::size_t position, std::string_view prefix)
{
    return text.substr(std::min(position, text.size())).starts_with(prefix);
}

void AddCount(std::vector<CountPoint>& points, const SiteResult& result, int column)
{
    const CellOutcome& outcome = result.row.outcomes[column];
    if (outcome.outcome == Outcome::kNotRun)
        return;
    CountPoint point{result.finishedAt, std::nullopt};
    if (outcome.outcome == Outcome::kAnswered)
        point.value = ParseCount(result.row.cells[column]);
    points.push_back(point);
}

struct KeywordRank {
    std::string keyword;  // GBK
    RankKind kind = RankKind::kGap;
    int page = 0;
};

// Reads one entry "keyword【n】页 " or "keyword【失败】 " at `position`; false when the
// text there is not one.
bool ReadEntry(std::string_view text, std::size_t& position, KeywordRank& rank)
{
    const std::size_t valueStart = position;
    const std::size_t close = text.find(kCloseBracket, valueStart);
    if (close == std::string_view::npos)
        return false;
    const std::string_view value = text.substr(valueStart, close - valueStart);
    position = close + kCloseBracket.size();
    if (value == kFailed) {
        rank.kind = RankKind::kGap;
    } else {
        if (value.empty() || value.size() > 2 || !std::all_of(value.begin(), value.end(), IsDigit))
            return false;
        rank.page = std::stoi(std::string(value));
        if (rank.page < 1 || rank.page > 10)
            return false;
        rank.kind = RankKind::kPage;
        if (StartsWithAt(text, position, kPage))
            position += kPage.size();
    }
    if (StartsWithAt(text, position, " "))
        ++position;
    return true;
}

// Each kept keyword's rank in a finished ranking. The cell lists the keywords found and
// those whose search failed, in keyword order; a keyword it leaves out was read to page
// 10 and not found.
std::vector<KeywordRank> RanksOf(const RowSnapshot& row)
{
    std::vector<KeywordRank> ranks;
    for (std::string& keyword : SplitText(row.keywords, ",")) {
        const bool seen = std::any_of(ranks.begin(), ranks.end(),
                                      [&](const KeywordRank& rank) { return rank.keyword == keyword; });
        if (!seen)
            ranks.push_back({std::move(keyword)});
    }
    const std::string text = GbkToUtf8(row.cells[kColumnKeywordRanking]);
    if (text == kNotInTenPages) {
        for (KeywordRank& rank : ranks)
            rank.kind = RankKind::kBeyondTenPages;
        return ranks;
    }
    if (text.empty())
        return ranks;

    std::vector<KeywordRank> read = ranks;
    std::size_t position = 0;
    for (KeywordRank& rank : read) {
        const std::string prefix = GbkToUtf8(rank.keyword) + std::string(kOpenBracket);
        if (!StartsWithAt(text, position, prefix)) {
            rank.kind = RankKind::kBeyondTenPages;
            continue;
        }
        position += prefix.size();
        if (!ReadEntry(text, position, rank))
            return ranks;
    }
    // Text left over does not belong to these keywords (they were edited since, or the
    // cell holds something else): nothing in it can be trusted.
    if (text.find_first_not_of(' ', position) != std::string::npos)
        return ranks;
    return read;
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
        for (++position; position < text.size() && IsDigit(text[position]); ++position, scale /= 10)
            value += (text[position] - '0') * scale;
    }
    const std::string_view rest = std::string_view(text).substr(position);
    if (rest.starts_with("万"))
        value *= 1e4;
    else if (rest.starts_with("亿"))
        value *= 1e8;
    return std::round(value);
}

SiteTrends TrendsOf(const std::vector<SiteResult>& newestFirst)
{
    SiteTrends trends;
    for (const SiteResult& result : newestFirst) {
        for (std::string& keyword : SplitText(result.row.keywords, ",")) {
            const bool known = std::any_of(trends.keywords.begin(), trends.keywords.end(),
                                           [&](const KeywordTrend& trend) { return trend.keyword == keyword; });
            if (!known)
                trends.keywords.push_back({std::move(keyword), {}});
        }
    }
    for (auto result = newestFirst.rbegin(); result != newestFirst.rend(); ++result) {
        AddCount(trends.inclusion, *result, kColumnInclusion);
        AddCount(trends.backlinks, *result, kColumnBacklinks);
        if (result->row.outcomes[kColumnKeywordRanking].outcome == Outcome::kNotRun)
            continue;
        for (const KeywordRank& rank : RanksOf(result->row)) {
            auto trend = std::find_if(trends.keywords.begin(), trends.keywords.end(),
                                      [&](const KeywordTrend& known) { return known.keyword == rank.keyword; });
            trend->points.push_back({result->finishedAt, rank.kind, rank.page});
        }
    }
    return trends;
}

}  // namespace tarvelo
