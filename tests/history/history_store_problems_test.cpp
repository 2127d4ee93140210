/*
 * Each test first creates a real history file. It then puts a fault in place before opening the
 * store under test: another connection holding BEGIN EXCLUSIVE, FullDisk switched on, or the
 * owner's write bit removed. HistoryStoreEndTest runs one scenario per EndCase, waits for the
 * writer to meet the fault, may remove it, and then checks Close()'s count against the rows in the
 * file. The plain tests cover a held-row memory cap, closing while the file is locked, and rows
 * handed over after Close.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "history/history_store.h"
#include "history/history_store_fixture.h"
#include "history/history_test_support.h"
#include "history/sqlite_database.h"
#include "support/bounded_wait.h"
#include "support/case_name.h"

// A locked file, a full disk, a read-only file and a full queue: what the store holds
// back, what it loses, and what it tells.

namespace tarvelo {
namespace {

using namespace std::chrono_literals;
using history_test::HistoryStoreTest;
using history_test::kCommitOnFlushOnly;
using history_test::SomePass;
using test::FinishesWithin;
using test::FullDisk;
using test::QueryNumber;
using test::UtcMilliseconds;

TEST_F(HistoryStoreTest, ALockedFileHoldsRowsBackUntilItIsFree)
{
    // Open and Flush create the file first, so the other connection can open it read-write without
    // the create flag.
    HistoryStore::Open(Database())->Flush();
    SqliteDatabase other;
    ASSERT_EQ(other.Open(Database(), SQLITE_OPEN_READWRITE, 0), SQLITE_OK);
    // BEGIN EXCLUSIVE keeps the lock on this connection until COMMIT, so every write the store
    // tries meets a locked database.
    ASSERT_EQ(other.Execute("BEGIN EXCLUSIVE"), SQLITE_OK);

    auto store = HistoryStore::Open(Database(), kCommitOnFlushOnly);
    HistoryStore::PassId pass = HistoryStore::kNoPass;
    // Recording must not wait for the lock: all 200 rows and both pass calls have to finish within
    // 20 seconds while the file stays locked.
    FinishesWithin(
        20s,
        [&] {
            pass = store->BeginPass(SomePass());
            for (int row = 0; row < 200; ++row)
                store->RecordRow(pass, test::TypicalRow("www.example.cn"), UtcMilliseconds(1'700'000'000'000 + row));
            store->EndPass(pass, UtcMilliseconds(1'700'000'100'000));
        },
        "recording while the file is locked");
    EXPECT_FALSE(store->Flush());
    const std::optional<std::string> problem = store->TakeProblem();
    ASSERT_TRUE(problem.has_value());
    EXPECT_NE(problem->find("锁定"), std::string::npos) << *problem;
    // The rows are reported as held for later, with their count of 200, not as lost.
    EXPECT_NE(problem->find("200 行结果暂未写入"), std::string::npos) << *problem;
    EXPECT_EQ(store->TakeProblem(), std::nullopt) << "told once";

    // Once the lock is released, the next Flush writes all 200 held rows and the pass's
    // rows_finished, and no further message follows.
    ASSERT_EQ(other.Execute("COMMIT"), SQLITE_OK);
    EXPECT_TRUE(store->Flush());
    EXPECT_EQ(store->Statistics().rowsRecorded, 200u);
    EXPECT_EQ(QueryNumber(Database(), "SELECT count(*) FROM site_result"), 200);
    EXPECT_EQ(QueryNumber(Database(), "SELECT rows_finished FROM pass"), 200);
    EXPECT_EQ(store->TakeProblem(), std::nullopt);
}

TEST_F(HistoryStoreTest, RowsPastTheMemoryLimitAreCountedAndTold)
{
    HistoryStore::Open(Database())->Flush();
    SqliteDatabase other;
    ASSERT_EQ(other.Open(Database(), SQLITE_OPEN_READWRITE, 0), SQLITE_OK);
    ASSERT_EQ(other.Execute("BEGIN EXCLUSIVE"), SQLITE_OK);

    // The second option caps the memory for held rows at 16 KiB. Of 300 rows recorded under the
    // lock only some fit, and the rest are counted as not recorded at once.
    auto store = HistoryStore::Open(Database(), {std::chrono::hours(1), std::size_t{16} * 1024});
    for (int row = 0; row < 300; ++row)
        store->RecordRow(HistoryStore::kNoPass, test::TypicalRow("www.example.cn"),
                         UtcMilliseconds(1'700'000'000'000 + row));
    const HistoryStoreStatistics held = store->Statistics();
    EXPECT_GT(held.rowsNotRecorded, 0u);
    EXPECT_LT(held.rowsNotRecorded, 300u);

    ASSERT_EQ(other.Execute("COMMIT"), SQLITE_OK);
    EXPECT_FALSE(store->Flush()) << "some rows are lost for good";
    const HistoryStoreStatistics after = store->Statistics();
    // Every row is either recorded or counted as lost, for example 180 and 120 making 300. The
    // table holds exactly the recorded count.
    EXPECT_EQ(after.rowsRecorded + after.rowsNotRecorded, 300u);
    EXPECT_EQ(QueryNumber(Database(), "SELECT count(*) FROM site_result"),
              static_cast<std::int64_t>(after.rowsRecorded));
    const std::optional<std::string> problem = store->TakeProblem();
    ASSERT_TRUE(problem.has_value());
    EXPECT_NE(problem->find(std::to_string(after.rowsNotRecorded) + " 行结果没有记入历史"), std::string::npos)
        << *problem;
}

TEST_F(HistoryStoreTest, ClosingWhileLockedGivesUpWithinSeconds)
{
    HistoryStore::Open(Database())->Flush();
    SqliteDatabase other;
    ASSERT_EQ(other.Open(Database(), SQLITE_OPEN_READWRITE, 0), SQLITE_OK);
    ASSERT_EQ(other.Execute("BEGIN EXCLUSIVE"), SQLITE_OK);

    auto store = HistoryStore::Open(Database());
    store->RecordRow(HistoryStore::kNoPass, test::TypicalRow("www.example.cn"), UtcMilliseconds(1'700'000'000'000));
    // Destroying the store must give up on the locked file within 20 seconds. After the lock is
    // released, the file still has no row.
    FinishesWithin(
        20s, [&] { store.reset(); }, "closing the store");
    ASSERT_EQ(other.Execute("COMMIT"), SQLITE_OK);
    EXPECT_EQ(QueryNumber(Database(), "SELECT count(*) FROM site_result"), 0);
}

// What stops the writer, and whether it passes while the caller waits.
enum class Fault { kLocked, kDiskFull, kReadOnly };

struct EndCase {
    const char* name;
    Fault fault;
    bool passesDuringTheWait;
    const char* reason;  // in the message about the rows, and HoldingReason() while held
};

class HistoryStoreEndTest : public testing::TestWithParam<EndCase> {
protected:
    std::filesystem::path Database() const { return directory_.Path() / "tarvelo.db"; }

    test::TemporaryDirectory directory_;
};

// Whatever the fault, every row handed over ends up in the file or in Close()'s count,
// never neither, and the last word on it says only what became of it.
TEST_P(HistoryStoreEndTest, EveryRowIsInTheFileOrCountedAsNotRecorded)
{
    const EndCase& testCase = GetParam();
    HistoryStore::Open(Database())->Flush();
    FullDisk fullDisk(Database());
    SqliteDatabase other;
    switch (testCase.fault) {
    case Fault::kLocked:
        ASSERT_EQ(other.Open(Database(), SQLITE_OPEN_READWRITE, 0), SQLITE_OK);
        ASSERT_EQ(other.Execute("BEGIN EXCLUSIVE"), SQLITE_OK);
        break;
    case Fault::kDiskFull:
        FullDisk::Set(true);
        break;
    case Fault::kReadOnly:
        // Only the owner's read bit is left, so the store cannot write the file.
        std::filesystem::permissions(Database(), std::filesystem::perms::owner_read);
        break;
    }
    const std::string bytesBefore = test::ReadBytes(Database());

    constexpr std::uint64_t kRows = 200;
    auto store = HistoryStore::Open(Database(), kCommitOnFlushOnly);
    const HistoryStore::PassId pass = store->BeginPass(SomePass());
    for (std::uint64_t row = 0; row < kRows; ++row)
        store->RecordRow(pass, test::TypicalRow("www.example.cn"), UtcMilliseconds(1'700'000'000'000));
    store->EndPass(pass, UtcMilliseconds(1'700'000'100'000));

    // Waits, in bounded slices, until the writer has met the fault (a lock takes the
    // database's own second of waiting to show).
    bool written = false;
    // The loop runs at most 200 slices of 100 ms, 20 seconds in all. It stops as soon as the rows
    // are written or the store reports why it is holding them.
    for (int slice = 0; slice < 200 && !written && !store->HoldingReason(); ++slice)
        written = store->WaitUntilWritten(100ms);
    if (testCase.fault == Fault::kReadOnly) {
        // Nothing to wait for: recording stopped, and the rows are counted already.
        EXPECT_TRUE(written);
        EXPECT_EQ(store->RowsHeld(), 0u);
    } else {
        // Under a lock or a full disk the store keeps all 200 rows, and HoldingReason names the
        // fault.
        EXPECT_FALSE(written);
        EXPECT_EQ(store->RowsHeld(), kRows);
        const std::optional<std::string> reason = store->HoldingReason();
        ASSERT_TRUE(reason.has_value());
        EXPECT_NE(reason->find(testCase.reason), std::string::npos) << *reason;
    }

    // Removes the fault: COMMIT ends the lock and FullDisk::Set(false) makes room. The held rows
    // must then reach the file within 20 seconds.
    if (testCase.passesDuringTheWait) {
        if (testCase.fault == Fault::kLocked) {
            ASSERT_EQ(other.Execute("COMMIT"), SQLITE_OK);
        }
        FullDisk::Set(false);
        EXPECT_TRUE(store->WaitUntilWritten(20s));
        EXPECT_EQ(store->RowsHeld(), 0u);
    }
    // Close must return within 20 seconds even while the fault lasts. It returns 0 when the fault
    // passed and 200 otherwise, and a second call gives the same count.
    std::uint64_t notRecorded = 0;
    FinishesWithin(
        20s, [&] { notRecorded = store->Close(); }, "closing the store");
    EXPECT_EQ(notRecorded, testCase.passesDuringTheWait ? 0u : kRows);
    EXPECT_EQ(store->Statistics().rowsNotRecorded, notRecorded);
    EXPECT_EQ(store->Close(), notRecorded) << "final";

    std::vector<std::string> messages;
    while (std::optional<std::string> message = store->TakeProblem())
        messages.push_back(*message);
    // With rows lost there is exactly one message. It names the fault and the lost count, for
    // example 200 for LockedThroughout, and it begins with the history label, which appears
    // nowhere else in it.
    if (notRecorded > 0) {
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find(testCase.reason), std::string::npos) << messages[0];
        EXPECT_NE(messages[0].find(std::to_string(notRecorded) + " 行结果没有记入历史。"), std::string::npos)
            << messages[0];
        // The store is closed: no retry, no later results.
        EXPECT_EQ(messages[0].find("重试"), std::string::npos) << messages[0];
        EXPECT_EQ(messages[0].find("之后"), std::string::npos) << messages[0];
        EXPECT_EQ(messages[0].rfind("历史记录：", 0), 0u) << messages[0];
        EXPECT_EQ(messages[0].find("历史记录：", 1), std::string::npos) << messages[0];
    }
    store.reset();

    // In the never-passing lock case the lock is released only after the store is gone, so the
    // count below can be read.
    if (testCase.fault == Fault::kLocked && !testCase.passesDuringTheWait) {
        ASSERT_EQ(other.Execute("COMMIT"), SQLITE_OK);
    }
    FullDisk::Set(false);
    const std::int64_t inTheFile = QueryNumber(Database(), "SELECT count(*) FROM site_result");
    // Rows in the file plus rows lost always make 200: 200 + 0 when the fault passed, 0 + 200 when
    // it stayed.
    EXPECT_EQ(static_cast<std::uint64_t>(inTheFile) + notRecorded, kRows);
    if (testCase.fault == Fault::kReadOnly) {
        EXPECT_EQ(test::ReadBytes(Database()), bytesBefore);
    }
}

const EndCase kEndCases[] = {
    {"LockedThroughout", Fault::kLocked, false, "锁定"},
    {"LockLetGo", Fault::kLocked, true, "锁定"},
    {"DiskFullThroughout", Fault::kDiskFull, false, "磁盘已满"},
    {"DiskGetsRoom", Fault::kDiskFull, true, "磁盘已满"},
    {"ReadOnly", Fault::kReadOnly, false, "只读"},
};
INSTANTIATE_TEST_SUITE_P(Faults, HistoryStoreEndTest, testing::ValuesIn(kEndCases), test::CaseName());

TEST_F(HistoryStoreTest, RowsTurnedAwayByAFullQueueAreInTheCountToo)
{
    HistoryStore::Open(Database())->Flush();
    SqliteDatabase other;
    ASSERT_EQ(other.Open(Database(), SQLITE_OPEN_READWRITE, 0), SQLITE_OK);
    ASSERT_EQ(other.Execute("BEGIN EXCLUSIVE"), SQLITE_OK);
    // Same 16 KiB cap as above. The lock keeps every row in the queue, so RowsHeld shows how many
    // fit.
    auto store = HistoryStore::Open(Database(), {std::chrono::hours(1), std::size_t{16} * 1024});
    constexpr std::uint64_t kRows = 300;
    for (std::uint64_t row = 0; row < kRows; ++row)
        store->RecordRow(HistoryStore::kNoPass, test::TypicalRow("www.example.cn"), UtcMilliseconds(1'700'000'000'000));
    const std::size_t held = store->RowsHeld();
    EXPECT_GT(held, 0u);
    EXPECT_LT(held, kRows);
    ASSERT_EQ(other.Execute("COMMIT"), SQLITE_OK);
    EXPECT_TRUE(store->WaitUntilWritten(20s));
    const std::uint64_t notRecorded = store->Close();
    // After the lock is released, exactly the held rows reach the file and Close counts the rest.
    // If 120 rows fit, Close returns 180 and the table has 120 rows.
    EXPECT_EQ(notRecorded, kRows - held);
    EXPECT_EQ(QueryNumber(Database(), "SELECT count(*) FROM site_result"), static_cast<std::int64_t>(held));
}

TEST_F(HistoryStoreTest, RowsAfterCloseAreCountedAndTheFileHasTheRest)
{
    auto store = HistoryStore::Open(Database(), kCommitOnFlushOnly);
    store->RecordRow(HistoryStore::kNoPass, test::TypicalRow("www.example.cn"), UtcMilliseconds(1'700'000'000'000));
    EXPECT_TRUE(store->WaitUntilWritten(20s));
    // Close returns 0 because the one row had already been written.
    EXPECT_EQ(store->Close(), 0u);
    // A worker that finishes after the end: it is not recorded, and that is counted.
    store->RecordRow(HistoryStore::kNoPass, test::TypicalRow("late.example.cn"), UtcMilliseconds(1'700'000'000'000));
    // RecordRow after Close only raises rowsNotRecorded; the late row never reaches the file.
    EXPECT_EQ(store->Statistics().rowsNotRecorded, 1u);
    store.reset();
    EXPECT_EQ(QueryNumber(Database(), "SELECT count(*) FROM site_result"), 1);
}

}  // namespace
}  // namespace tarvelo
