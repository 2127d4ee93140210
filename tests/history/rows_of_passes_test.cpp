#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "history/history_store.h"
#include "history/history_test_support.h"
#include "history/recorded_passes.h"
#include "support/case_name.h"
#include "text/codepage.h"

namespace tarvelo {
namespace {

using test::Cell;

constexpr std::int64_t kFirstDay = 1'796'947'200'000;  // 2026-12-11 00:00 UTC

RowSnapshot RowWithInclusion(std::string_view domain, std::string_view inclusion)
{
    return test::MakeRow(domain, "seo",
                         {Cell{"完成"}, Cell{inclusion}, Cell{"5"}, Cell{"2026-12-01"}, Cell{"1"}, Cell{"10"},
                          Cell{"203.0.113.7"}, Cell{"seo【1】页 "}});
}

// Which passes (by their place in the fixture, 0 to 2) come back, each with its rows as
// "domain inclusion" (UTF-8) in the order given.
using PassRowsSeen = std::vector<std::pair<int, std::vector<std::string>>>;

struct RowsCase {
    const char* name;
    std::vector<int> passes;  // asked for, by their place in the fixture; -1 a pass the file never had
    std::vector<std::string> domains;
    PassRowsSeen expected;
};

void PrintTo(const RowsCase& c, std::ostream* out)
{
    *out << c.name;
}

class RowsOfPassesTest : public testing::TestWithParam<RowsCase> {
protected:
    std::filesystem::path Database() const { return directory_.Path() / "tarvelo.db"; }

    // Three passes a day apart. In the first, a.example (second in the list) is run
    // twice; the second pass adds c.example at the top; the third has a.example only.
    void Record()
    {
        ids_ = test::RecordDailyPasses(
            Database(), kFirstDay,
            {{{1, RowWithInclusion("a.example", "约10")},
              {0, RowWithInclusion("b.example", "约5")},
              {1, RowWithInclusion("a.example", "约20")}},
             {{1, RowWithInclusion("a.example", "约30")}, {0, RowWithInclusion("c.example", "约7")}},
             {{0, RowWithInclusion("a.example", "约40")}}});
    }

    test::TemporaryDirectory directory_;
    std::vector<HistoryStore::PassId> ids_;
};

TEST_P(RowsOfPassesTest, ReadsTheSitesAskedOfEachPassAskedInOneGo)
{
    const RowsCase& c = GetParam();
    Record();
    std::vector<std::int64_t> asked;
    for (const int pass : c.passes)
        asked.push_back(pass < 0 ? 999 : ids_.at(static_cast<std::size_t>(pass)));

    const PassesRowsRead read = ReadRowsOfPasses(Database(), asked, c.domains);
    ASSERT_EQ(read.problem, std::nullopt);
    PassRowsSeen seen;
    for (const auto& [id, rows] : read.rowsByPass) {
        const auto place = std::find(ids_.begin(), ids_.end(), id);
        ASSERT_NE(place, ids_.end()) << "pass " << id;
        std::vector<std::string> texts;
        for (const RowSnapshot& row : rows)
            texts.push_back(row.cells[kColumnSite] + " " + GbkToUtf8(row.cells[kColumnInclusion]));
        seen.emplace_back(static_cast<int>(place - ids_.begin()), std::move(texts));
    }
    EXPECT_EQ(seen, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Spans, RowsOfPassesTest,
    testing::Values(
        // A row run again within its pass: the last result, at the place it first had.
        RowsCase{"EverySiteInListOrder",
                 {0, 1},
                 {},
                 {{0, {"b.example 约5", "a.example 约20"}}, {1, {"c.example 约7", "a.example 约30"}}}},
        RowsCase{"OnlyTheSiteAsked",
                 {2, 0, 1},
                 {"a.example"},
                 {{0, {"a.example 约20"}}, {1, {"a.example 约30"}}, {2, {"a.example 约40"}}}},
        RowsCase{"APassWithoutTheSiteIsLeftOut", {0, 1, 2}, {"c.example", "x.example"}, {{1, {"c.example 约7"}}}},
        RowsCase{"APassNotAskedIsLeftOut", {1}, {"a.example"}, {{1, {"a.example 约30"}}}},
        RowsCase{"NoPassAsked", {}, {}, {}}, RowsCase{"APassTheFileNeverHad", {-1}, {}, {}}),
    test::CaseName());

}  // namespace
}  // namespace tarvelo
