#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "changes/value_change.h"
#include "sitelist/row_store.h"

namespace tarvelo {

// How one site's metric (or keyword) stands between an earlier and a later pass.
enum class ComparisonState : std::uint8_t {
    kSame = 0,
    kBetter,
    kWorse,
    kChanged,            // a text value is different
    kOnlyLater,          // the site is not in the earlier pass
    kOnlyEarlier,        // the site is not in the later pass
    kUnansweredEarlier,  // the earlier pass has the site, but the cell was not answered
    kUnansweredLater,    // the later pass has the site, but the cell was not answered
};

struct ComparisonLine {
    std::string domain;  // GBK
    Metric metric = Metric::kInclusion;
    std::string keyword;  // GBK; rankings only
    std::string before;   // GBK; empty when there is no answer
    std::string after;    // GBK
    ComparisonState state = ComparisonState::kSame;
};

// One line per site and metric, and per keyword for rankings, in the order of the later
// pass's rows (sites only in the earlier pass after them). A metric neither pass ran for
// a site gives no line. A line of kOnlyLater/kOnlyEarlier/kUnanswered* is never a change.
std::vector<ComparisonLine> ComparePasses(const std::vector<RowSnapshot>& earlier,
                                          const std::vector<RowSnapshot>& later);

// "变大", "变小", "前进", "后退", "改变", "相同", "仅在后一次", "仅在前一次", "前一次未得到",
// "后一次未得到" (UTF-8): the change column's words; rankings read better/worse as
// 前进/后退.
std::string_view ComparisonWord(const ComparisonLine& line);

}  // namespace tarvelo
