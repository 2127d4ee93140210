/*
 * Builds a large report directly, without BuildReport, and checks the size of ReportHtml's output.
 * YearOfSites fills 365 daily passes for 200 sites, each site with three metric series and five
 * keyword page series, and places gaps by modular rules. The test requires the document to stay
 * under 10,000,000 bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "report/report_html.h"
#include "report_fixture.h"

namespace tarvelo {
namespace {

// A year of daily passes over 200 sites with five keywords each, moving the way sites do:
// counts change most days, pages now and then, and a look-up fails once in a while.
ReportData YearOfSites()
{
    constexpr int kSites = 200;
    constexpr int kPasses = 365;
    ReportData report;
    for (int pass = 0; pass < kPasses; ++pass)
        report.passes.push_back({pass + 1, test::HoursIn(24.0 * pass), false});
    for (int number = 0; number < kSites; ++number) {
        SiteReport site = test::EmptySite("site" + std::to_string(number) + ".example");
        for (int pass = 0; pass < kPasses; ++pass) {
            const double hours = 24.0 * pass;
            // Site n fails on the passes where pass + n is a multiple of 37; site 0, for example,
            // fails on passes 0, 37 and 74. A failed pass becomes a gap in all three series.
            const bool failed = (pass + number) % 37 == 0;
            const auto value = [&](double v) { return failed ? std::nullopt : std::optional<double>(v); };
            const int thirdDays = pass / 3;  // backlinks step every third day
            site.inclusion.push_back({test::HoursIn(hours), value(10000.0 + number * 31 + pass * 7 + pass % 5)});
            site.backlinks.push_back({test::HoursIn(hours), value(500.0 + 2.0 * thirdDays)});
            // Weight alternates between 3 and 4 every 90 passes: passes 0 to 89 give 3, passes 90
            // to 179 give 4.
            site.weight.push_back({test::HoursIn(hours), value(3 + (pass / 90) % 2)});
        }
        for (int word = 0; word < 5; ++word) {
            KeywordReport keyword{"keyword" + std::to_string(word),
                                  test::OnPage("k", 3),
                                  test::OnPage("k", 2),
                                  ChangeDirection::kBetter,
                                  1,
                                  {}};
            for (int pass = 0; pass < kPasses; ++pass) {
                const bool failed = (pass + word) % 41 == 0;
                // Pages cycle through 1 to 11, each held for 20 passes and offset by the word
                // number. Pass 45 of word 2 gives 1 + (2 + 2) % 11 = 5.
                const double page = 1 + (pass / 20 + word) % 11;
                keyword.pages.push_back(
                    {test::HoursIn(24.0 * pass), failed ? std::nullopt : std::optional<double>(page)});
            }
            site.keywords.push_back(std::move(keyword));
        }
        // Only the first value slot is set; every other slot keeps EmptySite's unanswered value.
        site.values[0] = test::ValueOf(Metric::kInclusion, "10,000", "12,555", ChangeDirection::kBetter);
        site.passesWithSite = kPasses;
        report.sites.push_back(std::move(site));
    }
    return report;
}

TEST(ReportSizeTest, AYearOfTwoHundredSitesStaysUnderTenMegabytes)
{
    const std::string html = ReportHtml(YearOfSites());
    // The limit is ten megabytes in decimal units.
    EXPECT_LT(html.size(), 10U * 1000U * 1000U);
}

}  // namespace
}  // namespace tarvelo
