#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "query/thread_limit.h"
#include "report/report_span.h"
#include "results/outcome.h"
#include "settings/settings_keys.h"

namespace tarvelo {

inline constexpr std::string_view kBatchVersion = "tarvelo-batch 1.0";

// The window's thread-count box starts at 5; a pass runs at most the engine's cap.
inline constexpr int kDefaultBatchThreads = 5;
inline constexpr int kMaxBatchThreads = kThreadLimitCap;
// --prune-history's days, as [history] keep_days takes them.
inline constexpr int kMaxPruneDays = static_cast<int>(kKeepDaysKey.maximum);

// Exit statuses a script can rely on.
inline constexpr int kExitAllDone = 0;
inline constexpr int kExitNotAllDone = 1;  // a row failed, was blocked or never ended; or no CSV or report
inline constexpr int kExitBadUsage = 2;    // bad arguments, an unreadable list or settings file
// With --alert-exit: an alert fired, and every row ended "完成" (any other status wins).
inline constexpr int kExitAlerts = 3;

// What the command line asks for.
struct BatchOptions {
    std::filesystem::path list;  // empty: 配置.txt in the data folder
    int threads = kDefaultBatchThreads;
    std::array<bool, kLookupCount> lookups{true, true, true, true, true};  // by Lookup
    bool retryFailed = false;
    bool resume = false;             // carry on the list's last pass if it was cut short
    bool alertExit = false;          // exit kExitAlerts when an alert fired and nothing else went wrong
    std::optional<std::string> csv;  // a file, or "-" for standard output
    std::filesystem::path database;  // empty: tarvelo.db in the data folder
    bool recordHistory = true;
    std::filesystem::path settings;  // empty: tarvelo.toml in the data folder, if there is one
    // --prune-history: only drop the history's passes older than this many days, then exit.
    std::optional<int> pruneHistoryDays;
    // --report: the HTML report of the list's sites over `reportSpan`, made from the
    // history after the pass, or instead of one with --report-only.
    std::optional<std::filesystem::path> report;
    TimeSpan reportSpan;  // --from, --to: whole local days; an open end takes the whole history
    bool reportOnly = false;
    std::filesystem::path pages;  // empty: pages.toml in the data folder, if there is one
    bool checkPages = false;      // ask one page per look-up and say whether the rules read it
    // How long rows the history still holds at the end wait for a locked or full
    // database. Not on the command line; the test build shortens it.
    std::chrono::milliseconds historyPatience = std::chrono::seconds(30);
};

// The command line's verdict: run with the options, or print `text` and exit with
// `exitCode` (help and version go to standard output, mistakes to standard error).
struct ParsedCommandLine {
    std::optional<BatchOptions> options;
    std::string text;
    bool textIsError = false;
    int exitCode = kExitAllDone;
};

ParsedCommandLine ParseBatchCommandLine(int argc, const char* const* argv);

// The look-ups named in a --only value ("快照,网站ip"), or why the value is wrong.
// Names are the check boxes' captions; ASCII letters match in either case; blanks
// around a name are ignored.
struct LookupSelection {
    std::array<bool, kLookupCount> lookups{};
    std::string problem;  // empty when the value is good
};
LookupSelection ParseLookupNames(std::string_view text);

}  // namespace tarvelo
