// tarvelo-batch's alerts: a history of two passes, the second the batch's own, and the
// lines and exit status the rules in [alerts] give.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "batch/batch_alerts.h"
#include "batch/batch_options.h"
#include "batch/batch_test_support.h"
#include "history/sqlite_database.h"
#include "support/case_name.h"
#include "support/fixture_server.h"

namespace tarvelo::test {
namespace {

// The first pass, as a history holds it: one.example then had another address, and
// two.example's row is kept under the name down.example, whose look-ups all fail now.
// three.example's address has not moved.
class BatchAlertsTest : public BatchRunTest {
protected:
    // Runs a first pass over three sites, then edits what it stored. one.example gets an older
    // address, two.example's row is renamed down.example, and the pass is moved back one day. Each
    // case's run then compares against that earlier pass.
    void SetUp() override
    {
        BatchRunTest::SetUp();
        const std::filesystem::path first = WriteList({"one.example", "two.example", "three.example"}, "first.txt");
        const ChildResult result =
            RunBatch({"--list", first.string(), "--db", Database().string(), "--only", "网站ip"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        SqliteDatabase connection;
        ASSERT_EQ(connection.Open(Database(), SQLITE_OPEN_READWRITE, 1000), SQLITE_OK);
        // 86400000 ms is one day, so the edited pass ends a day before the case's run starts.
        ASSERT_EQ(connection.Execute("UPDATE site_result SET site_ip = ' 9.9.9.9' WHERE domain = 'one.example';"
                                     "UPDATE site_result SET domain = 'down.example' WHERE domain = 'two.example';"
                                     "UPDATE pass SET started_at_ms = started_at_ms - 86400000,"
                                     " ended_at_ms = ended_at_ms - 86400000"),
                  SQLITE_OK);
    }

    std::filesystem::path Database() const { return Path("tarvelo.db"); }

    // Each case gets its own settings file with [backoff] turned off, followed by the case's
    // [alerts] lines.
    std::filesystem::path Settings(const std::string& alerts)
    {
        std::filesystem::path path = Path("alerts.toml");
        WriteBytes(path, "[backoff]\nenabled = false\n[alerts]\n" + alerts);
        return path;
    }
};

// One run's expectations: the sites listed, the rules set, the extra options, the exit status, the
// exact lines and the text that must not appear.
struct AlertRunCase {
    const char* name;
    std::vector<std::string> sites;
    std::string alerts;  // the [alerts] table's lines
    std::vector<std::string> options;
    int exitCode;
    std::vector<std::string> lines;   // lines of standard error, whole
    std::vector<std::string> absent;  // parts no line may hold
};

// Lets gtest show a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const AlertRunCase& c, std::ostream* out)
{
    *out << c.name;
}

class BatchAlertRunTest : public BatchAlertsTest, public testing::WithParamInterface<AlertRunCase> {};

// Each expected line must appear exactly once on standard error, no absent part may appear
// anywhere, and standard output stays empty.
TEST_P(BatchAlertRunTest, PrintsEachAlertAndSetsTheStatus)
{
    const AlertRunCase& c = GetParam();
    std::vector<std::string> arguments{"--list",     WriteList(c.sites).string(), "--db",   Database().string(),
                                       "--settings", Settings(c.alerts).string(), "--only", "网站ip"};
    // A case's own options go after the fixed arguments.
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const ChildResult result = RunBatch(arguments);

    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    const std::vector<std::string> lines = Lines(result.err);
    for (const std::string& line : c.lines)
        EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line << "\n" << result.err;
    for (const std::string& part : c.absent)
        EXPECT_FALSE(Contains(result.err, part)) << part << "\n" << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
}

// The address kept in the edited history first, then the one the run found now.
const std::string kOneMoved = "提醒：one.example 网站ip：9.9.9.9 → 1.1.1.1";

// The cases cover the alert rules and --alert-exit. AlertExit checks both sites but alerts only
// for one.example, since three.example did not move, and exits 3. Without --alert-exit the same
// alert leaves the status at 0. With no rule turned on, the run warns instead of alerting. A
// failed look-up gives status 1 instead of 3. two.example has no row in the history, so it has
// nothing to compare with.
INSTANTIATE_TEST_SUITE_P(
    Runs, BatchAlertRunTest,
    testing::Values(
        AlertRunCase{"AlertWithoutTheExitOption", {"one.example"}, "ip_change = true\n", {}, 0, {kOneMoved}, {}},
        AlertRunCase{"AlertExit",
                     {"one.example", "three.example"},
                     "ip_change = true\n",
                     {"--alert-exit"},
                     3,
                     {kOneMoved},
                     {"提醒：three.example"}},
        AlertRunCase{"NothingMoved", {"three.example"}, "ip_change = true\n", {"--alert-exit"}, 0, {}, {"提醒："}},
        // The rule is off: the address moved, but nobody asked to hear of it.
        AlertRunCase{
            "RuleOff", {"one.example"}, "weight_change = true\n", {"--alert-exit"}, 0, {}, {"提醒：one.example"}},
        AlertRunCase{"NoRuleAtAll",
                     {"one.example"},
                     "",
                     {"--alert-exit"},
                     0,
                     {"tarvelo-batch: --alert-exit：设置的 [alerts] 里没有打开任何提醒规则，不会有提醒"},
                     {"提醒："}},
        // A failed look-up is no drop, and a row that failed outranks the alerts.
        AlertRunCase{"FailureOutranksAlerts",
                     {"one.example", "down.example"},
                     "ip_change = true\n",
                     {"--alert-exit"},
                     1,
                     {kOneMoved, "无法检查：down.example 网站ip：失败"},
                     {"提醒：down.example"}},
        // A site never answered before has nothing to compare with.
        AlertRunCase{"NewSite", {"two.example"}, "ip_change = true\n", {"--alert-exit"}, 0, {}, {"提醒："}}),
    CaseName());

// Without a history there is nothing to compare with.
TEST_F(BatchAlertsTest, AlertExitWantsAHistory)
{
    // --no-db leaves no history, so combining it with --alert-exit is refused as bad usage.
    const ChildResult result =
        RunBatch({"--list", WriteList({"one.example"}).string(), "--no-db", "--alert-exit", "--only", "网站ip"});
    EXPECT_EQ(result.exitCode, kExitBadUsage) << result.err;
    EXPECT_TRUE(Contains(result.err, "--alert-exit 与 --no-db")) << result.err;
}

// The webhook's outcome has a line of its own, its token masked; a webhook that fails
// changes no status.
TEST_F(BatchAlertsTest, TellsTheWebhooksOutcomeWithItsTokenMasked)
{
    // The fixture server answers every POST with 500, so both tries fail.
    FixtureServer hook;
    hook.Post("/hook", [](const httplib::Request&, httplib::Response& response) { response.status = 500; });
    hook.Start();
    std::vector<std::string> environment = Environment();
    // The first environment entry gains ",hooks.example=<port>", through which the child reaches
    // the fixture server by that name.
    environment.front() += ",hooks.example=" + std::to_string(hook.Port());
    const std::vector<std::string> arguments{
        "--list",      WriteList({"one.example"}).string(),
        "--db",        Database().string(),
        "--settings",  Settings("ip_change = true\nwebhook = \"http://hooks.example/hook?token=t0psecret\"\n").string(),
        "--only",      "网站ip",
        "--alert-exit"};
    const ChildResult result = RunChild(TestableBatch(), arguments, environment, kRunLimit);
    ASSERT_FALSE(result.timedOut) << result.err;

    // The failed webhook leaves the alert status unchanged.
    EXPECT_EQ(result.exitCode, kExitAlerts) << result.err;
    EXPECT_TRUE(Contains(result.err, kOneMoved)) << result.err;
    EXPECT_TRUE(
        Contains(result.err, "提醒没有送到 http://hooks.example/hook?token=***：服务器回答 HTTP 500（试了 2 次）"))
        << result.err;
    EXPECT_FALSE(Contains(result.err, "t0psecret")) << result.err;
    const std::vector<RecordedRequest> posts = hook.Requests();
    // Exactly two requests arrive: the first try and its one retry.
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_TRUE(Contains(posts.front().body, "\"rule\":\"ip_change\"")) << posts.front().body;
}

// Ten keywords on page 1 for both sites in the first pass, as a history holds it. Now
// five.example is on page 1 for sk5 to sk9 only, six.example for sk6 to sk9 only.
class BatchSuspectTest : public BatchRunTest {
protected:
    // For each keyword sk0 to sk9, page 1 always lists upfive.example and upsix.example, lists
    // five.example only from sk5 and six.example only from sk6. The first pass stores the up-names
    // on page 1 for all ten keywords.
    void SetUp() override
    {
        BatchRunTest::SetUp();
        for (int i = 0; i < 10; ++i) {
            std::string listed = Listing("upfive.example") + Listing("upsix.example");
            if (i >= 5)
                listed += Listing("five.example");
            if (i >= 6)
                listed += Listing("six.example");
            services_.ListOn("sk" + std::to_string(i), 1, listed);
        }
        const std::filesystem::path first =
            WriteList({"upfive.example|" + kKeywords, "upsix.example|" + kKeywords}, "first.txt");
        const ChildResult result =
            RunBatch({"--list", first.string(), "--db", Database().string(), "--only", "关键字排名"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        SqliteDatabase connection;
        ASSERT_EQ(connection.Open(Database(), SQLITE_OPEN_READWRITE, 1000), SQLITE_OK);
        // SQLite's substr counts from 1, so substr('upfive.example', 3) gives 'five.example'. The
        // stored rows then read as five.example and six.example having held page 1 for every
        // keyword.
        ASSERT_EQ(connection.Execute("UPDATE site_result SET domain = substr(domain, 3);"
                                     "UPDATE pass SET started_at_ms = started_at_ms - 86400000,"
                                     " ended_at_ms = ended_at_ms - 86400000"),
                  SQLITE_OK);
    }

    std::filesystem::path Database() const { return Path("tarvelo.db"); }

    // The ten keywords, in the list's comma-separated form after a site and '|'.
    static inline const std::string kKeywords = "sk0,sk1,sk2,sk3,sk4,sk5,sk6,sk7,sk8,sk9";
};

// One ranking run's expectations, including whether the history should mark the run's pass as
// suspect.
struct SuspectRunCase {
    const char* name;
    std::string site;
    std::string alerts;  // the [alerts] table's lines
    int exitCode;
    std::vector<std::string> lines;   // lines of standard error, whole
    std::vector<std::string> absent;  // parts no line may hold
    bool marked = false;              // the history keeps the pass as suspect
};

void PrintTo(const SuspectRunCase& c, std::ostream* out)
{
    *out << c.name;
}

class BatchSuspectRunTest : public BatchSuspectTest, public testing::WithParamInterface<SuspectRunCase> {};

// Each run compares with the edited history: five.example lost 5 of its 10 keywords and
// six.example lost 6.
TEST_P(BatchSuspectRunTest, HoldsTheRankingAlertsAndExitsOne)
{
    const SuspectRunCase& c = GetParam();
    const std::filesystem::path settings = Path("suspect.toml");
    WriteBytes(settings, "[backoff]\nenabled = false\n[alerts]\n" + c.alerts);
    const ChildResult result =
        RunBatch({"--list", WriteList({c.site + "|" + kKeywords}).string(), "--db", Database().string(), "--settings",
                  settings.string(), "--only", "关键字排名", "--alert-exit"});

    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    const std::vector<std::string> lines = Lines(result.err);
    for (const std::string& line : c.lines)
        EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line << "\n" << result.err;
    for (const std::string& part : c.absent)
        EXPECT_FALSE(Contains(result.err, part)) << part << "\n" << result.err;

    // The history keeps the mark with the run's own pass.
    SqliteDatabase connection;
    ASSERT_EQ(connection.Open(Database(), SQLITE_OPEN_READONLY, 1000), SQLITE_OK);
    std::int64_t marked = -1;
    // The highest id is the run's own pass, since the fixture's pass was written first.
    ASSERT_EQ(connection.QueryInt64("SELECT suspect FROM pass ORDER BY id DESC LIMIT 1", marked), SQLITE_OK);
    EXPECT_EQ(marked, c.marked ? 1 : 0);
}

// Six of the ten keywords that were in the top 10 pages before are no longer there.
const std::string kSixSuspect = "本次查询可疑：上次在前 10 页的 10 个关键字有 6 个这次不在前 10 页";
const std::string kDone = "共 1 个网址：完成 1，部分失败 0，被拦截 0，未查完 0";

// five.example lost exactly half its keywords and is not suspect, so its 5 alerts go out with
// status kExitAlerts. six.example lost 6 of 10, so its 6 alerts are held, the pass is marked and
// the status is kExitNotAllDone. With suspect_share = 0 the same loss is not suspect and all 6
// alerts are sent. The "\n提醒：" absence still lets a "暂缓提醒：" line appear.
INSTANTIATE_TEST_SUITE_P(
    Runs, BatchSuspectRunTest,
    testing::Values(
        SuspectRunCase{"HalfGoneAlerts",
                       "five.example",
                       "rank_lost = true\n",
                       kExitAlerts,
                       {"提醒：five.example 关键字排名 sk0：第1页 → 10页以外", kDone + "，提醒 5 条"},
                       {"可疑", "暂缓"}},
        SuspectRunCase{"MoreThanHalfGoneIsHeld",
                       "six.example",
                       "rank_lost = true\n",
                       kExitNotAllDone,
                       {"暂缓提醒：six.example 关键字排名 sk0：第1页 → 10页以外",
                        "tarvelo-batch: " + kSixSuspect + "，关键字排名的提醒暂缓，不发送",
                        kDone + "，暂缓提醒 6 条；" + kSixSuspect},
                       {"\n提醒："},
                       true},
        // The mark does not wait for a rule: the pass's answers are in doubt either way.
        SuspectRunCase{
            "SuspectWithoutRules", "six.example", "", kExitNotAllDone, {kDone + "；" + kSixSuspect}, {"提醒："}, true},
        SuspectRunCase{"ShareOff",
                       "six.example",
                       "rank_lost = true\nsuspect_share = 0\n",
                       kExitAlerts,
                       {"提醒：six.example 关键字排名 sk0：第1页 → 10页以外", kDone + "，提醒 6 条"},
                       {"可疑", "暂缓"}}),
    CaseName());

// A run's ending as RunEnd fields, with the status BatchExitStatus must give for it.
struct StatusCase {
    const char* name;
    RunEnd end;
    int status;
};

void PrintTo(const StatusCase& c, std::ostream* out)
{
    *out << c.name;
}

class BatchExitStatusTest : public testing::TestWithParam<StatusCase> {};

// The expected status comes from BatchExitStatus alone; no child process runs.
TEST_P(BatchExitStatusTest, AlertsOnlyReplaceAStatusOfZero)
{
    EXPECT_EQ(BatchExitStatus(GetParam().end), GetParam().status);
}

// A signal gives 128 plus its number, so SIGTERM's 15 gives 143 and outranks everything. A suspect
// pass or a failed row gives 1, outranking alerts. Alerts give 3 only with alertExit and a status
// that would otherwise be 0. With alertExit, a run that compared nothing gives 1.
INSTANTIATE_TEST_SUITE_P(
    Ends, BatchExitStatusTest,
    testing::Values(
        StatusCase{"AllDone", {.allKept = true, .compared = true}, 0},
        StatusCase{"AlertsWithoutTheOption", {.allKept = true, .alerts = 2, .compared = true}, 0},
        StatusCase{"Alerts", {.allKept = true, .alertExit = true, .alerts = 1, .compared = true}, 3},
        StatusCase{"NoAlerts", {.allKept = true, .alertExit = true, .compared = true}, 0},
        StatusCase{"AlertsAndAFailedRow", {.alertExit = true, .alerts = 1, .compared = true}, 1},
        StatusCase{
            "AlertsAndSigterm", {.signal = 15, .allKept = true, .alertExit = true, .alerts = 1, .compared = true}, 143},
        StatusCase{"NotComparedWithTheOption", {.allKept = true, .alertExit = true}, 1},
        StatusCase{"Suspect", {.allKept = true, .compared = true, .suspect = true}, 1},
        StatusCase{"SuspectOutranksAlerts",
                   {.allKept = true, .alertExit = true, .alerts = 1, .compared = true, .suspect = true},
                   1},
        StatusCase{"SigtermOutranksSuspect", {.signal = 15, .allKept = true, .compared = true, .suspect = true}, 143},
        StatusCase{"NotComparedWithoutTheOption", {.allKept = true}, 0}),
    CaseName());

}  // namespace
}  // namespace tarvelo::test
