#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "changes/metric.h"
#include "results/ranking.h"
#include "sitelist/row_store.h"

namespace tarvelo {

// Which way an answered value moved between two passes.
enum class ChangeDirection : std::uint8_t {
    kSame = 0,  // no change
    kBetter,    // a count or weight or traffic grew; a ranking moved to an earlier page
    kWorse,     // the opposite
    kChanged,   // a text value (快照, 网站ip, a non-numeric 权重/流量) is different
};

// A value as it compares: the text shown, and the number it reads as where the metric
// compares numbers. A ranking's value is its page, 11 standing for "not in 10 pages".
struct ComparedValue {
    std::string text;  // GBK, as the cell (or, for a keyword, its page) shows it
    std::optional<double> number;
};

// The number a ranking's keyword compares as: its page, or 11 when not in 10 pages.
// Nothing for a failed or blocked keyword, which is no answer.
std::optional<int> RankPageValue(const KeywordRank& rank);
// "第3页" or "10页以外" (GBK): how a keyword's answer is shown in comparisons and alerts.
std::string RankValueText(const KeywordRank& rank);

// A cell's text (GBK) of `metric` as it compares: 收录 and 反链 read as counts, 权重 and
// 流量 as numbers when the whole text is one, the others as text only. Not for kRanking.
ComparedValue ValueOfText(Metric metric, std::string textGbk);
// A keyword's answer as it compares: RankValueText and RankPageValue.
ComparedValue RankValue(const KeywordRank& rank);

// The value of `metric`'s cell in `row`, when that cell was answered (Outcome::kAnswered);
// nothing otherwise (not run, absent, failed, blocked). For kRanking use RankOf.
std::optional<ComparedValue> AnsweredValue(const RowSnapshot& row, Metric metric);
// The keyword's answer in the row's ranking: nothing when the row has no ranking, the
// keyword is not in it, or its search failed or was blocked.
std::optional<KeywordRank> RankOf(const RowSnapshot& row, std::string_view keywordGbk);

// How `after` compares with `before` for `metric`: 收录 and 反链 as numbers (the "约"
// and separators read as the page writes them); 权重 and 流量 as numbers where both are
// numbers, else as text; 快照 and 网站ip as text; a ranking by page.
ChangeDirection CompareValues(Metric metric, const ComparedValue& before, const ComparedValue& after);

}  // namespace tarvelo
