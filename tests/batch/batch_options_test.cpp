/*
 * Tests the batch command-line parser through Parse, which puts a program name before the given
 * strings and passes them to ParseBatchCommandLine as argc and argv. Accepted cases pair arguments
 * with a BatchOptions that With builds from the defaults, and the test compares the parsed options
 * field by field. Rejected cases expect no options, kExitBadUsage, text flagged as an error, a
 * given fragment of the message and a mention of --help. Help and version expect text for standard
 * output, status 0 and no options.
 */
#include "batch/batch_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvelo {
namespace {

ParsedCommandLine Parse(const std::vector<std::string>& arguments)
{
    // The program name goes first so the real arguments start at index 1, as in a process's argv;
    // the pointers point into the caller's strings, which outlive the call because `arguments` is
    // held by reference.
    std::vector<const char*> argv{"tarvelo-batch"};
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    return ParseBatchCommandLine(static_cast<int>(argv.size()), argv.data());
}

using Ticked = std::array<bool, kLookupCount>;
constexpr Ticked kEvery{true, true, true, true, true};

struct AcceptedCase {
    const char* name;
    std::vector<std::string> arguments;
    BatchOptions expected;
};

// Starts from default options and applies the lambda, so each case names only the fields that
// differ from the defaults.
BatchOptions With(auto&& change)
{
    BatchOptions options;
    change(options);
    return options;
}

std::vector<AcceptedCase> AcceptedCases()
{
    return {
        {"Defaults", {}, BatchOptions{}},
        {"EveryOption",
         {"--list", "sites.txt", "--threads", "40", "--only", "快照,网站ip", "--retry-failed", "--csv", "out.csv",
          "--db", "h.db", "--settings", "quiet.toml"},
         With([](BatchOptions& o) {
             o.list = "sites.txt";
             o.threads = 40;
             // --only 快照,网站ip ticks positions 1 and 3 of that order and clears the other three.
             o.lookups = {false, true, false, true, false};
             o.retryFailed = true;
             o.csv = "out.csv";
             o.database = "h.db";
             o.settings = "quiet.toml";
         })},
        {"EqualsForm", {"--threads=1", "--csv=-", "--only=关键字排名"}, With([](BatchOptions& o) {
             o.threads = 1;
             o.csv = "-";
             // 关键字排名 is the last name, so only position 4 is ticked.
             o.lookups = {false, false, false, false, true};
         })},
        {"DashIsStandardOutput", {"--csv", "-"}, With([](BatchOptions& o) { o.csv = "-"; })},
        {"HighestThreadCount", {"--threads", "500"}, With([](BatchOptions& o) { o.threads = 500; })},
        {"NamesWithBlanksCaseAndRepeats", {"--only", " 网站IP , 收录反链,网站ip"}, With([](BatchOptions& o) {
             // The names are trimmed and matched without regard to case, so " 网站IP " ticks
             // position 3 and 收录反链 ticks position 0; the repeated 网站ip ticks the same position
             // again and is not refused.
             o.lookups = {true, false, false, true, false};
         })},
        {"EveryNameIsEverything", {"--only", "收录反链,快照,权重流量,网站ip,关键字排名"}, BatchOptions{}},
        {"NoDatabase", {"--no-db"}, With([](BatchOptions& o) { o.recordHistory = false; })},
        {"Resume", {"--resume"}, With([](BatchOptions& o) { o.resume = true; })},
        {"AlertExit", {"--alert-exit"}, With([](BatchOptions& o) { o.alertExit = true; })},
        {"PruneHistory", {"--prune-history", "30"}, With([](BatchOptions& o) { o.pruneHistoryDays = 30; })},
        {"ReportAfterThePass", {"--report", "周报.html"}, With([](BatchOptions& o) { o.report = "周报.html"; })},
        {"ReportOfSomeDays",
         {"--report", "r.htm", "--from", "2026-12-07", "--to", "2026-12-13", "--report-only"},
         With([](BatchOptions& o) {
             o.report = "r.htm";
             std::string problem;
             // The expected span comes from DaySpan given the same two texts, so the test checks
             // that the parser builds the span from --from and --to, not the date rules; the
             // dereference expects both texts to be valid days.
             o.reportSpan = *DaySpan("2026-12-07", "2026-12-13", problem);
             o.reportOnly = true;
         })},
        // Any name but a PDF's is written as HTML.
        {"ReportUnderAnyOtherName", {"--report=report.txt", "--to=2026-12-13"}, With([](BatchOptions& o) {
             o.report = "report.txt";
             std::string problem;
             // With --to alone, DaySpan gets an empty start text.
             o.reportSpan = *DaySpan("", "2026-12-13", problem);
         })},
    };
}

TEST(BatchCommandLineTest, AcceptsWhatTheUsageShows)
{
    // Fields are compared one by one, and the report span by its from and until, so a failure
    // names the field that differs.
    for (const AcceptedCase& testCase : AcceptedCases()) {
        SCOPED_TRACE(testCase.name);
        const ParsedCommandLine parsed = Parse(testCase.arguments);
        ASSERT_TRUE(parsed.options.has_value()) << parsed.text;
        const BatchOptions& options = *parsed.options;
        const BatchOptions& expected = testCase.expected;
        EXPECT_EQ(options.list, expected.list);
        EXPECT_EQ(options.threads, expected.threads);
        EXPECT_EQ(options.lookups, expected.lookups);
        EXPECT_EQ(options.retryFailed, expected.retryFailed);
        EXPECT_EQ(options.resume, expected.resume);
        EXPECT_EQ(options.alertExit, expected.alertExit);
        EXPECT_EQ(options.pruneHistoryDays, expected.pruneHistoryDays);
        EXPECT_EQ(options.csv, expected.csv);
        EXPECT_EQ(options.database, expected.database);
        EXPECT_EQ(options.recordHistory, expected.recordHistory);
        EXPECT_EQ(options.settings, expected.settings);
        EXPECT_EQ(options.report, expected.report);
        EXPECT_EQ(options.reportSpan.from, expected.reportSpan.from);
        EXPECT_EQ(options.reportSpan.until, expected.reportSpan.until);
        EXPECT_EQ(options.reportOnly, expected.reportOnly);
    }
    EXPECT_EQ(BatchOptions{}.lookups, kEvery);
    // The defaults themselves: all five look-ups and 5 threads.
    EXPECT_EQ(BatchOptions{}.threads, 5);
}

struct RejectedCase {
    const char* name;
    std::vector<std::string> arguments;
    // Matched with find, so only a fragment of the message has to be given.
    const char* says;  // a part of the message
};

TEST(BatchCommandLineTest, RefusesMistakesWithStatusTwoAndSaysWhich)
{
    // The ranges these cases pin down: threads run from 1 to 500 (500 is accepted above, 0 and 501
    // are refused), prune days from 1 to 36500. A repeated --threads is refused, not overridden,
    // and a report name ending in .pdf in any case is refused with a pointer to the window's
    // report menu.
    const std::vector<RejectedCase> cases = {
        {"UnknownLookup", {"--only", "快照,排名"}, "不认识的查询“排名”"},
        {"EmptyLookupName", {"--only", "快照,"}, "查询名不能为空"},
        {"EmptyOnly", {"--only", ""}, "查询名不能为空"},
        {"ZeroThreads", {"--threads", "0"}, "1 到 500"},
        {"TooManyThreads", {"--threads", "501"}, "1 到 500"},
        {"NegativeThreads", {"--threads", "-3"}, "--threads"},
        {"ThreadsWithText", {"--threads", "5x"}, "5x"},
        {"FractionalThreads", {"--threads", "2.5"}, "2.5"},
        {"UnknownOption", {"--bogus"}, "--bogus"},
        {"StrayArgument", {"sites.txt"}, "sites.txt"},
        {"ListWithoutValue", {"--list"}, "--list"},
        {"EmptyListName", {"--list", ""}, "--list 需要一个文件名"},
        {"EmptyCsvValue", {"--csv="}, "--csv"},
        {"EmptyCsvName", {"--csv", ""}, "--csv 需要一个文件名"},
        {"EmptyDatabaseName", {"--db", ""}, "--db 需要一个文件名"},
        {"EmptySettingsName", {"--settings", ""}, "--settings 需要一个文件名"},
        {"DatabaseAndNoDatabase", {"--db", "h.db", "--no-db"}, "--db 与 --no-db"},
        {"ResumeWithoutHistory", {"--no-db", "--resume"}, "--resume 与 --no-db"},
        {"AlertExitWithoutHistory", {"--alert-exit", "--no-db"}, "--alert-exit 与 --no-db"},
        {"PruneWithoutHistory", {"--no-db", "--prune-history", "3"}, "--prune-history 与 --no-db"},
        {"PruneNoDays", {"--prune-history", "0"}, "--prune-history"},
        {"PruneWords", {"--prune-history", "a month"}, "--prune-history"},
        {"PruneTooManyDays", {"--prune-history", "36501"}, "天数必须是 1 到 36500 之间的整数（收到“36501”）"},
        {"PruneNegativeDays", {"--prune-history", "-1"}, "天数必须是 1 到 36500"},
        {"PruneWordsInChinese", {"--prune-history", "a month"}, "收到“a month”"},
        // Pruning takes the history and nothing else: whatever else is given is refused,
        // never dropped without a word.
        {"PruneWithAList", {"--prune-history", "3", "--list", "sites.txt"}, "--prune-history 与 --list 不能同时使用"},
        {"PruneWithThreads", {"--prune-history", "3", "--threads", "4"}, "--prune-history 与 --threads"},
        {"PruneWithOnly", {"--prune-history", "3", "--only", "快照"}, "--prune-history 与 --only"},
        {"PruneWithRetries", {"--prune-history", "3", "--retry-failed"}, "--prune-history 与 --retry-failed"},
        {"PruneWithResume", {"--prune-history", "3", "--resume"}, "--prune-history 与 --resume"},
        {"PruneWithAlertExit", {"--prune-history", "3", "--alert-exit"}, "--prune-history 与 --alert-exit"},
        {"PruneWithCsv", {"--prune-history", "3", "--csv", "out.csv"}, "--prune-history 与 --csv"},
        {"PruneWithSettings", {"--prune-history", "3", "--settings", "s.toml"}, "--prune-history 与 --settings"},
        {"PruneWithPageRules", {"--prune-history", "3", "--pages", "p.toml"}, "--prune-history 与 --pages"},
        {"PruneWithFrom", {"--prune-history", "3", "--from", "2026-12-01"}, "--prune-history 与 --from"},
        {"ThreadsTwice", {"--threads", "3", "--threads", "4"}, "--threads"},
        {"ReportAsPdf", {"--report", "周报.pdf"}, "“工具”→“生成报告…”"},
        {"ReportAsPdfInCapitals", {"--report", "R.PDF"}, "“工具”→“生成报告…”"},
        {"EmptyReportName", {"--report", ""}, "--report 需要一个文件名"},
        {"FromWithoutReport", {"--from", "2026-12-01"}, "--from 只能与 --report 一起使用"},
        {"ToWithoutReport", {"--to", "2026-12-01"}, "--to 只能与 --report 一起使用"},
        {"ReportOnlyWithoutReport", {"--report-only"}, "--report-only 只能与 --report 一起使用"},
        {"ReportWithoutHistory", {"--report", "r.html", "--no-db"}, "--report 与 --no-db"},
        {"ReportAndPrune", {"--report", "r.html", "--prune-history", "3"}, "--report 与 --prune-history"},
        {"EmptyFrom", {"--report", "r.html", "--from", ""}, "--from 需要一个日期"},
        {"NoSuchDay", {"--report", "r.html", "--from", "2026-02-30"}, "2026-02-30"},
        {"DigitsLeftOut", {"--report", "r.html", "--to", "2026-1-5"}, "2026-1-5"},
        {"Backwards", {"--report", "r.html", "--from", "2026-12-05", "--to", "2026-12-01"}, "晚于"},
        {"ReportOnlyRetries", {"--report", "r.html", "--report-only", "--retry-failed"}, "--report-only 不查询"},
        {"ReportOnlyResumes", {"--report", "r.html", "--report-only", "--resume"}, "--resume"},
        {"ReportOnlyCsv", {"--report", "r.html", "--report-only", "--csv", "-"}, "--csv"},
        {"ReportOnlyAlerts", {"--report", "r.html", "--report-only", "--alert-exit"}, "--alert-exit"},
        {"ReportOnlyLookups", {"--report", "r.html", "--report-only", "--only", "快照"}, "--only"},
        {"ReportOnlyThreads", {"--report", "r.html", "--report-only", "--threads", "3"}, "--threads"},
    };
    for (const RejectedCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const ParsedCommandLine parsed = Parse(testCase.arguments);
        EXPECT_FALSE(parsed.options.has_value());
        EXPECT_EQ(parsed.exitCode, kExitBadUsage);
        EXPECT_TRUE(parsed.textIsError);
        EXPECT_NE(parsed.text.find(testCase.says), std::string::npos) << parsed.text;
        // Every refusal also points to --help.
        EXPECT_NE(parsed.text.find("--help"), std::string::npos) << parsed.text;
    }
}

TEST(BatchCommandLineTest, HelpAndVersionGoToStandardOutputWithStatusZero)
{
    const ParsedCommandLine version = Parse({"--version"});
    EXPECT_FALSE(version.options.has_value());
    EXPECT_FALSE(version.textIsError);
    EXPECT_EQ(version.exitCode, 0);
    // --version prints exactly one line and nothing else.
    EXPECT_EQ(version.text, "tarvelo-batch 1.0\n");

    for (const char* flag : {"--help", "-h"}) {
        SCOPED_TRACE(flag);
        // --help and -h come after a valid option and still win: the parse gives help text and no
        // options.
        const ParsedCommandLine help = Parse({"--threads", "3", flag});
        EXPECT_FALSE(help.options.has_value());
        EXPECT_FALSE(help.textIsError);
        EXPECT_EQ(help.exitCode, 0);
        // The help text must show every option, the five look-up names in their order, and the
        // numbers 130 and 143.
        for (const char* shown :
             {"用法: tarvelo-batch", "--list FILE", "--threads N", "--only LIST", "--retry-failed", "--csv FILE|-",
              "--db FILE", "--no-db", "--alert-exit", "--settings FILE", "--report FILE", "--from DATE", "--to DATE",
              "--report-only", "--version", "收录反链,快照,权重流量,网站ip,关键字排名", "130", "143"})
            EXPECT_NE(help.text.find(shown), std::string::npos) << shown;
    }
}

}  // namespace
}  // namespace tarvelo
