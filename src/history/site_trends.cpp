#include "history/site_trends.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "sitelist/split_text.h"
#include "text/codepage.h"

namespace tarvelo {
namespace {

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

struct KeywordPlace {
    std::string keyword;  // GBK
    RankKind kind = RankKind::kGap;
    int page = 0;
};

RankKind KindOf(RankState state)
{
    switch (state) {
    case RankState::kPage:
        return RankKind::kPage;
    case RankState::kNotRanked:
        return RankKind::kBeyondTenPages;
    case RankState::kFailed:
    case RankState::kBlocked:
        break;
    }
    return RankKind::kGap;
}

// Each kept keyword's rank in a finished ranking, once per keyword. A row whose ranking
// is not known as such gives a gap for every keyword.
std::vector<KeywordPlace> RanksOf(const RowSnapshot& row)
{
    std::vector<KeywordPlace> ranks;
    for (std::string& keyword : SplitText(row.keywords, ",")) {
        const bool seen =
            std::any_of(ranks.begin(), ranks.end(), [&](const KeywordPlace& rank) { return rank.keyword == keyword; });
        if (!seen)
            ranks.push_back({std::move(keyword), RankKind::kGap, 0});
    }
    if (!row.ranking)
        return ranks;
    for (KeywordPlace& rank : ranks) {
        const auto found = std::find_if(row.ranking->begin(), row.ranking->end(),
                                        [&](const KeywordRank& known) { return known.keyword == rank.keyword; });
        if (found == row.ranking->end()) {
            rank.kind = RankKind::kBeyondTenPages;
            continue;
        }
        rank.kind = KindOf(found->state);
        rank.page = found->page;
    }
    return ranks;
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
        for (++position; position < text.size() && IsDigit(text[position]); ++position) {
            value += (text[position] - '0') * scale;
            scale /= 10;
        }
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
    // Oldest first, so each trend's points run forward in time.
    std::for_each(newestFirst.rbegin(), newestFirst.rend(), [&](const SiteResult& result) {
        AddCount(trends.inclusion, result, kColumnInclusion);
        AddCount(trends.backlinks, result, kColumnBacklinks);
        if (result.row.outcomes[kColumnKeywordRanking].outcome == Outcome::kNotRun)
            return;
        for (const KeywordPlace& rank : RanksOf(result.row)) {
            auto trend = std::find_if(trends.keywords.begin(), trends.keywords.end(),
                                      [&](const KeywordTrend& known) { return known.keyword == rank.keyword; });
            trend->points.push_back({result.finishedAt, rank.kind, rank.page});
        }
    });
    return trends;
}

}  // namespace tarvelo
