/*
 * Checks ReadReport, which reads passes from the history database at a path and builds a report
 * for a span and a list of sites. Each test records passes with test::RecordDailyPasses into a
 * database inside a temporary folder, and keeps the pass ids for PassSpan. A read returns the
 * report together with an optional problem text.
 */
#include "session/report_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "history/history_store.h"
#include "history/history_test_support.h"
#include "support/gbk.h"

namespace tarvelo {
namespace {

using test::Cell;
using test::Gbk;
using test::UtcMilliseconds;

constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kFirstDay = 1'796'947'200'000;  // 2026-12-11 00:00 UTC

// Builds an eight-cell row for one domain with the keyword seo. Only the second cell (inclusion)
// and the last (ranking) vary; the rest are fixed answers.
RowSnapshot RowOf(std::string_view domain, Cell inclusion, Cell ranking)
{
    return test::MakeRow(
        domain, "seo",
        {Cell{"完成"}, inclusion, Cell{"5"}, Cell{"2026-12-01"}, Cell{"1"}, Cell{"10"}, Cell{"203.0.113.7"}, ranking});
}

class ReportSourceTest : public testing::Test {
protected:
    std::filesystem::path Database() const { return directory_.Path() / "tarvelo.db"; }

    void Record(const std::vector<std::vector<test::PlacedRow>>& passes)
    {
        // Each inner vector is one pass, a day after the previous one, with each row at its given
        // place in the list; ids_ receives the ids in pass order.
        ids_ = test::RecordDailyPasses(Database(), kFirstDay, passes);
    }

    test::TemporaryDirectory directory_;
    std::vector<HistoryStore::PassId> ids_;
};

TEST_F(ReportSourceTest, ReadsTheSpanOfTheHistoryIntoAReport)
{
    Record(
        {{{0, RowOf("a.example", Cell{"约100"}, Cell{"seo【4】页 "})}, {1, RowOf("b.example", Cell{"约7"}, Cell{""})}},
         {{0, RowOf("a.example", Cell{"", Outcome::kFailed}, Cell{"seo【2】页 "})}},
         {{0, RowOf("c.example", Cell{"约1"}, Cell{""})},
          {1, RowOf("a.example", Cell{"约150"}, Cell{"", Outcome::kBlocked})}}});
    const auto madeAt = UtcMilliseconds(kFirstDay + 9 * kDay);

    // Every site: the latest pass's in its list order, then the one only an older pass had.
    const ReportRead whole = ReadReport(Database(), {}, TimeSpan{}, madeAt);
    ASSERT_EQ(whole.problem, std::nullopt);
    EXPECT_EQ(whole.report.madeAt, madeAt);
    ASSERT_EQ(whole.report.passes.size(), 3U);
    EXPECT_EQ(whole.report.passes[0].startedAt, UtcMilliseconds(kFirstDay));
    ASSERT_EQ(whole.report.sites.size(), 3U);
    EXPECT_EQ(whole.report.sites[0].domain, "c.example");
    EXPECT_EQ(whole.report.sites[1].domain, "a.example");
    EXPECT_EQ(whole.report.sites[2].domain, "b.example");

    // a's inclusion goes from 约100 to 约150 across a failed middle pass, which leaves the middle
    // point a gap. Its keyword went from page 4 to page 2, so best is 2.
    const SiteReport& a = whole.report.sites[1];
    EXPECT_EQ(a.passesWithSite, 3);
    const ReportValue& inclusion = a.values[static_cast<std::size_t>(Metric::kInclusion)];
    ASSERT_TRUE(inclusion.first && inclusion.latest);
    EXPECT_EQ(inclusion.first->text, Gbk("约100"));
    EXPECT_EQ(inclusion.latest->text, Gbk("约150"));
    EXPECT_EQ(inclusion.direction, ChangeDirection::kBetter);
    ASSERT_EQ(a.inclusion.size(), 3U);
    EXPECT_EQ(a.inclusion[1].value, std::nullopt);
    ASSERT_EQ(a.keywords.size(), 1U);
    EXPECT_EQ(a.keywords[0].best, 2);
    // The two unchecked cells are the failed inclusion and the blocked ranking.
    EXPECT_EQ(a.uncheckedCells, 2);

    // Two passes named either way round, one site asked for.
    const ReportRead two = ReadReport(Database(), {"b.example", "a.example"}, PassSpan{ids_[1], ids_[0]}, madeAt);
    ASSERT_EQ(two.problem, std::nullopt);
    ASSERT_EQ(two.report.passes.size(), 2U);
    ASSERT_EQ(two.report.sites.size(), 2U);
    EXPECT_EQ(two.report.sites[0].domain, "b.example");
    // b appears only in pass 0, a in both passes.
    EXPECT_EQ(two.report.sites[0].passesWithSite, 1);
    EXPECT_EQ(two.report.sites[1].passesWithSite, 2);
}

TEST_F(ReportSourceTest, APassGoneIsAProblemAndNoHistoryIsAnEmptyReport)
{
    // With no database file the read gives an empty report and no problem, and it creates no file.
    const ReportRead none = ReadReport(Database(), {"a.example"}, TimeSpan{}, {});
    EXPECT_EQ(none.problem, std::nullopt);
    EXPECT_TRUE(none.report.passes.empty());
    ASSERT_EQ(none.report.sites.size(), 1U) << "a site asked for keeps its section";
    EXPECT_FALSE(std::filesystem::exists(Database()));

    Record({{{0, RowOf("a.example", Cell{"约100"}, Cell{""})}}});
    // ids_[0] + 1 names a pass that was never recorded.
    const ReportRead gone = ReadReport(Database(), {}, PassSpan{ids_[0], ids_[0] + 1}, {});
    ASSERT_NE(gone.problem, std::nullopt);
    EXPECT_NE(gone.problem->find("所选的查询记录已不在历史中"), std::string::npos) << *gone.problem;

    // A file that is not a database is a problem, not an empty history.
    test::WriteBytes(Database(), "my own notes\n");
    EXPECT_NE(ReadReport(Database(), {}, TimeSpan{}, {}).problem, std::nullopt);
}

}  // namespace
}  // namespace tarvelo
