/*
 * Builds report data for the report tests, with every time given as hours after kFirstPass.
 * HoursIn, SeriesOf and ValueOf turn hour offsets and value text into series points and report
 * values, with text passed through Gbk and ValueOfText. TwoSitesReport combines them into a fixed
 * report of three passes a day apart and two sites, which the chart tests read.
 */
#include "report_fixture.h"

#include "support/gbk.h"

namespace tarvelo::test {

// A double-based hour duration allows fractional hours. The cast truncates toward zero to clock
// ticks, so 1.5 lands 5400 seconds after kFirstPass.
std::chrono::system_clock::time_point HoursIn(double hours)
{
    return kFirstPass
           + std::chrono::duration_cast<std::chrono::system_clock::duration>(
               std::chrono::duration<double, std::ratio<3600>>(hours));
}

std::vector<SeriesPoint> SeriesOf(const std::vector<PointAt>& points)
{
    std::vector<SeriesPoint> series;
    series.reserve(points.size());
    // A missing value is kept as a point with no value, which the charts draw as a gap.
    for (const auto& [hours, value] : points)
        series.push_back({HoursIn(hours), value});
    return series;
}

// A null first or latest leaves that side unset. latestAt is set only along with latest, at hour
// 48, the third pass.
ReportValue ValueOf(Metric metric, const char* first, const char* latest, ChangeDirection direction)
{
    ReportValue value;
    value.metric = metric;
    if (first != nullptr)
        value.first = ValueOfText(metric, Gbk(first));
    if (latest != nullptr) {
        value.latest = ValueOfText(metric, Gbk(latest));
        value.latestAt = HoursIn(48);
    }
    value.direction = direction;
    return value;
}

KeywordRank OnPage(std::string_view keyword, int page)
{
    return {Gbk(keyword), RankState::kPage, page};
}

KeywordRank BeyondTenPages(std::string_view keyword)
{
    return {Gbk(keyword), RankState::kNotRanked, 0};
}

SiteReport EmptySite(std::string_view domain)
{
    SiteReport site;
    site.domain = Gbk(domain);
    // Each slot's metric is set from its index, so a value never filled in still names its metric.
    // This relies on Metric's values matching slots 0 to kReportValueCount−1.
    for (int index = 0; index < kReportValueCount; ++index)
        site.values[static_cast<std::size_t>(index)].metric = static_cast<Metric>(index);
    return site;
}

ReportData TwoSitesReport()
{
    ReportData report;
    for (int pass = 0; pass < 3; ++pass)
        report.passes.push_back({pass + 1, HoursIn(24.0 * pass), false});
    // The report is made two hours after the last pass.
    report.madeAt = HoursIn(50);

    SiteReport shop = EmptySite("shop.example");
    shop.values[0] = ValueOf(Metric::kInclusion, "约1,120", "1,234", ChangeDirection::kBetter);
    shop.values[1] = ValueOf(Metric::kBacklinks, "5,670", "5,600", ChangeDirection::kWorse);
    shop.values[2] = ValueOf(Metric::kSnapshot, "2026-11-30", "2026-12-02", ChangeDirection::kChanged);
    shop.values[3] = ValueOf(Metric::kWeight, "3", "3");
    shop.values[4] = ValueOf(Metric::kTraffic, nullptr, nullptr);
    shop.values[5] = ValueOf(Metric::kSiteIp, "203.0.113.7", "203.0.113.8", ChangeDirection::kChanged);
    shop.inclusion = SeriesOf({{0, 1120}, {24, 1180}, {48, 1234}});
    shop.backlinks = SeriesOf({{0, 5670}, {24, std::nullopt}, {48, 5600}});
    shop.weight = SeriesOf({{0, 3}, {24, 3}, {48, 3}});
    KeywordReport shoes{Gbk("跑鞋"),
                        OnPage("跑鞋", 3),
                        OnPage("跑鞋", 1),
                        ChangeDirection::kBetter,
                        1,
                        SeriesOf({{0, 3}, {24, 2}, {48, 1}})};
    KeywordReport socks{Gbk("袜子"),
                        OnPage("袜子", 2),
                        BeyondTenPages("袜子"),
                        ChangeDirection::kWorse,
                        2,
                        SeriesOf({{0, 2}, {24, std::nullopt}, {48, 11}})};
    shop.keywords = {shoes, socks};
    shop.passesWithSite = 3;
    shop.checkedCells = 21;
    shop.uncheckedCells = 2;

    SiteReport blog = EmptySite("blog.example");
    blog.values[0] = ValueOf(Metric::kInclusion, "80", "80");
    // The blog's first pass has no value, which matches its passesWithSite of 2.
    blog.inclusion = SeriesOf({{0, std::nullopt}, {24, 80}, {48, 80}});
    blog.passesWithSite = 2;
    blog.checkedCells = 4;
    blog.uncheckedCells = 0;

    report.sites = {shop, blog};
    // The report totals are the sites' sums: 21 + 4 = 25 checked cells and 2 + 0 = 2 unchecked.
    report.checkedCells = 25;
    report.uncheckedCells = 2;
    return report;
}

}  // namespace tarvelo::test
