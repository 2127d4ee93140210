// What the session leaves in the history: a stopped run as a pass that can be carried
// on, and the history's lines, of which the ones about held rows wait for the end.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "history/history_store.h"
#include "history/last_pass.h"
#include "history/pass_continuation.h"
#include "history/sqlite_database.h"
#include "session/session_test_fixture.h"

namespace tarvelo {
namespace {

using namespace std::chrono_literals;
using namespace session_test;

// Waits for everything handed to the history and closes it; the rows it never recorded.
std::uint64_t Finish(QuerySession& session)
{
    return session.FinishHistory(kHangLimit, 50ms, [](const HeldRows&) { return true; });
}

TEST_F(QuerySessionTest, AStoppedRunIsKeptCutShortAndCarriedOnAsTheSamePass)
{
    LoadRows(4);
    MakeSession(true);
    HoldRowsFrom(2);
    session_->Start(RunKind::kQueryAll, 1);
    PumpWhile([this] { return observer_.rows.size() < 2; });
    ASSERT_EQ(observer_.rows.size(), 2u);
    session_->Stop();
    gate_.Open();
    ASSERT_TRUE(PumpUntilOver());
    ASSERT_EQ(Finish(*session_), 0u);

    const LastPassRead stopped = ReadLastPass(Database(), PassListFile(ListFile()));
    ASSERT_TRUE(stopped.pass.has_value()) << stopped.problem.value_or("");
    EXPECT_TRUE(stopped.pass->cutShort);
    EXPECT_EQ(stopped.pass->rows.size(), 2u);

    // The window started again, or tarvelo-batch --resume: a new session over the list.
    store_.ClearRows();
    LoadRows(4);
    observer_ = Recorder();
    MakeSession(true);
    const Continuation plan = session_->PlanCarryOn();
    ASSERT_EQ(plan.verdict, Continuation::Verdict::kContinue) << plan.problem;
    ASSERT_TRUE(session_->CarryOn(plan));
    EXPECT_EQ(session_->Lookups()[static_cast<std::size_t>(Lookup::kSiteIp)], true)
        << "the rest is asked with the look-ups the pass had ticked";
    session_->SetLookups({});
    session_->Start(RunKind::kCarryOn, 2, plan.FinishedRows());
    ASSERT_TRUE(PumpUntilOver());
    EXPECT_EQ(RowsTold(), (std::set<int>{2, 3})) << "only the rows the pass had not finished";
    ASSERT_EQ(Finish(*session_), 0u);

    const LastPassRead carried = ReadLastPass(Database(), PassListFile(ListFile()));
    ASSERT_TRUE(carried.pass.has_value());
    EXPECT_EQ(carried.pass->id, stopped.pass->id) << "the same pass, not a new one";
    EXPECT_FALSE(carried.pass->cutShort);
}

TEST_F(QuerySessionTest, ACarryOnOverAChangedListChangesNothing)
{
    LoadRows(3);
    MakeSession(true);
    HoldRowsFrom(1);
    session_->Start(RunKind::kQueryAll, 1);
    PumpWhile([this] { return observer_.rows.empty(); });
    session_->Stop();
    gate_.Open();
    ASSERT_TRUE(PumpUntilOver());
    ASSERT_EQ(Finish(*session_), 0u);

    store_.ClearRows();
    LoadRows(3);
    MakeSession(true);
    const Continuation plan = session_->PlanCarryOn();
    ASSERT_EQ(plan.verdict, Continuation::Verdict::kContinue);
    store_.WriteCell(0, kColumnSite, "other.example");
    EXPECT_FALSE(session_->CarryOn(plan));
    EXPECT_EQ(session_->Lookups(), (std::array<bool, kLookupCount>{})) << "the look-ups stay as they were";
}

// Another program holds the history's write lock for the whole run.
class LockedHistoryTest : public QuerySessionTest {
protected:
    void SetUp() override
    {
        QuerySessionTest::SetUp();
        LoadRows(1);
        MakeSession(true);
        session_->Start(RunKind::kQueryAll, 1);
        ASSERT_TRUE(PumpUntilOver());
        ASSERT_EQ(Finish(*session_), 0u);
        // The first session's comparison reads the file on a thread of its own after the
        // pass; gone with the session, it can no longer hold a read lock or be rebuilding
        // the WAL index (SQLITE_BUSY_RECOVERY) when the lock is taken. The busy timeout
        // waits out any other transient lock rather than failing on it.
        session_.reset();
        ASSERT_EQ(other_.Open(Database(), SQLITE_OPEN_READWRITE, kOtherBusyTimeoutMs), SQLITE_OK);
        ASSERT_EQ(other_.Execute("BEGIN EXCLUSIVE"), SQLITE_OK);
        observer_ = Recorder();
        MakeSession(true);
    }
    void TearDown() override
    {
        static_cast<void>(other_.Execute("COMMIT"));
        QuerySessionTest::TearDown();
    }

    // Runs the list and waits until the history knows why it holds the row.
    void RunUntilHeld()
    {
        session_->Start(RunKind::kQueryAll, 1);
        ASSERT_TRUE(PumpUntilOver());
        const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
        while (!session_->Held().reason && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(session_->Held().reason.has_value());
        ASSERT_EQ(session_->Held().rows, 1u);
    }

    static constexpr int kOtherBusyTimeoutMs = 10000;
    SqliteDatabase other_;
};

TEST_F(LockedHistoryTest, HeldRowsAreToldAtTheEndNotDuringTheRun)
{
    RunUntilHeld();
    session_->TellHistory(HistoryLines::kDuringTheRun);
    EXPECT_FALSE(observer_.SaidSomething("锁定")) << "a held row is the end's business";

    std::vector<HeldRows> told;
    const std::uint64_t lost = session_->FinishHistory(300ms, 20ms, [&](const HeldRows& held) {
        told.push_back(held);
        return true;
    });
    EXPECT_EQ(lost, 1u);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.front().rows, 1u);
    EXPECT_TRUE(told.front().reason.has_value());
    EXPECT_TRUE(observer_.SaidSomething("锁定")) << "what became of the row is told at the end";
}

TEST_F(LockedHistoryTest, TheFaceEndsTheWaitForHeldRows)
{
    RunUntilHeld();
    int asked = 0;
    const std::uint64_t lost = session_->FinishHistory(kHangLimit, 20ms, [&](const HeldRows&) {
        ++asked;
        return false;
    });
    EXPECT_EQ(asked, 1) << "the wait ends at the face's word, not at the patience";
    EXPECT_EQ(lost, 1u);
}

TEST_F(LockedHistoryTest, ALockLetGoDuringTheWaitLosesNothing)
{
    RunUntilHeld();
    bool released = false;
    const std::uint64_t lost = session_->FinishHistory(kHangLimit, 20ms, [&](const HeldRows&) {
        if (!released)
            released = other_.Execute("COMMIT") == SQLITE_OK;
        return true;
    });
    EXPECT_TRUE(released);
    EXPECT_EQ(lost, 0u);
}

}  // namespace
}  // namespace tarvelo
