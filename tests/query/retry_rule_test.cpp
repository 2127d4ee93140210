/*
 * Table-driven checks of LookupNeedsRun. Each case starts from a row whose cells all hold "1" with
 * an answered outcome, then changes one cell's text and outcome and states whether the given
 * look-up must run again. The cases show that a look-up reruns when one of its own cells is empty
 * or has a blocked, failed or not-run outcome. An absent outcome with text does not rerun, nor
 * does an empty ranking cell that was answered. Cells of other look-ups never count.
 */
#include "query/retry_rule.h"

#include <gtest/gtest.h>

#include "support/case_name.h"

namespace tarvelo {
namespace {

// Which look-ups of a row a retry runs again. The row's other cells are all answered.
struct LookupCase {
    const char* name;
    Lookup lookup;
    // May belong to another look-up, as in the last case, to show that only the look-up's own
    // cells are read.
    int column;  // the cell changed
    std::string text;
    Outcome outcome;
    // The expected result of LookupNeedsRun.
    bool runs;
};

// The site cell gets a domain; every column from status on is "1" and answered, so any rerun comes
// only from the changed cell.
RowSnapshot AnsweredRow()
{
    RowSnapshot row;
    row.cells[kColumnSite] = "a.example";
    for (int column = kColumnStatus; column < kColumnCount; ++column) {
        row.cells[static_cast<std::size_t>(column)] = "1";
        row.outcomes[static_cast<std::size_t>(column)].outcome = Outcome::kAnswered;
    }
    return row;
}

class LookupNeedsRunTest : public testing::TestWithParam<LookupCase> {};

TEST_P(LookupNeedsRunTest, RunsALookupThatLeftAGapOrAProblem)
{
    const LookupCase& c = GetParam();
    RowSnapshot row = AnsweredRow();
    row.cells[static_cast<std::size_t>(c.column)] = c.text;
    row.outcomes[static_cast<std::size_t>(c.column)].outcome = c.outcome;
    EXPECT_EQ(LookupNeedsRun(row, c.lookup), c.runs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LookupNeedsRunTest,
    testing::Values(
        LookupCase{"Answered", Lookup::kSnapshotDate, kColumnSnapshot, "x", Outcome::kAnswered, false},
        LookupCase{"AbsentButFilled", Lookup::kSiteIp, kColumnSiteIp, "x", Outcome::kAbsent, false},
        LookupCase{"AnsweredButEmpty", Lookup::kSnapshotDate, kColumnSnapshot, "", Outcome::kAnswered, true},
        LookupCase{"SecondCellEmpty", Lookup::kWeightTraffic, kColumnTraffic, "", Outcome::kAnswered, true},
        LookupCase{"SecondCellBlocked", Lookup::kInclusionBacklinks, kColumnBacklinks, "x", Outcome::kBlocked, true},
        LookupCase{"NeverRan", Lookup::kSiteIp, kColumnSiteIp, "x", Outcome::kNotRun, true},
        LookupCase{"Failed", Lookup::kSiteIp, kColumnSiteIp, "x", Outcome::kFailed, true},
        LookupCase{"RankingEmptyButAnswered", Lookup::kKeywordRanking, kColumnKeywordRanking, "", Outcome::kAnswered,
                   false},
        LookupCase{"RankingNeverRan", Lookup::kKeywordRanking, kColumnKeywordRanking, "seo", Outcome::kNotRun, true},
        LookupCase{"OtherLookupsCellIsNotLooked", Lookup::kSiteIp, kColumnSnapshot, "", Outcome::kFailed, false}),
    test::CaseName());

}  // namespace
}  // namespace tarvelo
