/*
 * Checks that only one run at a time carries on a cut-short pass. ClaimPass marks the pass row
 * with the claimant's pid and time. It refuses while a carrier that the given check calls alive
 * holds the mark, and takes the mark over once that check says the carrier is gone. ReleasePass
 * clears the mark only for its holder, and a pass that ended or was followed by a newer one is
 * reported kGone. CarrierIsAlive is checked against this process, a reaped child and pids that
 * name no single process.
 */
#include "history/pass_claim.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "history/history_store.h"
#include "history/history_test_support.h"
#include "history/sqlite_database.h"

namespace tarvelo {
namespace {

using test::UtcMilliseconds;

constexpr HistoryStoreOptions kCommitOnFlushOnly{std::chrono::hours(1)};
const std::string kList = "/srv/lists/a.txt";
// A fixed time, so the carried_at_ms a claim writes can be compared exactly.
const auto kNow = UtcMilliseconds(1'800'000'000'000);
// Pids for two runs; the carrier checks are passed in, so these need not name real processes.
constexpr std::int64_t kFirst = 4100;
constexpr std::int64_t kSecond = 4200;

PassInfo PassOver(std::int64_t startedAtMs)
{
    PassInfo pass{UtcMilliseconds(startedAtMs), 5, {Lookup::kSiteIp}};
    pass.listFile = kList;
    pass.listKey = "3:00c0ffee";
    return pass;
}

std::int64_t Number(const std::filesystem::path& database, const std::string& sql)
{
    SqliteDatabase connection;
    EXPECT_EQ(connection.Open(database, SQLITE_OPEN_READONLY, 1000), SQLITE_OK);
    std::int64_t value = -1;
    EXPECT_EQ(connection.QueryInt64(sql.c_str(), value), SQLITE_OK) << sql;
    return value;
}

// Carrier checks given to ClaimPass: the first says every carrier still runs, the second that none
// does, so the claims below do not depend on real processes.
const CarrierCheck kAlive = [](std::int64_t, std::int64_t) { return true; };
const CarrierCheck kGoneAway = [](std::int64_t, std::int64_t) { return false; };

class PassClaimTest : public testing::Test {
protected:
    // A pass over the list cut short after one row; `ended` ends it instead, and `newer`
    // begins another over the same list after it.
    std::int64_t Record(bool ended = false, bool newer = false)
    {
        auto store = HistoryStore::Open(Database(), kCommitOnFlushOnly);
        const HistoryStore::PassId pass = store->BeginPass(PassOver(1'700'000'000'000));
        store->RecordRow(pass, 0, test::TypicalRow("a.example.cn"), UtcMilliseconds(1'700'000'001'000));
        if (ended)
            store->EndPass(pass, UtcMilliseconds(1'700'000'002'000));
        if (newer)
            store->BeginPass(PassOver(1'700'000'003'000));
        EXPECT_TRUE(store->Flush());
        // min(id) is the first pass; with `newer` it is the one a later pass followed.
        return Number(Database(), "SELECT min(id) FROM pass");
    }
    std::filesystem::path Database() const { return directory_.Path() / "tarvelo.db"; }

    test::TemporaryDirectory directory_;
};

TEST_F(PassClaimTest, OneRunTakesAPassAndAnotherOnlyWhenTheFirstIsGone)
{
    const std::int64_t pass = Record();
    // The first claim of an unmarked pass writes the claimant's pid and kNow into its row.
    const PassClaim first = ClaimPass(Database(), pass, kFirst, kNow, kAlive);
    ASSERT_EQ(first.result, PassClaim::Result::kTaken) << first.problem;
    EXPECT_EQ(Number(Database(), "SELECT carried_by_pid FROM pass"), kFirst);
    EXPECT_EQ(Number(Database(), "SELECT carried_at_ms FROM pass"), 1'800'000'000'000);

    struct Case {
        const char* name;
        std::int64_t pid;
        const CarrierCheck& alive;
        PassClaim::Result result;
        std::int64_t carrier;  // after the claim
    };
    // The cases run in order on one pass, each starting from the mark the one before it left.
    const std::vector<Case> cases = {
        {"AnotherWhileTheFirstRuns", kSecond, kAlive, PassClaim::Result::kTakenByOther, kFirst},
        {"TheFirstAgain", kFirst, kAlive, PassClaim::Result::kTaken, kFirst},
        // A mark whose process is gone holds nobody back.
        {"AnotherOnceTheFirstIsGone", kSecond, kGoneAway, PassClaim::Result::kTaken, kSecond},
        {"TheFirstOnceTheSecondRuns", kFirst, kAlive, PassClaim::Result::kTakenByOther, kSecond},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PassClaim claim = ClaimPass(Database(), pass, c.pid, kNow, c.alive);
        EXPECT_EQ(claim.result, c.result) << claim.problem;
        if (c.result == PassClaim::Result::kTakenByOther) {
            EXPECT_EQ(claim.carrier, c.carrier);
        }
        EXPECT_EQ(Number(Database(), "SELECT carried_by_pid FROM pass"), c.carrier);
    }
    // A release by a pid that does not hold the mark leaves it as it is.
    ReleasePass(Database(), pass, kFirst);
    EXPECT_EQ(Number(Database(), "SELECT carried_by_pid FROM pass"), kSecond) << "not the first's to give back";
    ReleasePass(Database(), pass, kSecond);
    // A release by the holder clears the mark to NULL.
    EXPECT_EQ(Number(Database(), "SELECT carried_by_pid IS NULL FROM pass"), 1);
}

TEST_F(PassClaimTest, APassThatEndedOrWasFollowedIsNotTaken)
{
    const std::int64_t ended = Record(true);
    EXPECT_EQ(ClaimPass(Database(), ended, kFirst, kNow, kAlive).result, PassClaim::Result::kGone);
    // The file is removed so that the second Record starts fresh and min(id) is again the pass
    // just recorded.
    std::filesystem::remove(Database());
    const std::int64_t followed = Record(false, true);
    EXPECT_EQ(ClaimPass(Database(), followed, kFirst, kNow, kAlive).result, PassClaim::Result::kGone);
    // Neither refused claim left a mark.
    EXPECT_EQ(Number(Database(), "SELECT count(*) FROM pass WHERE carried_by_pid IS NOT NULL"), 0);
}

// Many runs at the same moment: the check and the mark are one transaction, so exactly
// one of them takes the pass.
TEST_F(PassClaimTest, OfManyRunsAtOnceExactlyOneTakesThePass)
{
    // Eight threads claim the same pass with pids 5000 to 5007 under kAlive, so none can take it
    // over from the winner: 1 taken and 7 refused.
    const std::int64_t pass = Record();
    constexpr int kRuns = 8;
    std::atomic<int> taken{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> runs;
    for (int run = 0; run < kRuns; ++run) {
        runs.emplace_back([&, run] {
            const PassClaim claim = ClaimPass(Database(), pass, 5000 + run, kNow, kAlive);
            if (claim.result == PassClaim::Result::kTaken)
                ++taken;
            else if (claim.result == PassClaim::Result::kTakenByOther)
                ++refused;
        });
    }
    for (std::thread& run : runs)
        run.join();
    EXPECT_EQ(taken.load(), 1);
    EXPECT_EQ(refused.load(), kRuns - 1);
}

// The rule for a mark left behind: its process must be there, and must have started
// before the mark was set (a later process that took over the id is not the carrier).
TEST(CarrierIsAlive, HoldsOnlyForTheProcessThatSetTheMark)
{
    // Milliseconds since the epoch, the unit of carried_at_ms.
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // This process began before now, so a mark set now is its own.
    EXPECT_TRUE(CarrierIsAlive(getpid(), now));
    // A mark set long before this process began is not this process's.
    EXPECT_FALSE(CarrierIsAlive(getpid(), now - std::int64_t{10} * 365 * 24 * 3600 * 1000));
    // The child exits at once and is reaped by waitpid, so its pid no longer names a running
    // process.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_FALSE(CarrierIsAlive(child, now));
    // Zero and -1 are not the id of any one process, so they do not count as alive.
    EXPECT_FALSE(CarrierIsAlive(0, now));
    EXPECT_FALSE(CarrierIsAlive(-1, now));
}

}  // namespace
}  // namespace tarvelo
