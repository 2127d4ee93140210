// What the store's writer thread does with the file across its tries: the counts an
// upgrade makes, which pass the rows of later batches land in, and when a try that met
// a lock or a full disk is made again.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "history/history_schema.h"
#include "history/history_store.h"
#include "history/history_test_support.h"
#include "history/sqlite_database.h"
#include "support/bounded_wait.h"
#include "support/case_name.h"

namespace tarvelo {
namespace {

using namespace std::chrono_literals;
using test::QueryNumber;
using test::UtcMilliseconds;

// Long enough that only Flush() commits, so a test decides when batches are written.
constexpr HistoryStoreOptions kCommitOnFlushOnly{std::chrono::hours(1)};

PassInfo PassStartedAt(std::int64_t startedAtMs)
{
    return {UtcMilliseconds(startedAtMs), 10, {Lookup::kInclusionBacklinks}};
}

class HistoryWriterTest : public testing::Test {
protected:
    std::filesystem::path Database() const { return directory_.Path() / "tarvelo.db"; }

    // Each row's domain with the start of its pass (0 for a row of no pass), in the
    // order the rows were written.
    std::vector<std::pair<std::string, std::int64_t>> RowsWithTheirPass() const
    {
        SqliteDatabase connection;
        EXPECT_EQ(connection.Open(Database(), SQLITE_OPEN_READONLY, 1000), SQLITE_OK);
        SqliteStatement query;
        EXPECT_EQ(connection.Prepare("SELECT r.domain, ifnull(p.started_at_ms, 0) FROM site_result r "
                                     "LEFT JOIN pass p ON r.pass_id = p.id ORDER BY r.id",
                                     query),
                  SQLITE_OK);
        std::vector<std::pair<std::string, std::int64_t>> rows;
        while (query.Step() == SQLITE_ROW)
            rows.emplace_back(query.Text(0), query.Int64(1));
        return rows;
    }

    test::TemporaryDirectory directory_;
};

// A row of the first layout: its status cell and the outcome word that went with it;
// every look-up's cell empty and not run.
std::string Version1Row(int id, const char* pass, const char* domain, const char* status, const char* outcome)
{
    std::string row = "(" + std::to_string(id) + ", " + pass + ", " + std::to_string(1'600'000'000'000 + id) + ", '"
                      + domain + "', 'seo', '" + status + "', '" + outcome + "', ''";
    for (int cell = 0; cell < 6; ++cell)
        row += ", '', 'not_run', ''";
    return row + ", 'seo', 'not_run', '')";
}

// Every count of a pass differs from the others, so a count written into another's
// column shows.
TEST_F(HistoryWriterTest, AFirstLayoutUpgradeCountsEachEndInItsOwnColumn)
{
    {
        SqliteDatabase old;
        ASSERT_EQ(old.Open(Database(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, 1000), SQLITE_OK);
        std::string sql = R"sql(
            CREATE TABLE pass (
                id INTEGER PRIMARY KEY,
                started_at_ms INTEGER NOT NULL,
                ended_at_ms INTEGER,
                thread_limit INTEGER NOT NULL,
                lookups TEXT NOT NULL
            );
)sql" + std::string(test::kShippedRowsTable)
                          + R"sql(
            INSERT INTO pass VALUES (7, 1600000000000, 1600000060000, 20, '收录反链');
            INSERT INTO pass VALUES (9, 1600000000500, 1600000070000, 5, '快照');
            INSERT INTO pass VALUES (11, 1600000000900, NULL, 5, '快照');
            INSERT INTO site_result VALUES )sql";
        const std::vector<std::string> rows = {
            Version1Row(1, "7", "a.example.cn", "完成", "answered"),
            Version1Row(2, "7", "b.example.cn", "被拦截", "blocked"),
            Version1Row(3, "7", "c.example.cn", "完成", "answered"),
            Version1Row(4, "9", "d.example.cn", "部分失败", "failed"),
            Version1Row(5, "7", "e.example.cn", "部分失败", "failed"),
            Version1Row(6, "7", "f.example.cn", "被拦截", "blocked"),
            Version1Row(7, "NULL", "g.example.cn", "完成", "answered"),
            Version1Row(8, "7", "h.example.cn", "完成", "answered"),
            Version1Row(9, "9", "i.example.cn", "部分失败", "failed"),
        };
        for (std::size_t row = 0; row < rows.size(); ++row)
            sql += (row == 0 ? "" : ",\n") + rows[row];
        sql += ";\nPRAGMA user_version = 1;";
        ASSERT_EQ(old.Execute(sql.c_str()), SQLITE_OK) << old.ErrorMessage();
    }
    {
        auto store = HistoryStore::Open(Database(), kCommitOnFlushOnly);
        ASSERT_TRUE(store->Flush());
        EXPECT_EQ(store->TakeProblem(), std::nullopt);
    }
    ASSERT_EQ(QueryNumber(Database(), "PRAGMA user_version"), kHistorySchemaVersion);

    struct Counts {
        const char* pass;
        std::int64_t finished, complete, blocked, failed;
    };
    for (const Counts& expected : {Counts{"7", 6, 3, 2, 1}, Counts{"9", 2, 0, 0, 2}, Counts{"11", 0, 0, 0, 0}}) {
        SCOPED_TRACE(expected.pass);
        const std::string where = std::string(" FROM pass WHERE id = ") + expected.pass;
        EXPECT_EQ(QueryNumber(Database(), ("SELECT rows_finished" + where).c_str()), expected.finished);
        EXPECT_EQ(QueryNumber(Database(), ("SELECT rows_complete" + where).c_str()), expected.complete);
        EXPECT_EQ(QueryNumber(Database(), ("SELECT rows_blocked" + where).c_str()), expected.blocked);
        EXPECT_EQ(QueryNumber(Database(), ("SELECT rows_failed" + where).c_str()), expected.failed);
    }
}

// The writer commits what came in since its last try as one batch, so a pass's start,
// its rows and its end may each come in another batch, interleaved with another pass's
// and with rows of no pass. Every row still lands in its own pass.
TEST_F(HistoryWriterTest, RowsOfAPassWrittenInSeveralBatchesStayWithIt)
{
    constexpr std::int64_t kFirst = 1'700'000'000'000;
    constexpr std::int64_t kSecond = 1'700'000'500'000;
    constexpr std::int64_t kContinued = kFirst;
    const auto at = [](std::int64_t ms) { return UtcMilliseconds(ms); };
    {
        auto store = HistoryStore::Open(Database(), kCommitOnFlushOnly);
        const HistoryStore::PassId first = store->BeginPass(PassStartedAt(kFirst));
        store->RecordRow(first, test::TypicalRow("a1.example.cn"), at(kFirst + 1));
        ASSERT_TRUE(store->Flush());
        // A batch that opens with a row of the first pass and begins the second.
        store->RecordRow(first, test::TypicalRow("a2.example.cn"), at(kFirst + 2));
        const HistoryStore::PassId second = store->BeginPass(PassStartedAt(kSecond));
        store->RecordRow(second, test::TypicalRow("b1.example.cn"), at(kSecond + 1));
        store->RecordRow(first, test::TypicalRow("a3.example.cn"), at(kFirst + 3));
        ASSERT_TRUE(store->Flush());
        // A batch that opens with a row of the second pass and one of no pass.
        store->RecordRow(second, test::TypicalRow("b2.example.cn"), at(kSecond + 2));
        store->RecordRow(HistoryStore::kNoPass, test::TypicalRow("n1.example.cn"), at(kSecond + 3));
        store->RecordRow(first, test::TypicalRow("a4.example.cn"), at(kFirst + 4));
        store->EndPass(first, at(kFirst + 10));
        ASSERT_TRUE(store->Flush());
        store->EndPass(second, at(kSecond + 10));
        ASSERT_TRUE(store->Flush());
    }
    {
        // Another run carries on the first pass: its rows come a batch after that.
        auto store = HistoryStore::Open(Database(), kCommitOnFlushOnly);
        const std::int64_t recorded =
            QueryNumber(Database(), "SELECT id FROM pass WHERE started_at_ms = 1700000000000");
        const std::vector<RowSnapshot> finished(4, test::TypicalRow("a.example.cn"));
        const HistoryStore::PassId continued = store->ContinuePass(recorded, finished);
        ASSERT_TRUE(store->Flush());
        store->RecordRow(HistoryStore::kNoPass, test::TypicalRow("n2.example.cn"), at(kContinued + 5));
        store->RecordRow(continued, test::TypicalRow("a5.example.cn"), at(kContinued + 6));
        store->EndPass(continued, at(kContinued + 20));
        ASSERT_TRUE(store->Flush());
    }

    const std::vector<std::pair<std::string, std::int64_t>> expected = {
        {"a1.example.cn", kFirst}, {"a2.example.cn", kFirst},  {"b1.example.cn", kSecond},
        {"a3.example.cn", kFirst}, {"b2.example.cn", kSecond}, {"n1.example.cn", 0},
        {"a4.example.cn", kFirst}, {"n2.example.cn", 0},       {"a5.example.cn", kContinued},
    };
    EXPECT_EQ(RowsWithTheirPass(), expected);
    EXPECT_EQ(QueryNumber(Database(), "SELECT count(*) FROM pass"), 2);
    EXPECT_EQ(QueryNumber(Database(), "SELECT rows_finished FROM pass WHERE started_at_ms = 1700000500000"), 2);
    EXPECT_EQ(QueryNumber(Database(), "SELECT rows_finished FROM pass WHERE started_at_ms = 1700000000000"), 5);
}

// What keeps the writer's first try from the file; it passes while the store waits.
enum class Hold { kLocked, kDiskFull };

struct RetryCase {
    const char* name;
    Hold hold;
};

class HistoryRetryTest : public testing::TestWithParam<RetryCase> {
protected:
    std::filesystem::path Database() const { return directory_.Path() / "tarvelo.db"; }

    test::TemporaryDirectory directory_;
};

// The writer tries again about a second after a lock or a full disk held its rows back,
// on its own: nobody flushes or waits for the rows. A try much later than that, or none,
// leaves the rows held past the bound.
TEST_P(HistoryRetryTest, TheWriterTriesAgainAboutASecondLater)
{
    HistoryStore::Open(Database())->Flush();
    test::FullDisk fullDisk(Database());
    SqliteDatabase other;
    if (GetParam().hold == Hold::kLocked) {
        ASSERT_EQ(other.Open(Database(), SQLITE_OPEN_READWRITE, 0), SQLITE_OK);
        ASSERT_EQ(other.Execute("BEGIN EXCLUSIVE"), SQLITE_OK);
    } else {
        test::FullDisk::Set(true);
    }

    auto store = HistoryStore::Open(Database(), {std::chrono::milliseconds(20)});
    // Enough rows to need pages the full disk does not give.
    constexpr std::size_t kRows = 200;
    for (std::size_t row = 0; row < kRows; ++row)
        store->RecordRow(HistoryStore::kNoPass, test::TypicalRow("www.example.cn"), UtcMilliseconds(1'700'000'000'000));
    ASSERT_TRUE(test::BecomesTrueWithin(20s, [&] { return store->HoldingReason().has_value(); }))
        << "the writer never met what holds the file";
    ASSERT_EQ(store->RowsHeld(), kRows);

    if (GetParam().hold == Hold::kLocked) {
        ASSERT_EQ(other.Execute("COMMIT"), SQLITE_OK);
    }
    test::FullDisk::Set(false);
    // Well above the second the writer waits, far below what a wrong pause would take.
    EXPECT_TRUE(test::BecomesTrueWithin(6s, [&] { return store->RowsHeld() == 0; }))
        << "the writer did not try again within 6 s";
    EXPECT_EQ(store->Statistics().rowsRecorded, kRows);
    EXPECT_EQ(store->HoldingReason(), std::nullopt);
    test::FinishesWithin(
        20s, [&] { store.reset(); }, "closing the store");
    EXPECT_EQ(QueryNumber(Database(), "SELECT count(*) FROM site_result"), static_cast<std::int64_t>(kRows));
}

const RetryCase kRetryCases[] = {
    {"Locked", Hold::kLocked},
    {"DiskFull", Hold::kDiskFull},
};
INSTANTIATE_TEST_SUITE_P(Holds, HistoryRetryTest, testing::ValuesIn(kRetryCases), test::CaseName());

}  // namespace
}  // namespace tarvelo
