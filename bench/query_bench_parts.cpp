// The query bench's second and third parts: what recording the history costs a pass,
// and whether a gap set on the search engine holds, seen from the server.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "query_bench.h"
#include "web/endpoints.h"

namespace bench {

namespace {

// Both the off and on passes of every recording run use this thread count.
constexpr int kRecordThreads = 100;
// Rows recorded beyond the pass's own for the database's size per row.
constexpr int kExtraRecordedRows = 4800;
// The bytes-per-row figure from the larger history is checked against this; above it, the line
// ends in "-- missed".
constexpr int kBytesPerRowGoal = 400;
// Both pacing passes use this thread count.
constexpr int kPacingThreads = 20;

// Takes its copy by value so sorting leaves the caller's vector as it was, and returns 0 when
// empty. An odd count gives the middle value ({5,1,3} gives 3); an even count averages the two
// middle ones ({1,3,4,9} gives 3.5).
double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Gives the relative increase in percent, e.g. 10.2 over 10 gives 2.0. A non-positive baseline
// gives 0 instead of dividing by it.
double PercentOver(double with, double without)
{
    return without > 0 ? 100.0 * (with - without) / without : 0.0;
}

// mkdtemp creates the directory and replaces the Xs in place in pattern's buffer, so pattern then
// holds the created path. On failure the result is an empty string, which RunRecording treats as a
// failed run.
std::string MakeTempDirectory()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvelo-bench-XXXXXX").string();
    return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

// All fields stay zero except requests when fewer than two search-engine requests arrived.
struct Spacing {
    std::size_t requests = 0;
    double spanSeconds = 0;  // first start to last
    double smallestGapMs = 0;
    int gapsBelow = 0;                    // gaps shorter than the one asked for
    int gapsWellBelow = 0;                // by more than a millisecond
    int gapsBelowAfterNewConnection = 0;  // short gaps whose first request opened a connection
};

// A connection is new the first time its client port appears anywhere in the log. Only the search
// host's arrivals are kept, and each gap between time-neighbours is compared with gapMs.
Spacing SpacingOf(const std::vector<Arrival>& arrivals, std::string_view host, int gapMs)
{
    // A request that opened its connection reaches the server later after its start
    // than one on a kept connection; such gaps are told apart.
    struct Start {
        std::int64_t ns;
        bool newConnection;
    };
    std::vector<Start> starts;
    std::set<int> ports;
    for (const Arrival& arrival : arrivals) {
        // The port is inserted before the host is checked, so a connection first used for another
        // host does not mark a later search-engine request as new.
        const bool newConnection = ports.insert(arrival.clientPort).second;
        if (arrival.host == host)
            starts.push_back({arrival.steadyNs, newConnection});
    }
    // Sorting by arrival time makes each gap lie between neighbours in time, whatever order the
    // log holds them in.
    std::sort(starts.begin(), starts.end(), [](const Start& a, const Start& b) { return a.ns < b.ns; });
    Spacing spacing;
    spacing.requests = starts.size();
    // With no gap to measure, the span and the smallest gap stay 0.
    if (starts.size() < 2)
        return spacing;
    spacing.spanSeconds = static_cast<double>(starts.back().ns - starts.front().ns) / 1e9;
    // Converts to nanoseconds, e.g. 20 ms becomes 20,000,000.
    const std::int64_t wanted = static_cast<std::int64_t>(gapMs) * 1'000'000;
    // Seeded with the first gap; the loop looks at it again, which changes nothing.
    std::int64_t smallest = starts[1].ns - starts[0].ns;
    for (std::size_t i = 1; i < starts.size(); ++i) {
        const std::int64_t gap = starts[i].ns - starts[i - 1].ns;
        smallest = std::min(smallest, gap);
        if (gap < wanted) {
            ++spacing.gapsBelow;
            // A short gap is blamed on a new connection when the earlier of its two requests
            // opened one.
            if (starts[i - 1].newConnection)
                ++spacing.gapsBelowAfterNewConnection;
        }
        // With g = 20, a 19.5 ms gap counts in gapsBelow but not here; an 18.7 ms gap counts in
        // both.
        if (gap < wanted - 1'000'000)
            ++spacing.gapsWellBelow;
    }
    // Converts nanoseconds to milliseconds.
    spacing.smallestGapMs = static_cast<double>(smallest) / 1e6;
    return spacing;
}

}  // namespace

// Each run does a pass without history and then one with history, with the same rows and threads,
// so slow drift affects both alike. The medians use only runs whose passes both succeeded. The
// database lines use run 1's figures; if run 1 failed, they keep their zero values.
int RunRecording(const QueryBenchOptions& options, const BenchServer& server)
{
    std::printf(
        "\nhistory recording: %d rows at %d threads, without and with a HistoryRecorder writing into a fresh "
        "tarvelo.db in a temporary directory; runs alternate\n",
        options.rows, kRecordThreads);
    std::printf("%4s %9s %9s %8s %9s %9s %8s %10s %8s\n", "run", "off s", "on s", "wall +%", "off CPU", "on CPU",
                "CPU +%", "recorded", "rows ok");
    int failures = 0;
    std::vector<double> wallOff, wallOn, cpuOff, cpuOn;
    PassResult sized;
    for (int run = 1; run <= options.recordRuns; ++run) {
        PassSetup setup;
        setup.rows = options.rows;
        setup.threads = kRecordThreads;
        PassResult off;
        PassResult on;
        // setup has no historyDirectory yet, so this pass records nothing.
        const bool offOk = RunPass(server, setup, off);
        const std::string directory = MakeTempDirectory();
        setup.historyDirectory = directory;
        // Only run 1 adds extra rows, which it records after its timing ends, so later runs skip
        // the extra work.
        setup.extraRecordedRows = run == 1 ? kExtraRecordedRows : 0;
        // An empty directory means mkdtemp failed, so the with-history pass is skipped and the run
        // counts as failed.
        const bool onOk = !directory.empty() && RunPass(server, setup, on);
        // The directory is removed before the results are checked, so every run records into a new
        // database.
        if (!directory.empty())
            std::filesystem::remove_all(directory);
        if (!offOk || !onOk) {
            std::printf("%4d  run failed\n", run);
            ++failures;
            continue;
        }
        // Run 1 is the only run that has the larger history.
        if (run == 1)
            sized = on;
        wallOff.push_back(off.wallSeconds);
        wallOn.push_back(on.wallSeconds);
        cpuOff.push_back(off.cpuSeconds);
        cpuOn.push_back(on.cpuSeconds);
        std::printf("%4d %9.3f %9.3f %8.1f %9.3f %9.3f %8.1f %6llu/%-3d %4d/%d\n", run, off.wallSeconds, on.wallSeconds,
                    PercentOver(on.wallSeconds, off.wallSeconds), off.cpuSeconds, on.cpuSeconds,
                    PercentOver(on.cpuSeconds, off.cpuSeconds), static_cast<unsigned long long>(on.rowsRecorded),
                    options.rows, std::min(off.rowsCorrect, on.rowsCorrect), options.rows);
        (void)std::fflush(stdout);
        // Such a run still counts toward the medians but also adds a failure. A missed goal never
        // adds one.
        if (off.rowsCorrect != options.rows || on.rowsCorrect != options.rows
            || on.rowsRecorded != static_cast<std::uint64_t>(options.rows))
            ++failures;
    }
    // Without a single successful run there is nothing to take medians of.
    if (wallOff.empty())
        return failures;
    // This compares the two medians, not the median of each run's percentage.
    const double wallOverhead = PercentOver(Median(wallOn), Median(wallOff));
    std::printf("median %8.3f %9.3f %8.1f %9.3f %9.3f %8.1f\n", Median(wallOff), Median(wallOn), wallOverhead,
                Median(cpuOff), Median(cpuOn), PercentOver(Median(cpuOn), Median(cpuOff)));
    // Gives KB per 1,000 rows, e.g. 81,920 bytes over 200 rows is 409.6 bytes a row, which gives
    // 400.0.
    const auto perThousand = [](std::uint64_t bytes, std::uint64_t rows) {
        return rows > 0 ? static_cast<double>(bytes) / static_cast<double>(rows) * 1000.0 / 1024.0 : 0.0;
    };
    std::printf("database: %.1f KB after %llu rows (%.1f KB per 1,000); %.1f KB after %llu rows (%.1f KB per 1,000)\n",
                static_cast<double>(sized.databaseBytes) / 1024.0, static_cast<unsigned long long>(sized.rowsRecorded),
                perThousand(sized.databaseBytes, sized.rowsRecorded),
                static_cast<double>(sized.databaseBytesWithExtra) / 1024.0,
                static_cast<unsigned long long>(sized.rowsRecordedWithExtra),
                perThousand(sized.databaseBytesWithExtra, sized.rowsRecordedWithExtra));
    // The larger history is the steady state: a small file is mostly its tables' first pages.
    const double bytesPerRow = sized.rowsRecordedWithExtra > 0 ? static_cast<double>(sized.databaseBytesWithExtra)
                                                                     / static_cast<double>(sized.rowsRecordedWithExtra)
                                                               : 0.0;
    // A history with no rows gives 0 bytes per row, which meets the goal.
    std::printf("database: %.0f bytes per row after %llu rows (goal at most %d)%s\n", bytesPerRow,
                static_cast<unsigned long long>(sized.rowsRecordedWithExtra), kBytesPerRowGoal,
                bytesPerRow <= kBytesPerRowGoal ? "" : "  -- missed");
    std::printf("goal: recording costs at most 2%% of the pass (median wall +%%)%s\n",
                wallOverhead <= 2.0 ? "" : "  -- missed");
    return failures;
}

int RunPacing(const QueryBenchOptions& options, const BenchServer& server)
{
    // This uses the requested gap even for the no-settings pass, so both rows measure against the
    // same g.
    const double gapSeconds = options.gapMs / 1000.0;
    std::printf(
        "\npacing: %d rows at %d threads; search-engine (%s) requests as the server saw them arrive; "
        "\"gap\" sets min_gap_ms = %d on that host through the engine's settings\n",
        options.rows, kPacingThreads, std::string(tarvelo::kSearchHost).c_str(), options.gapMs);
    std::printf("%-12s %7s %6s %8s %9s %7s %6s %10s %8s %8s %8s %7s %7s\n", "run", "wall s", "CPU s", "requests",
                "req x g s", "span s", "ratio", "min gap ms", "gaps < g", "< g-1ms", "new conn", "peak MB", "rows");
    int failures = 0;
    // The unpaced pass runs first and gives the baseline for the paced one.
    for (const int gapMs : {0, options.gapMs}) {
        PassSetup setup;
        setup.rows = options.rows;
        setup.threads = kPacingThreads;
        setup.searchGapMs = gapMs;
        PassResult pass;
        const std::string name = gapMs == 0 ? "no settings" : "gap " + std::to_string(gapMs) + " ms";
        if (!RunPass(server, setup, pass)) {
            std::printf("%-12s  run failed\n", name.c_str());
            ++failures;
            continue;
        }
        // RunPass empties the arrival log before each pass, so only this pass's arrivals are
        // taken.
        const Spacing spacing = SpacingOf(server.TakeArrivals(), tarvelo::kSearchHost, options.gapMs);
        // This is the span if every request waited one full g, e.g. 150 requests at 20 ms give 3.0
        // s; a 3.1 s span gives a ratio of 1.033, which meets the 1.05 goal.
        const double paced = static_cast<double>(spacing.requests) * gapSeconds;
        // Zero when there were no requests or g is 0.
        const double ratio = paced > 0 ? spacing.spanSeconds / paced : 0.0;
        std::printf("%-12s %7.2f %6.2f %8zu %9.2f %7.2f %6.3f %10.2f %8d %8d %8d %7.1f %3d/%d\n", name.c_str(),
                    pass.wallSeconds, pass.cpuSeconds, spacing.requests, paced, spacing.spanSeconds, ratio,
                    spacing.smallestGapMs, spacing.gapsBelow, spacing.gapsWellBelow,
                    spacing.gapsBelowAfterNewConnection, pass.peakMb, pass.rowsCorrect, options.rows);
        (void)std::fflush(stdout);
        // Only wrong rows count as failures; a missed pacing goal is printed but not counted.
        if (pass.rowsCorrect != options.rows)
            ++failures;
        // Only the paced pass is judged against the goal.
        if (gapMs > 0) {
            std::printf("goal: span <= 1.05 x requests x g and no gap below %d ms: %s\n", gapMs,
                        ratio <= 1.05 && spacing.gapsBelow == 0 ? "met" : "missed");
        }
    }
    std::printf(
        "(span: first search-engine request's arrival to the last's; ratio: span over requests x g; new "
        "conn: gaps below g whose first request opened its connection; the no-settings row's ratio and gaps "
        "are against the same g, for comparison; an arrival is stamped by a server thread once it has woken "
        "and read the request, so on a busy machine a gap can look a millisecond or two shorter there than "
        "it was on the wire: < g-1ms counts those beyond that)\n");
    return failures;
}

}  // namespace bench
