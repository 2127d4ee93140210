/*
 * Tests HistoryRecorder, which turns the run's pass events (start, each finished row, end, and a
 * stop) into pass and site_result rows in a HistoryStore. A stepping clock gives each call a
 * distinct, increasing time, so the recorded times show the order of the calls. ReadPasses joins
 * every pass with the results that name it so one query can check the counts, lookups and times.
 * One test records rows from eight threads while a single-row pass starts and ends among them. The
 * other stops running passes, then checks that they stay open yet keep their late rows, and that
 * rows or ends for an unknown pass are handled.
 */
#include "history/history_recorder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "history/history_reader.h"
#include "history/history_test_support.h"
#include "history/sqlite_database.h"
#include "support/bounded_wait.h"
#include "support/gbk.h"

namespace tarvelo {
namespace {

using test::Gbk;
using test::UtcMilliseconds;

// Start of the clock; the first pass start is expected to read exactly this value.
constexpr std::int64_t kClockStartMs = 1'700'000'000'000;

// Every reading is one millisecond after the one before, so the order of the recorded
// times is the order of the calls.
class SteppingClock {
public:
    // ticks_ is atomic because worker threads read the clock at the same time; each reading still
    // gets its own millisecond.
    std::chrono::system_clock::time_point operator()() { return UtcMilliseconds(kClockStartMs + ticks_++); }

private:
    std::atomic<std::int64_t> ticks_{0};
};

struct PassRow {
    std::int64_t id = 0;
    std::int64_t startedAtMs = 0;
    std::optional<std::int64_t> endedAtMs;
    std::int64_t threadLimit = 0;
    std::string lookups;
    std::int64_t rowsFinished = 0;
    std::int64_t results = 0;  // site_result rows that name the pass
    std::int64_t firstFinishedMs = 0;
    std::int64_t lastFinishedMs = 0;
};

// Lists every pass in id order with counts and the first and last finish time of the results that
// name it; the LEFT JOIN keeps passes that have no results.
std::vector<PassRow> ReadPasses(const std::filesystem::path& database)
{
    SqliteDatabase connection;
    EXPECT_EQ(connection.Open(database, SQLITE_OPEN_READONLY, 1000), SQLITE_OK);
    SqliteStatement query;
    EXPECT_EQ(connection.Prepare("SELECT p.id, p.started_at_ms, p.ended_at_ms, p.thread_limit, p.lookups, "
                                 "p.rows_finished, count(r.id), min(r.finished_at_ms), max(r.finished_at_ms) "
                                 "FROM pass p LEFT JOIN site_result r ON r.pass_id = p.id "
                                 "GROUP BY p.id ORDER BY p.id",
                                 query),
              SQLITE_OK);
    std::vector<PassRow> passes;
    while (query.Step() == SQLITE_ROW) {
        PassRow pass;
        pass.id = query.Int64(0);
        pass.startedAtMs = query.Int64(1);
        if (!query.IsNull(2))
            pass.endedAtMs = query.Int64(2);
        pass.threadLimit = query.Int64(3);
        pass.lookups = query.Text(4);
        pass.rowsFinished = query.Int64(5);
        pass.results = query.Int64(6);
        pass.firstFinishedMs = query.Int64(7);
        pass.lastFinishedMs = query.Int64(8);
        passes.push_back(pass);
    }
    return passes;
}

// value starts at -1, so a query that fails shows up as a wrong count rather than a zero.
std::int64_t CountRows(const std::filesystem::path& database, const char* sql)
{
    SqliteDatabase connection;
    EXPECT_EQ(connection.Open(database, SQLITE_OPEN_READONLY, 1000), SQLITE_OK);
    std::int64_t value = -1;
    EXPECT_EQ(connection.QueryInt64(sql, value), SQLITE_OK) << sql;
    return value;
}

// A name for each worker and row, e.g. worker 3, row 12 gives w3-r12.example.cn, so each row can
// be found alone.
std::string Domain(int worker, int row)
{
    return "w" + std::to_string(worker) + "-r" + std::to_string(row) + ".example.cn";
}

class HistoryRecorderTest : public testing::Test {
protected:
    std::filesystem::path Database() const { return directory_.Path() / "tarvelo.db"; }

    test::TemporaryDirectory directory_;
    LookupSwitches switches_;
    SteppingClock clock_;
};

TEST_F(HistoryRecorderTest, EachRunIsAPassHoldingTheRowsItsWorkersFinished)
{
    constexpr int kWorkers = 8;
    constexpr int kRowsPerWorker = 40;
    auto store = HistoryStore::Open(Database());
    // The recorder reads the switches and the clock by reference, so changes to switches_ below
    // are visible to it.
    HistoryRecorder recorder(*store, switches_, std::ref(clock_));

    switches_[Lookup::kSnapshotDate] = false;
    switches_[Lookup::kSiteIp] = false;
    // Pass 7 runs all rows with 40 threads; its lookups are taken from the switches at this call.
    recorder.PassStarted(7, PassKind::kAllRows, 40);
    // What the boxes say later does not change what the pass was started with.
    switches_[Lookup::kSnapshotDate] = true;
    switches_[Lookup::kKeywordRanking] = false;

    // Workers of the pass finish at once on their own threads, while a single-row
    // re-run starts, finishes and ends among them.
    std::vector<std::thread> workers;
    workers.reserve(kWorkers);
    for (int worker = 0; worker < kWorkers; ++worker) {
        workers.emplace_back([&, worker] {
            for (int row = 0; row < kRowsPerWorker; ++row)
                recorder.RowFinished(7, 0, test::TypicalRow(Domain(worker, row)));
        });
    }
    // Starts after the switches changed, so the re-run records snapshot on and keyword ranking
    // off.
    recorder.PassStarted(8, PassKind::kSingleRow, 1);
    recorder.RowFinished(8, 0, test::TypicalRow("rerun.example.cn"));
    recorder.PassEnded(8);
    // Waits at most 20 seconds for the workers, so a hang fails the test instead of blocking it.
    test::JoinWithin(workers, std::chrono::seconds(20), "the workers recording rows");
    recorder.PassEnded(7);
    ASSERT_TRUE(store->Flush());
    EXPECT_EQ(store->TakeProblem(), std::nullopt);

    const std::vector<PassRow> passes = ReadPasses(Database());
    ASSERT_EQ(passes.size(), 2u);
    const PassRow& all = passes[0];
    EXPECT_EQ(all.threadLimit, 40);
    EXPECT_EQ(all.lookups, "收录反链,权重流量,关键字排名");
    EXPECT_EQ(all.startedAtMs, kClockStartMs);
    EXPECT_EQ(all.rowsFinished, kWorkers * kRowsPerWorker);
    EXPECT_EQ(all.results, kWorkers * kRowsPerWorker);
    ASSERT_TRUE(all.endedAtMs.has_value());
    // With the stepping clock, the start precedes every finish and the end follows every finish.
    EXPECT_LT(all.startedAtMs, all.firstFinishedMs);
    EXPECT_LT(all.lastFinishedMs, *all.endedAtMs);

    const PassRow& rerun = passes[1];
    EXPECT_EQ(rerun.threadLimit, 1);
    EXPECT_EQ(rerun.lookups, "收录反链,快照,权重流量");
    EXPECT_EQ(rerun.results, 1);
    EXPECT_TRUE(rerun.endedAtMs.has_value());

    // Every row came through once, under its own pass.
    for (int worker = 0; worker < kWorkers; ++worker) {
        for (int row = 0; row < kRowsPerWorker; ++row) {
            const SiteHistory history = ReadSiteHistory(Database(), Gbk(Domain(worker, row)));
            ASSERT_EQ(history.results.size(), 1u) << Domain(worker, row);
            EXPECT_EQ(history.results[0].passId, all.id);
            EXPECT_EQ(history.results[0].row.cells, test::TypicalRow(Domain(worker, row)).cells);
        }
    }
    const SiteHistory rerunHistory = ReadSiteHistory(Database(), Gbk("rerun.example.cn"));
    ASSERT_EQ(rerunHistory.results.size(), 1u);
    EXPECT_EQ(rerunHistory.results[0].passId, rerun.id);
}

TEST_F(HistoryRecorderTest, PassesRunningWhenStoppedStayWithoutAnEndAndKeepTheirRows)
{
    auto store = HistoryStore::Open(Database());
    HistoryRecorder recorder(*store, switches_, std::ref(clock_));

    recorder.PassStarted(1, PassKind::kAllRows, 5);
    recorder.PassStarted(2, PassKind::kFailedRows, 5);
    recorder.RowFinished(1, 0, test::TypicalRow("first.example.cn"));
    recorder.RowFinished(2, 0, test::TypicalRow("second.example.cn"));
    // Passes 1 and 2 are running at the stop, so neither gets an end time even when PassEnded
    // arrives later.
    recorder.MarkRunningPassesCutShort();
    // Rows still ending after the stop belong to their pass; a pass started after it
    // runs as usual.
    recorder.RowFinished(1, 0, test::TypicalRow("late.example.cn"));
    recorder.PassStarted(3, PassKind::kAllRows, 5);
    recorder.RowFinished(3, 0, test::TypicalRow("third.example.cn"));
    recorder.PassEnded(2);
    recorder.PassEnded(1);
    recorder.PassEnded(3);
    // Calls for a pass the recorder never saw start: the row is kept without a pass,
    // the end is ignored.
    recorder.RowFinished(99, 0, test::TypicalRow("stray.example.cn"));
    recorder.PassEnded(99);
    // A second end for pass 1 changes nothing either.
    recorder.PassEnded(1);
    ASSERT_TRUE(store->Flush());

    const std::vector<PassRow> passes = ReadPasses(Database());
    ASSERT_EQ(passes.size(), 3u);
    EXPECT_FALSE(passes[0].endedAtMs.has_value());
    EXPECT_EQ(passes[0].results, 2);
    EXPECT_FALSE(passes[1].endedAtMs.has_value());
    EXPECT_EQ(passes[1].results, 1);
    EXPECT_TRUE(passes[2].endedAtMs.has_value());
    // Pass 3 started after the stop, so it ends normally and counts its one row.
    EXPECT_EQ(passes[2].rowsFinished, 1);
    EXPECT_EQ(CountRows(Database(), "SELECT count(*) FROM site_result WHERE pass_id IS NULL"), 1);
    // first, late, second, third and stray: five rows, of which only stray has no pass.
    EXPECT_EQ(CountRows(Database(), "SELECT count(*) FROM site_result"), 5);

    const RowSnapshot expected = test::TypicalRow("late.example.cn");
    const SiteHistory late = ReadSiteHistory(Database(), Gbk("late.example.cn"));
    ASSERT_EQ(late.results.size(), 1u);
    EXPECT_EQ(late.results[0].passId, passes[0].id);
    EXPECT_EQ(late.results[0].row.cells, expected.cells);
    EXPECT_EQ(late.results[0].row.keywords, expected.keywords);
}

}  // namespace
}  // namespace tarvelo
