// One row's run on its own: the status it shows while it runs, the look-ups it runs,
// the end it writes, and what an abandoned run leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "query/fake_services.h"
#include "query/lookup_switches.h"
#include "query/row_run.h"
#include "support/case_name.h"
#include "support/gbk.h"
#include "text/codepage.h"

namespace tarvelo {
namespace {

using test::Gbk;

// One status before marking and what MarkRowSearching must hand back to restore.
struct MarkCase {
    const char* name;
    StatusCell before;
    StatusCell restore;  // what an abandoned run puts back
};

class MarkRowSearchingTest : public testing::TestWithParam<MarkCase> {};

TEST_P(MarkRowSearchingTest, ShowsSearchingAndKeepsWhatToPutBack)
{
    RowStore store;
    store.InsertRows(0, std::vector<SiteRow>(1));
    store.WriteStatus(store.CurrentGeneration(), 0, GetParam().before);

    // Returns the status to put back if the run is abandoned, or nothing when the generation is
    // stale.
    const std::optional<StatusCell> restore = MarkRowSearching(store, store.CurrentGeneration(), 0);
    ASSERT_TRUE(restore.has_value());
    EXPECT_EQ(*restore, GetParam().restore);
    EXPECT_EQ(store.ReadStatus(store.CurrentGeneration(), 0), StatusCellOf(RowStatus::kSearching));
    // The stored cell is GBK, so it is decoded before comparing.
    EXPECT_EQ(GbkToUtf8(store.ReadCell(0, kColumnStatus)), "正在查找");
}

// A "正在查找" already there is another worker's, which writes its own end: putting it
// back would leave the row searching for ever.
INSTANTIATE_TEST_SUITE_P(
    Statuses, MarkRowSearchingTest,
    testing::Values(MarkCase{"Empty", {}, {}},
                    MarkCase{"Done", StatusCellOf(RowStatus::kDone), StatusCellOf(RowStatus::kDone)},
                    MarkCase{"PartlyFailed", StatusCellOf(RowStatus::kPartlyFailed),
                             StatusCellOf(RowStatus::kPartlyFailed)},
                    MarkCase{"UnfitSiteWithItsReason", StatusCellOf(RowStatus::kUnfitSite, "含有“/”"),
                             StatusCellOf(RowStatus::kUnfitSite, "含有“/”")},
                    MarkCase{"AnotherWorkersSearch", StatusCellOf(RowStatus::kSearching), {}},
                    MarkCase{"AGivenTextStaysAsItWas", {RowStatus::kNone, "x"}, {RowStatus::kNone, "x"}}),
    test::CaseName());

TEST(MarkRowSearchingTest, AReloadedListIsNotMarked)
{
    RowStore store;
    store.InsertRows(0, std::vector<SiteRow>(1));
    // Captured before the reload; ClearRows and a new insert make this generation stale.
    const RowStore::Generation old = store.CurrentGeneration();
    store.ClearRows();
    store.InsertRows(0, std::vector<SiteRow>(1));
    store.WriteCell(0, kColumnStatus, Gbk("完成"));

    // A stale generation marks nothing, so the new list's "完成" stays.
    EXPECT_FALSE(MarkRowSearching(store, old, 0).has_value());
    EXPECT_EQ(GbkToUtf8(store.ReadCell(0, kColumnStatus)), "完成");
}

class RowRunTest : public testing::Test {
protected:
    // One row with keyword "kw" and status "完成". Only the site and domain count pages are served,
    // and "kw" is listed on page 1, so the rank look-up finds no page.
    void SetUp() override
    {
        SiteRow site;
        site[kColumnSite] = Gbk(kDomain);
        site[kColumnKeywordRanking] = Gbk("kw");
        site[kColumnStatus] = Gbk("完成");
        store_.InsertRows(0, {site});
        test::SiteAnswers answers;
        answers.sitePage = test::SearchPage("<div class=\"nums\">找到相关结果数约1,230个</div>");
        answers.domainPage = test::SearchPage("<span class=\"nums_text\">百度为您找到相关结果约5,670个</span>");
        services_.SetSite(kDomain, answers);
        services_.ListOn("kw", 1, "<span class=\"g\">  " + std::string(kDomain) + "/&nbsp;2024-01-01</span>");
        services_.Start();
        // Records each look-up as it starts, in order.
        hook_ = [this](int row, Lookup lookup) {
            EXPECT_EQ(row, 0);
            seen_.push_back(lookup);
        };
    }

    // Sets every switch, ticking only the listed look-ups.
    void OnlyTick(std::initializer_list<Lookup> lookups)
    {
        for (const Lookup lookup : kAllLookups)
            switches_[lookup] = std::find(lookups.begin(), lookups.end(), lookup) != lookups.end();
    }

    // The epoch is read when the run starts, so a later increment of stopEpoch_ tells the run it
    // was stopped. The status from MarkRowSearching is handed in as what to restore.
    std::optional<RowRunEnd> Run(LookupFilter filter = {})
    {
        RowRef ref{store_, store_.CurrentGeneration(), 0, &closing_};
        ref.stopEpoch = &stopEpoch_;
        ref.epoch = stopEpoch_.load();
        RowRun run(runServices_, ref, nullptr, std::move(filter));
        return run.Run(MarkRowSearching(store_, ref.generation, 0));
    }

    std::string Cell(int column) const { return GbkToUtf8(store_.ReadCell(0, column)); }

    static constexpr const char* kDomain = "row.example";
    test::FakeServices services_;
    RowStore store_;
    LookupSwitches switches_;
    SharedCookieText rankCookies_;
    LookupHook hook_;
    // Members initialise in declaration order, so this must stay after the three it is built from.
    // Tests reassign hook_ afterwards and expect the new hook to run.
    const RowRunServices runServices_{switches_, rankCookies_, hook_};
    std::atomic<bool> closing_{false};
    std::atomic<std::uint64_t> stopEpoch_{0};
    std::vector<Lookup> seen_;
};

TEST_F(RowRunTest, RunsTheTickedLookUpsInOrderThatTheFilterLets)
{
    OnlyTick({Lookup::kInclusionBacklinks, Lookup::kWeightTraffic, Lookup::kSiteIp, Lookup::kKeywordRanking});
    // Site IP is ticked but the filter refuses it, so it never starts.
    const auto end = Run([](const RowSnapshot&, Lookup lookup) { return lookup != Lookup::kSiteIp; });

    EXPECT_EQ(seen_,
              (std::vector<Lookup>{Lookup::kInclusionBacklinks, Lookup::kWeightTraffic, Lookup::kKeywordRanking}));
    ASSERT_TRUE(end.has_value());
    EXPECT_TRUE(end->written);
    EXPECT_EQ(Cell(kColumnInclusion), "约1,230");
    EXPECT_EQ(Cell(kColumnKeywordRanking), "kw【1】页 ");
    // The rank service has no page for the site: that look-up failed, the others did not.
    EXPECT_EQ(end->outcome.outcome, Outcome::kFailed);
    EXPECT_EQ(Cell(kColumnStatus), "部分失败");
    EXPECT_EQ(store_.ReadOutcome(0, kColumnStatus), end->outcome);
    // The detail opens with the failed look-up's name.
    EXPECT_EQ(end->outcome.detail.rfind("权重流量：", 0), 0u) << end->outcome.detail;
    EXPECT_EQ(end->outcome.detail.find("网站ip"), std::string::npos) << "a look-up never run is not named";
}

TEST_F(RowRunTest, NoLookUpTickedEndsDoneWithoutARequest)
{
    OnlyTick({});
    const auto end = Run();

    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->outcome, (CellOutcome{Outcome::kAnswered, "完成：每个查询都读到了页面"}));
    EXPECT_EQ(Cell(kColumnStatus), "完成");
    EXPECT_TRUE(seen_.empty());
    EXPECT_TRUE(services_.Requests().empty());
}

TEST_F(RowRunTest, ASiteThatCannotGoIntoAUrlIsNeverSent)
{
    // Written raw: the text is ASCII, so it is the same in GBK.
    store_.WriteCell(0, kColumnSite, "a.example/x");
    const auto end = Run();

    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->outcome.outcome, Outcome::kFailed);
    EXPECT_EQ(Cell(kColumnStatus).rfind("网址不合格式：", 0), 0u) << Cell(kColumnStatus);
    EXPECT_TRUE(seen_.empty());
    EXPECT_TRUE(services_.Requests().empty());
}

TEST_F(RowRunTest, ALookUpThatThrowsEndsTheRowFailedNeverDone)
{
    // Throws as the snapshot look-up starts, ending the run there.
    hook_ = [](int, Lookup lookup) {
        if (lookup == Lookup::kSnapshotDate)
            throw std::runtime_error("planted failure");
    };
    const auto end = Run();

    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->outcome.outcome, Outcome::kFailed);
    EXPECT_NE(end->outcome.detail.find("planted failure"), std::string::npos);
    EXPECT_EQ(Cell(kColumnStatus), "部分失败");
}

// Ways a run is abandoned while its second look-up is reached.
enum class Abandon { kStop, kEngineClosing, kListCleared };

// One way to abandon a run and the status text expected afterwards.
struct AbandonCase {
    const char* name;
    Abandon abandon;
    std::string status;  // what the row shows after, UTF-8
};

class RowRunAbandonTest : public RowRunTest, public testing::WithParamInterface<AbandonCase> {};

TEST_P(RowRunAbandonTest, KeepsTheCellsWrittenAndPutsTheStatusBack)
{
    // Abandons the run when the snapshot look-up, the second one, starts.
    hook_ = [this](int, Lookup lookup) {
        seen_.push_back(lookup);
        if (lookup != Lookup::kSnapshotDate)
            return;
        switch (GetParam().abandon) {
        case Abandon::kStop:
            // Moves the epoch past the one the run captured.
            stopEpoch_.fetch_add(1);
            break;
        case Abandon::kEngineClosing:
            closing_.store(true);
            break;
        case Abandon::kListCleared:
            // Removes the row, so its generation goes stale.
            store_.ClearRows();
            break;
        }
    };
    const auto end = Run();

    // An abandoned run returns no end.
    EXPECT_FALSE(end.has_value());
    EXPECT_EQ(seen_, (std::vector<Lookup>{Lookup::kInclusionBacklinks, Lookup::kSnapshotDate}))
        << "no look-up begins after the run was abandoned";
    // Cells written before the abandon are kept, and the status goes back to the "完成" that
    // MarkRowSearching saved.
    if (GetParam().abandon != Abandon::kListCleared) {
        EXPECT_EQ(Cell(kColumnInclusion), "约1,230");
        EXPECT_EQ(Cell(kColumnStatus), GetParam().status);
    } else {
        // With the list cleared, nothing is written back and the row is gone.
        EXPECT_EQ(store_.RowCount(), 0);
    }
}

// The empty status for ListCleared is never read, since that case only checks that the store is
// empty.
INSTANTIATE_TEST_SUITE_P(Ways, RowRunAbandonTest,
                         testing::Values(AbandonCase{"Stop", Abandon::kStop, "完成"},
                                         AbandonCase{"EngineClosing", Abandon::kEngineClosing, "完成"},
                                         AbandonCase{"ListCleared", Abandon::kListCleared, ""}),
                         test::CaseName());

}  // namespace
}  // namespace tarvelo
