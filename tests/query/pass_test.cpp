// A pass on its own: the hand-out over a list, a stop, a list that changes under it,
// and when a pass ends. The rows' runs are stand-ins that only record and wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "query/pass.h"
#include "support/gbk.h"
#include "text/codepage.h"

namespace tarvelo {
namespace {

using namespace std::chrono_literals;

constexpr auto kHangLimit = 10s;

class RecordingObserver : public QueryObserver {
public:
    void PassStarted(std::int64_t pass, PassKind, int threadLimit) override
    {
        Add("started " + std::to_string(pass) + " limit " + std::to_string(threadLimit));
    }
    void RowFinished(std::int64_t, int, const RowSnapshot&) override {}
    void PassEnded(std::int64_t pass) override { Add("ended " + std::to_string(pass)); }

    std::vector<std::string> Events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    void Add(std::string event)
    {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

class PassTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::vector<SiteRow> rows(5);
        for (SiteRow& row : rows)
            row[kColumnStatus] = test::Gbk("完成");
        store_.InsertRows(0, std::move(rows));
        board_.SetObserver(&observer_);
    }

    void TearDown() override
    {
        Open();
        EXPECT_TRUE(pool_.WaitUntilNoSlotHeld(std::chrono::steady_clock::now() + kHangLimit));
        pool_.Close();
    }

    void Open()
    {
        std::call_once(opened_, [this] { gate_.set_value(); });
    }

    // Waits until `count` rows have been handed to a worker.
    bool WaitForRows(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        return rowsChanged_.wait_for(lock, kHangLimit, [&] { return handed_.size() >= count; });
    }

    std::vector<int> Handed()
    {
        std::lock_guard lock(mutex_);
        return handed_;
    }

    std::future<void> RunPassElsewhere(int limit, PassKind kind)
    {
        return std::async(std::launch::async, [this, limit, kind] { RunPass(handOut_, limit, kind); });
    }

    std::string Status(int row) const { return GbkToUtf8(store_.ReadCell(row, kColumnStatus)); }

    RowStore store_;
    WorkerPool pool_;
    PassBoard board_;
    RecordingObserver observer_;
    std::promise<void> gate_;
    std::shared_future<void> opened_gate_ = gate_.get_future().share();
    std::once_flag opened_;
    std::function<void(int row)> onRow_;
    std::mutex mutex_;
    std::condition_variable rowsChanged_;
    std::vector<int> handed_;
    std::vector<int> retryRows_{0, 2, 4};
    const HandOut handOut_{store_, pool_, board_,
                           [this](int row, RowStore::Generation) {
                               return std::find(retryRows_.begin(), retryRows_.end(), row) != retryRows_.end();
                           },
                           [this](int row, RowStore::Generation, const StatusCell&, const std::shared_ptr<Pass>& pass) {
                               {
                                   std::lock_guard lock(mutex_);
                                   handed_.push_back(row);
                               }
                               rowsChanged_.notify_all();
                               if (onRow_)
                                   onRow_(row);
                               opened_gate_.wait();
                               board_.Leave(*pass);
                           }};
};

TEST_F(PassTest, AStopEndsTheHandOutAndLeavesTheRestAlone)
{
    std::future<void> pass = RunPassElsewhere(2, PassKind::kAllRows);
    ASSERT_TRUE(WaitForRows(2));
    board_.Stop();
    pool_.WakeWaiters();
    ASSERT_EQ(pass.wait_for(kHangLimit), std::future_status::ready) << "the hand-out waited past the stop";

    // Two workers took the top two rows; which of them got going first is theirs to race.
    std::vector<int> handed = Handed();
    std::sort(handed.begin(), handed.end());
    EXPECT_EQ(handed, (std::vector<int>{0, 1}));
    EXPECT_EQ(Status(0), "正在查找");
    for (int row = 2; row < 5; ++row)
        EXPECT_EQ(Status(row), "完成") << "row " << row;
    EXPECT_EQ(observer_.Events(), (std::vector<std::string>{"started 1 limit 2"})) << "its rows still run";

    Open();
    ASSERT_TRUE(pool_.WaitUntilNoSlotHeld(std::chrono::steady_clock::now() + kHangLimit));
    EXPECT_EQ(observer_.Events(), (std::vector<std::string>{"started 1 limit 2", "ended 1"}));
    EXPECT_FALSE(board_.Progress().running);
}

TEST_F(PassTest, APassBegunAfterAStopRunsAsUsual)
{
    const std::shared_ptr<Pass> before = board_.Begin(PassKind::kAllRows, 1, 0);
    board_.Stop();
    const std::shared_ptr<Pass> after = board_.Begin(PassKind::kAllRows, 1, 0);
    EXPECT_TRUE(board_.Stopped(before->epoch));
    EXPECT_FALSE(board_.Stopped(after->epoch));
    board_.Close();
    EXPECT_TRUE(board_.Stopped(after->epoch)) << "a closing engine stops every pass";
    board_.Leave(*before);
    board_.Leave(*after);
}

TEST_F(PassTest, AListReloadedUnderThePassEndsItsHandOut)
{
    Open();
    onRow_ = [this](int row) {
        if (row != 1)
            return;
        store_.ClearRows();
        store_.InsertRows(0, std::vector<SiteRow>(5));
    };
    RunPass(handOut_, 1, PassKind::kAllRows);
    ASSERT_TRUE(pool_.WaitUntilNoSlotHeld(std::chrono::steady_clock::now() + kHangLimit));

    EXPECT_EQ(Handed(), (std::vector<int>{0, 1}));
    for (int row = 0; row < 5; ++row)
        EXPECT_EQ(Status(row), "") << "the new list's row " << row << " was never handed out";
    EXPECT_EQ(observer_.Events(), (std::vector<std::string>{"started 1 limit 1", "ended 1"}));
}

TEST_F(PassTest, ARetryHandsOutOnlyTheRowsThatNeedIt)
{
    Open();
    RunPass(handOut_, 3, PassKind::kFailedRows);
    ASSERT_TRUE(pool_.WaitUntilNoSlotHeld(std::chrono::steady_clock::now() + kHangLimit));

    std::vector<int> handed = Handed();
    std::sort(handed.begin(), handed.end());
    EXPECT_EQ(handed, retryRows_);
    const PassProgress progress = board_.Progress();
    EXPECT_EQ(progress.rowsToVisit, 5);
    EXPECT_EQ(progress.visited, 5);
    EXPECT_EQ(progress.handedOut, 3);
    EXPECT_EQ(Status(1), "完成");
}

TEST_F(PassTest, ThePassEndsWhenItsLastMemberLeaves)
{
    const std::shared_ptr<Pass> pass = board_.Begin(PassKind::kSingleRow, 1, 1);
    PassBoard::Join(*pass);
    PassBoard::Join(*pass);
    board_.Leave(*pass);
    board_.Leave(*pass);
    EXPECT_TRUE(board_.Progress().running);
    EXPECT_EQ(observer_.Events().size(), 1u);
    board_.Leave(*pass);
    EXPECT_FALSE(board_.Progress().running);
    EXPECT_EQ(observer_.Events(), (std::vector<std::string>{"started 1 limit 1", "ended 1"}));

    // A pass begun while none runs counts afresh.
    board_.CountFinished(Outcome::kFailed);
    const std::shared_ptr<Pass> next = board_.Begin(PassKind::kAllRows, 4, 7);
    EXPECT_EQ(next->id, 2);
    EXPECT_EQ(board_.Progress().finished, 0);
    EXPECT_EQ(board_.Progress().rowsToVisit, 7);
    board_.Leave(*next);
}

}  // namespace
}  // namespace tarvelo
