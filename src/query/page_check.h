#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "query/lookups.h"
#include "results/outcome.h"

namespace tarvelo {

class Politeness;

// How one look-up's page read with the current rules.
struct PageCheck {
    Lookup lookup;
    Outcome outcome;     // kAnswered or kAbsent when the page could be read
    std::string detail;  // the cells' details: what was missing, the request, the kept page

    bool Readable() const { return outcome == Outcome::kAnswered || outcome == Outcome::kAbsent; }
};

// Asks each look-up's page once for `domain` and `keyword` (GBK), the ranking only its
// first result page, and says whether the rules of `reading` could read it. `politeness`
// may be null.
std::vector<PageCheck> CheckPages(std::string_view domain, std::string_view keyword, const PageReading& reading,
                                  const std::shared_ptr<Politeness>& politeness);

// "读得懂", or "页面无法识别：" and why, for one check; several lines, UTF-8.
std::string DescribePageCheck(const PageCheck& check);

}  // namespace tarvelo
