#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report/report_model.h"

namespace tarvelo::test {

// 2026-12-01 08:00 in China's time (00:00 UTC): the first pass of the fixtures.
inline constexpr std::chrono::sys_seconds kFirstPass{std::chrono::seconds{1'796'083'200}};

// The moment `hours` after the first pass.
std::chrono::system_clock::time_point HoursIn(double hours);

// A series as (hours after the first pass, value); no value is a gap.
using PointAt = std::pair<double, std::optional<double>>;
std::vector<SeriesPoint> SeriesOf(const std::vector<PointAt>& points);

// A metric's first and latest answer from cell texts (UTF-8; null for none), and the
// way it moved.
ReportValue ValueOf(Metric metric, const char* first, const char* latest,
                    ChangeDirection direction = ChangeDirection::kSame);

KeywordRank OnPage(std::string_view keyword, int page);
KeywordRank BeyondTenPages(std::string_view keyword);

// A site (domain UTF-8) with each metric set and nothing answered.
SiteReport EmptySite(std::string_view domain);

// Two sites over three passes a day apart: values that grew and fell, a changed address,
// keywords that moved both ways, gaps, and one site with no keywords.
ReportData TwoSitesReport();

}  // namespace tarvelo::test
