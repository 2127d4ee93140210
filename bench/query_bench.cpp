// Throughput of a query pass: every look-up ticked, each row's K keywords (three unless
// --keywords says) found on result page 1, so 5 + K requests per row, against a local
// server that answers each
// request after a fixed delay. The server runs in a process of its own and every run in
// a fresh child, so CPU time and peak memory are the client's alone.
//
// Three parts, in one run: the pass at each thread count beside bare libcurl sending
// the same requests (without --rows, at least ten rows per thread); the pass with and without a history recording it;
// and the pass with a gap between search-engine requests beside the same pass without settings.
//
//   query_bench [--rows N] [--keywords K] [--threads a,b,c] [--delay-ms D] [--page-kb K]
//               [--parts pass,record,pacing] [--record-runs R] [--gap-ms G]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "bench_rig.h"
#include "bench_server.h"
#include "curl_baseline.h"
#include "query/thread_limit.h"
#include "query_bench.h"

namespace bench {

namespace {

// Time limit for each child run, pass or baseline, passed to RunInChild.
constexpr auto kRunTimeout = std::chrono::seconds(900);

using Options = QueryBenchOptions;

// Splits on commas and drops empty items: "5,,20," gives "5" and "20".
std::vector<std::string> SplitList(const char* text)
{
    std::vector<std::string> items;
    std::string item;
    for (const char* p = text;; ++p) {
        if (*p == ',' || *p == '\0') {
            if (!item.empty())
                items.push_back(item);
            item.clear();
            if (*p == '\0')
                break;
        } else {
            item += *p;
        }
    }
    return items;
}

// Every option takes a value, so an option last on the line fails. The range checks come after the
// loop, once all arguments are read. --parts replaces the set of parts without checking the names,
// so an unknown name simply matches no part in main.
bool ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return false;
        const char* value = argv[++i];
        bool read = true;
        if (arg == "--keywords") {
            read = ParseNumber(value, options.keywords);
        } else if (arg == "--rows") {
            read = ParseNumber(value, options.rows);
            options.rowsGiven = true;
        } else if (arg == "--threads") {
            options.threads.clear();
            for (const std::string& item : SplitList(value))
                read = read && ParseNumber(item, options.threads.emplace_back());
        } else if (arg == "--delay-ms") {
            read = ParseNumber(value, options.server.delayMs);
        } else if (arg == "--page-kb") {
            read = ParseNumber(value, options.server.pageKb);
        } else if (arg == "--parts") {
            const std::vector<std::string> parts = SplitList(value);
            options.parts = {parts.begin(), parts.end()};
        } else if (arg == "--record-runs") {
            read = ParseNumber(value, options.recordRuns);
        } else if (arg == "--gap-ms") {
            read = ParseNumber(value, options.gapMs);
        } else if (arg == "--server-nice") {
            read = ParseNumber(value, options.server.nice);
        } else {
            return false;
        }
        if (!read)
            return false;
    }
    // Each thread count must lie from 1 to kThreadLimitCap, and the list must not be empty.
    const bool threadsOk = !options.threads.empty()
                           && std::all_of(options.threads.begin(), options.threads.end(),
                                          [](int t) { return t > 0 && t <= tarvelo::kThreadLimitCap; });
    return options.rows > 0 && options.keywords > 0 && options.keywords <= 50 && threadsOk
           && options.server.delayMs >= 0 && options.server.pageKb > 0 && options.recordRuns > 0 && options.gapMs > 0;
}

// --- the passes ------------------------------------------------------------------------

struct BaselineMeasure {
    double wallSeconds = 0;
    double cpuSeconds = 0;
    double peakMb = 0;
    // The child's minor page faults; they are later divided by the pass's request count.
    long minorFaults = 0;
    double runQueueSeconds = 0;
    double serverCpuSeconds = 0;
    double idlePercent = 0;
    int requests = 0;
    int failures = 0;
};

// Rebuilds each row's requests from what the server recorded during the pass, keeping arrival
// order, so the baseline sends the same methods, URLs and bodies. Arrivals whose row falls outside
// 0 to rows - 1 are dropped.
std::vector<RowRequests> RequestsByRow(const std::vector<Arrival>& arrivals, int rows)
{
    std::vector<RowRequests> byRow(static_cast<std::size_t>(rows));
    for (const Arrival& arrival : arrivals) {
        if (arrival.row >= 0 && arrival.row < rows)
            byRow[static_cast<std::size_t>(arrival.row)].push_back(
                {arrival.method == "POST", "http://" + arrival.host + arrival.target, arrival.body});
    }
    return byRow;
}

// Counts distinct client ports as connections; two connections that used the same port one after
// the other would count once.
std::size_t Connections(const std::vector<Arrival>& arrivals)
{
    std::set<int> ports;
    for (const Arrival& arrival : arrivals)
        ports.insert(arrival.clientPort);
    return ports.size();
}

BaselineMeasure MeasureBaseline(const BenchServer& server, const std::vector<RowRequests>& rows, int threads)
{
    std::vector<std::string> connectTo;
    for (const std::string& host : ServiceHosts())
        connectTo.push_back(host + "::127.0.0.1:" + std::to_string(server.Port()));
    BaselineMeasure measure;
    const MachineTicks ticksBefore = ReadMachineTicks();
    const double serverBefore = ProcessCpuSeconds(server.Pid());
    const auto start = std::chrono::steady_clock::now();
    const BaselineResult result = RunCurlBaseline(rows, threads, connectTo);
    measure.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    measure.serverCpuSeconds = ProcessCpuSeconds(server.Pid()) - serverBefore;
    measure.idlePercent = IdlePercent(ticksBefore, ReadMachineTicks());
    measure.cpuSeconds = OwnCpuSeconds();
    measure.peakMb = OwnPeakMb();
    measure.minorFaults = OwnMinorFaults();
    measure.requests = result.requests;
    measure.failures = result.failures;
    measure.runQueueSeconds = result.runQueueSeconds;
    return measure;
}

// --- part 1: thread counts beside bare libcurl --------------------------------------------

// What the server and the machine did during a baseline run.
struct BaselineRig {
    int threads = 0;
    std::size_t passRequests = 0;
    std::size_t baseRequests = 0;
    double passFaultsPerPage = 0;
    double baseFaultsPerPage = 0;
    double passRunQueueSeconds = 0;
    double baseRunQueueSeconds = 0;
    double peakMb = 0;
    double serverCpuSeconds = 0;
    double idlePercent = 0;
    int failures = 0;
};

}  // namespace

// Drains earlier arrivals first, so the caller's next TakeArrivals holds only this pass's
// requests.
bool RunPass(const BenchServer& server, PassSetup setup, PassResult& result)
{
    setup.port = server.Port();
    setup.serverPid = server.Pid();
    server.TakeArrivals();  // forget whatever came before
    return RunInChild<PassResult>([&] { return MeasureTarveloPass(setup); }, result, kRunTimeout);
}

// Gives "?" on a formatting error; longer text is cut to 31 characters.
std::string Format(const char* format, double value)
{
    char text[32];
    return std::snprintf(text, sizeof text, format, value) < 0 ? std::string("?") : std::string(text);
}

// Without --rows, at least roundsPerWorker rows per thread: with rows 100 and 20 threads, a
// roundsPerWorker of 10 gives 200 rows. With --rows given, exactly that many rows at every thread
// count.
int PassRows(const Options& options, int threads)
{
    return options.rowsGiven ? options.rows : std::max(options.rows, options.roundsPerWorker * threads);
}

int RunThreadCounts(const Options& options, const BenchServer& server)
{
    std::printf(
        "\nquery pass: %d rows%s x %d requests, server delay %d ms, result pages %d KB, server threads at nice %d; "
        "baseline = the same requests per row through bare libcurl, one reused easy handle per thread\n",
        options.rows,
        options.rowsGiven ? "" : Format(" (or %.0f per thread, where more)", options.roundsPerWorker).c_str(),
        RequestsPerRow(options.keywords), options.server.delayMs, options.server.pageKb, options.server.nice);
    std::printf("%7s %7s %7s %6s %7s %6s %6s %6s %6s %7s %7s %7s %6s %6s %7s\n", "threads", "wall s", "ideal s",
                "/ideal", "base s", "/base", "CPU s", "ms/pg", "vs 1t", "base CPU", "srv CPU", "idle %", "peak MB",
                "rows", "conns");
    int failures = 0;
    double cpuPerPageAtOne = 0;
    std::vector<std::string> misses;
    std::vector<BaselineRig> rig;
    for (const int threads : options.threads) {
        const int passRows = PassRows(options, threads);
        PassResult pass;
        PassSetup setup;
        setup.rows = passRows;
        setup.keywords = options.keywords;
        setup.threads = threads;
        if (!RunPass(server, setup, pass)) {
            std::printf("%7d  run failed\n", threads);
            ++failures;
            continue;
        }
        // Drained after the pass and again after the baseline, so the two runs' arrivals and
        // connections stay apart.
        const std::vector<Arrival> passArrivals = server.TakeArrivals();
        const std::vector<RowRequests> rows = RequestsByRow(passArrivals, passRows);
        BaselineMeasure base;
        const bool baseOk =
            RunInChild<BaselineMeasure>([&] { return MeasureBaseline(server, rows, threads); }, base, kRunTimeout);
        const std::vector<Arrival> baseArrivals = server.TakeArrivals();

        const int requests = passRows * RequestsPerRow(options.keywords);
        // Rounds of rows, ceil(passRows / threads): 200 rows on 20 threads make 10 rounds, 201
        // make 11.
        const int rounds = (passRows + threads - 1) / threads;
        // Wall time if each request cost exactly the server delay: 10 rounds × 8 requests × 50 ms
        // = 4 s.
        const double ideal = rounds * RequestsPerRow(options.keywords) * options.server.delayMs / 1000.0;
        // CPU milliseconds per request.
        const double cpuPerPage = 1000.0 * pass.cpuSeconds / requests;
        // Set only when the loop reaches 1 thread, so counts listed before 1 in --threads print
        // "-" under vs 1t.
        if (threads == 1)
            cpuPerPageAtOne = cpuPerPage;
        const double vsIdeal = ideal > 0 ? pass.wallSeconds / ideal : 0.0;
        const double vsBase = baseOk ? pass.wallSeconds / base.wallSeconds : 0.0;
        const double vsOne = cpuPerPageAtOne > 0 ? cpuPerPage / cpuPerPageAtOne : 0.0;
        std::printf("%7d %7.2f %7.2f %6.3f %7s %6s %6.2f %6.3f %6s %8s %7.2f %7.1f %6.1f %3d/%-3d %3zu/%-3zu\n",
                    threads, pass.wallSeconds, ideal, vsIdeal,
                    baseOk ? Format("%.2f", base.wallSeconds).c_str() : "failed",
                    baseOk ? Format("%.3f", vsBase).c_str() : "-", pass.cpuSeconds, cpuPerPage,
                    vsOne > 0 ? Format("%.2f", vsOne).c_str() : "-",
                    baseOk ? Format("%.2f", base.cpuSeconds).c_str() : "-", pass.serverCpuSeconds, pass.idlePercent,
                    pass.peakMb, pass.rowsCorrect, passRows, Connections(passArrivals), Connections(baseArrivals));
        (void)std::fflush(stdout);
        // Both fault figures divide by the pass's expected request count, so the two columns share
        // a denominator.
        rig.push_back({threads, passArrivals.size(), baseArrivals.size(),
                       static_cast<double>(pass.minorFaults) / requests,
                       static_cast<double>(base.minorFaults) / requests, pass.runQueueSeconds, base.runQueueSeconds,
                       baseOk ? base.peakMb : 0.0, base.serverCpuSeconds, base.idlePercent, base.failures});
        // A thread count counts as failed if any row came out wrong, the baseline run failed, or
        // any baseline request was not answered with 200.
        if (pass.rowsCorrect != passRows || !baseOk || base.failures != 0)
            ++failures;

        // A missed goal is listed at the end but does not change the exit status.
        const auto goal = [&](bool met, const char* what) {
            if (!met)
                misses.push_back(std::to_string(threads) + " threads: " + what);
        };
        // Goals exist only for 5, 20 and 100 threads; other counts are measured without one.
        if (threads == 5) {
            goal(vsBase <= 1.03, "time vs bare libcurl > 1.03");
            goal(vsIdeal <= 1.05, "time vs ideal > 1.05");
            goal(pass.peakMb <= 30, "peak > 30 MB");
        } else if (threads == 20) {
            goal(vsBase <= 1.05, "time vs bare libcurl > 1.05");
            goal(vsOne <= 1.1, "CPU per page vs 1 thread > 1.1");
        } else if (threads == 100) {
            goal(vsBase <= 1.10, "time vs bare libcurl > 1.10");
            goal(vsOne <= 1.2, "CPU per page vs 1 thread > 1.2");
            goal(pass.peakMb <= 60, "peak > 60 MB");
        }
    }
    std::printf(
        "(/ideal, /base: pass time over the ideal and over bare libcurl's; ms/pg: CPU per request; vs 1t: "
        "that over 1 thread's; srv CPU, idle %%: the server's CPU and the machine's idle share during the "
        "pass; conns: connections the server saw, pass/baseline)\n");
    std::printf("%7s %8s %8s | %7s %7s | %7s %7s | %-9s %7s %9s %6s %6s\n", "threads", "pass req", "base req", "flt/pg",
                "base", "runq s", "base", "baseline:", "peak MB", "srv CPU s", "idle %", "failed");
    for (const BaselineRig& r : rig)
        std::printf("%7d %8zu %8zu | %7.1f %7.1f | %7.2f %7.2f | %-9s %7.1f %9.2f %6.1f %6d\n", r.threads,
                    r.passRequests, r.baseRequests, r.passFaultsPerPage, r.baseFaultsPerPage, r.passRunQueueSeconds,
                    r.baseRunQueueSeconds, "", r.peakMb, r.serverCpuSeconds, r.idlePercent, r.failures);
    std::printf(
        "(req: requests the server saw; flt/pg: minor page faults per request, mostly fresh memory touched "
        "for the first time; runq s: time the client's threads were runnable but waiting for a CPU, summed; "
        "each pair the pass's, then the baseline's)\n");
    std::printf(
        "goals: 5 threads /base <= 1.03, /ideal <= 1.05, peak <= 30 MB; 20 threads /base <= 1.05, vs 1t <= "
        "1.1; 100 threads /base <= 1.10, vs 1t <= 1.2, peak <= 60 MB\n");
    for (const std::string& miss : misses)
        std::printf("  missed: %s\n", miss.c_str());
    // The number of failed thread counts, which main adds into its exit status.
    return failures;
}

}  // namespace bench

int main(int argc, char** argv)
{
    bench::QueryBenchOptions options;
    if (!bench::ParseOptions(argc, argv, options)) {
        (void)std::fprintf(stderr,
                           "usage: %s [--rows N] [--keywords K] [--threads a,b,c] [--delay-ms D] [--page-kb K]\n"
                           "          [--parts pass,record,pacing] [--record-runs R] [--gap-ms G] [--server-nice N]\n",
                           argv[0]);
        return 2;
    }
    // Started once and shared by all three parts.
    const bench::BenchServer server(options.server);
    if (!server.Running()) {
        (void)std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    int failures = 0;
    // Parts run in the fixed order pass, record, pacing, whatever order --parts names them in.
    if (options.parts.contains("pass"))
        failures += bench::RunThreadCounts(options, server);
    if (options.parts.contains("record"))
        failures += bench::RunRecording(options, server);
    if (options.parts.contains("pacing"))
        failures += bench::RunPacing(options, server);
    return failures == 0 ? 0 : 1;
}
