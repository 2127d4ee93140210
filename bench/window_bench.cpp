// How the main window answers while a large pass runs: 10,000 rows at 100 threads
// against a local server answering every request after 20 ms, offscreen. One helper
// thread asks the GUI thread for a cell's accessible name every ~10 ms and times the
// round trip; another posts key presses to the list and times their delivery.
//
//   window_bench [--rows N] [--threads T] [--delay-ms D] [--page-kb K] [--max-seconds S]

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QCheckBox>
#include <QInputDevice>
#include <QKeyEvent>
#include <QPushButton>
#include <QTreeView>

#include <curl/curl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_rig.h"
#include "bench_server.h"
#include "gui/app/application.h"
#include "gui/app/main_window.h"
#include "gui/common/thread_count_box.h"
#include "sitelist/row_store.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench::Domain;
using bench::Keyword;

// The defaults are the 10,000 rows at 100 threads described at the top.
struct Options {
    int rows = 10'000;
    int threads = 100;
    bench::ServerOptions server{20, 300};
    int maxSeconds = 120;  // the pass is stopped after this, finished or not
    // The server stands for machines elsewhere; a nice value or a session of its own
    // keeps it from competing with the window as no remote service would. Each entry
    // is one measured pass.
    struct ServerRun {
        int nice = 0;
        bool ownSession = false;
    };
    // Three passes by default: nice 0 in this session, nice 0 in a session of its own, and nice
    // 19. The first list flag given replaces the whole list.
    std::vector<ServerRun> serverRuns{{0, false}, {0, true}, {19, false}};
};

// Splits comma-separated numbers into `values`, where emplace_back adds the slot that ParseNumber
// fills. It returns false at the first item ParseNumber rejects, and for empty text. A trailing
// comma ends the loop without adding another item.
bool ParseList(const char* text, std::vector<int>& values)
{
    values.clear();
    for (std::string_view rest = text; !rest.empty();) {
        const std::size_t comma = rest.find(',');
        if (!bench::ParseNumber(rest.substr(0, comma), values.emplace_back()))
            return false;
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return !values.empty();
}

bool ParseOptions(int argc, char** argv, Options& options)
{
    bool givenRuns = false;
    // Options come as name-value pairs. An unknown name leaves `read` false and fails the whole
    // parse.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        const char* value = argv[i + 1];
        bool read = false;
        if (arg == "--rows")
            read = bench::ParseNumber(value, options.rows);
        else if (arg == "--threads")
            read = bench::ParseNumber(value, options.threads);
        else if (arg == "--delay-ms")
            read = bench::ParseNumber(value, options.server.delayMs);
        else if (arg == "--page-kb")
            read = bench::ParseNumber(value, options.server.pageKb);
        else if (arg == "--max-seconds")
            read = bench::ParseNumber(value, options.maxSeconds);
        else if (arg == "--server-nice" || arg == "--server-own-session") {
            std::vector<int> nice;
            read = ParseList(value, nice);
            // Later list flags append rather than clear, so --server-nice 0,19
            // --server-own-session 0 gives three runs.
            if (!givenRuns)
                options.serverRuns.clear();
            givenRuns = true;
            for (const int n : nice)
                options.serverRuns.push_back({n, arg == "--server-own-session"});
        }
        if (!read)
            return false;
    }
    // An even argc means a name was left without a value. A delay of 0 is allowed, but the other
    // sizes must be positive.
    return argc % 2 == 1 && options.rows > 0 && options.threads > 0 && options.server.delayMs >= 0
           && options.server.pageKb > 0 && options.maxSeconds > 0;
}

// Writes one CRLF-ended line per row: the domain, '|', then three comma-separated keywords. trunc
// replaces a list left by an earlier run in the same directory.
void WriteSiteList(const std::filesystem::path& file, int rows)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (int row = 0; row < rows; ++row)
        out << Domain(row) << '|' << Keyword(row, 1) << ',' << Keyword(row, 2) << ',' << Keyword(row, 3) << "\r\n";
}

// Timestamps each key press that reaches the list.
class KeyWatch : public QObject {
public:
    // Runs on the GUI thread for each event sent to the list. It stamps each KeyPress under the
    // mutex and wakes ProbeKeys. Returning false lets the list still handle the key and move its
    // current row.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const std::lock_guard lock(mutex);
            deliveredAt = Clock::now();
            ++delivered;
            changed.notify_all();
        }
        return false;
    }

    // Shared with the ProbeKeys thread: deliveredAt and delivered are touched only while this
    // mutex is held.
    std::mutex mutex;
    std::condition_variable changed;
    Clock::time_point deliveredAt;
    int delivered = 0;
};

struct Latencies {
    std::vector<double> ms;
    int unanswered = 0;
    int emptyAnswers = 0;  // an accessibility read that found no cell or no name

    // Nearest rank on a sorted copy, at index round(p / 100 * (n - 1)). With 1,000 samples, p99 is
    // index 989. It returns 0 when there are no samples.
    double Percentile(double p) const
    {
        if (ms.empty())
            return 0;
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        const auto at = static_cast<std::size_t>(std::lround(p / 100.0 * static_cast<double>(sorted.size() - 1)));
        return sorted[std::min(at, sorted.size() - 1)];
    }
};

double Milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Round trips of an accessibility read answered on the GUI thread, every ~10 ms.
void ProbeAccessibility(tarvelo::MainWindow& window, const std::atomic<bool>& measuring, Latencies& out)
{
    QTreeView* list = window.Controls().siteList;
    int probe = 0;
    while (measuring.load()) {
        // The site cells of the first rows, whose rows the pass writes into early on; a
        // site cell is never empty, so an empty answer is a failed read.
        const int child = tarvelo::kColumnCount * (1 + probe % 20);
        ++probe;
        QString name;
        const Clock::time_point asked = Clock::now();
        // BlockingQueuedConnection runs the lambda on the window's thread and holds this thread
        // until it returns. That is why `name` can be captured by reference, and why the time
        // covers the queue wait as well as the read.
        const bool invoked = QMetaObject::invokeMethod(
            &window,
            [list, child, &name] {
                if (QAccessibleInterface* table = QAccessible::queryAccessibleInterface(list)) {
                    if (QAccessibleInterface* cell = table->child(child))
                        name = cell->text(QAccessible::Name);
                }
            },
            Qt::BlockingQueuedConnection);
        if (invoked)
            out.ms.push_back(Milliseconds(Clock::now() - asked));
        else
            ++out.unanswered;
        // Counted even when the call failed, since `name` stays empty then.
        if (name.isEmpty())
            ++out.emptyAnswers;
        // Keeps a fixed cadence. A round trip longer than 10 ms starts the next probe at once.
        std::this_thread::sleep_until(asked + std::chrono::milliseconds(10));
    }
}

// Key presses posted to the list, every ~50 ms, each timed to its delivery.
void ProbeKeys(QTreeView* list, KeyWatch& watch, const std::atomic<bool>& measuring, Latencies& out)
{
    int sent = 0;
    while (measuring.load()) {
        // Alternating Down and Up keeps the current row near the top instead of walking down the
        // list.
        const Qt::Key key = sent % 2 == 0 ? Qt::Key_Down : Qt::Key_Up;
        ++sent;
        const Clock::time_point posted = Clock::now();
        // Posting from this helper thread queues the events for the GUI thread, and Qt takes
        // ownership of them.
        QCoreApplication::postEvent(list, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier));
        QCoreApplication::postEvent(list, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier));
        {
            std::unique_lock lock(watch.mutex);
            // Waits up to 5 s for the filter's count to reach the number sent. The latency runs
            // from posting to the filter's stamp, not to this thread waking.
            if (watch.changed.wait_for(lock, std::chrono::seconds(5), [&] { return watch.delivered >= sent; }))
                out.ms.push_back(Milliseconds(watch.deliveredAt - posted));
            else
                ++out.unanswered;
        }
        std::this_thread::sleep_until(posted + std::chrono::milliseconds(50));
    }
}

// Plain values only: it crosses from the child to the parent through a pipe.
struct LatencySummary {
    int samples = 0;
    int unanswered = 0;
    int emptyAnswers = 0;
    double p50 = 0;
    double p99 = 0;
    double max = 0;
};

// The maximum is 0 when there are no samples, like the percentiles.
LatencySummary Summarize(const Latencies& latencies)
{
    LatencySummary summary;
    summary.samples = static_cast<int>(latencies.ms.size());
    summary.unanswered = latencies.unanswered;
    summary.emptyAnswers = latencies.emptyAnswers;
    summary.p50 = latencies.Percentile(50);
    summary.p99 = latencies.Percentile(99);
    summary.max = latencies.ms.empty() ? 0.0 : *std::max_element(latencies.ms.begin(), latencies.ms.end());
    return summary;
}

// ok stays false unless the server started and both probes gathered samples. stopped means the
// pass was still running at the deadline.
struct WindowMeasure {
    bool ok = false;
    double passSeconds = 0;
    int rowsFinished = 0;
    bool stopped = false;
    double ownCpuSeconds = 0;
    double serverCpuSeconds = 0;
    double idlePercent = 0;
    double peakMb = 0;
    double guiCpuSeconds = 0;
    double guiWaitSeconds = 0;  // runnable, waiting for a CPU
    LatencySummary accessibility;
    LatencySummary keys;
};

// One pass through the window, in this process, against a server of its own run as
// `run` says.
WindowMeasure MeasureWindow(const Options& options, const std::filesystem::path& directory, Options::ServerRun run)
{
    WindowMeasure measure;
    bench::ServerOptions serverOptions = options.server;
    serverOptions.nice = run.nice;
    serverOptions.ownSession = run.ownSession;
    // Before any thread: the server is a fork of this process.
    const bench::BenchServer server(serverOptions);
    if (!server.Running())
        return measure;
    const std::filesystem::path siteList = directory / "site-list.txt";
    WriteSiteList(siteList, options.rows);
    // Whatever the window keeps beside its list lands in the temporary directory.
    std::filesystem::current_path(directory);

    // libcurl's global set-up comes before the engine starts any thread.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    bench::RouteServiceHosts(server.Port());
    // Static so that argc and argv outlive the QApplication, which keeps references to them.
    static char name[] = "window_bench";
    static char* argv[] = {name, nullptr};
    static int argc = 1;
    QApplication app(argc, argv);
    tarvelo::PrepareApplication(app);
    // The GUI thread's kernel id, so that its CPU time and run-queue wait can be read before and
    // after the pass.
    const auto guiThread = static_cast<pid_t>(syscall(SYS_gettid));

    tarvelo::MainWindow window(siteList);
    const tarvelo::MainWindowControls& controls = window.Controls();
    KeyWatch watch;
    controls.siteList->installEventFilter(&watch);
    window.show();
    QCoreApplication::processEvents();
    controls.siteList->setFocus();
    // Gives Up and Down a current row to move from.
    controls.siteList->setCurrentIndex(controls.siteList->model()->index(0, 0));
    for (QCheckBox* box : controls.lookups)
        box->setChecked(true);
    controls.threadCount->setText(QString::number(options.threads));
    // A key event made on a helper thread would create the keyboard device there.
    QInputDevice::primaryKeyboard();

    std::atomic<bool> measuring{true};
    Latencies accessibility;
    Latencies keys;
    tarvelo::PassProgress progress;
    // The baselines are taken just before the click, so only the pass falls between them and the
    // readings after it.
    const bench::ThreadSchedule guiBefore = bench::ReadThreadSchedule(guiThread);
    const double serverBefore = bench::ProcessCpuSeconds(server.Pid());
    const double ownBefore = bench::OwnCpuSeconds();
    const bench::MachineTicks ticksBefore = bench::ReadMachineTicks();
    const Clock::time_point start = Clock::now();

    controls.query->click();
    std::thread accessibilityProbe([&] { ProbeAccessibility(window, measuring, accessibility); });
    std::thread keyProbe([&] { ProbeKeys(controls.siteList, watch, measuring, keys); });
    // Ends the measurement when the pass stops running or the deadline passes, whichever comes
    // first.
    std::thread referee([&] {
        const Clock::time_point deadline = start + std::chrono::seconds(options.maxSeconds);
        // The pass starts on an engine thread; give it a moment to show as running.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        while (window.Engine().Progress().running && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        measure.passSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        progress = window.Engine().Progress();
        // The probes stop and are joined before quit is posted: an accessibility call blocked on a
        // GUI loop that had already ended would never return.
        measuring.store(false);
        accessibilityProbe.join();
        keyProbe.join();
        QMetaObject::invokeMethod(
            &app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    // Runs the GUI loop for the whole pass and returns once the referee's queued quit runs.
    app.exec();
    referee.join();
    const bench::ThreadSchedule guiAfter = bench::ReadThreadSchedule(guiThread);
    measure.serverCpuSeconds = bench::ProcessCpuSeconds(server.Pid()) - serverBefore;
    measure.idlePercent = bench::IdlePercent(ticksBefore, bench::ReadMachineTicks());
    measure.ownCpuSeconds = bench::OwnCpuSeconds() - ownBefore;
    measure.peakMb = bench::OwnPeakMb();
    measure.guiCpuSeconds = guiAfter.cpuSeconds - guiBefore.cpuSeconds;
    measure.guiWaitSeconds = guiAfter.waitSeconds - guiBefore.waitSeconds;
    measure.rowsFinished = progress.finished;
    measure.stopped = progress.running;
    if (measure.stopped)
        window.Engine().StopPasses();
    window.Engine().WaitUntilIdle(std::chrono::seconds(10));
    measure.accessibility = Summarize(accessibility);
    measure.keys = Summarize(keys);
    measure.ok = measure.accessibility.samples > 0 && measure.keys.samples > 0;
    return measure;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        (void)std::fprintf(stderr,
                           "usage: %s [--rows N] [--threads T] [--delay-ms D] [--page-kb K] [--max-seconds S] "
                           "[--server-nice a,b] [--server-own-session a,b]\n",
                           argv[0]);
        return 2;
    }
    char pattern[] = "/tmp/tarvelo-window-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path directory = pattern;
    // Set before any QApplication is built, which happens in each child.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (getenv("XDG_RUNTIME_DIR") == nullptr)
        setenv("XDG_RUNTIME_DIR", directory.c_str(), 1);  // private (0700), and quiets Qt's warning

    // rounds is the row count divided by threads, rounded up. The ideal time assumes 8 requests
    // per row, that is 5 + 3 keywords. For 10,000 rows at 100 threads and 20 ms: 100 * 8 * 20 /
    // 1000 = 16 s.
    const int rounds = (options.rows + options.threads - 1) / options.threads;
    std::printf(
        "window during a pass: %d rows at %d threads (ideal %.2f s), server delay %d ms, result pages %d KB, "
        "offscreen; each line a fresh process with its own server, whose threads run at the nice value "
        "given, in Tarvelo's session or (sid) in one of their own\n",
        options.rows, options.threads, rounds * 8 * options.server.delayMs / 1000.0, options.server.delayMs,
        options.server.pageKb);
    std::printf("%-11s %7s %6s %8s %8s | %6s %6s %6s %6s | %6s %6s %6s %6s | %7s %7s %6s %7s | %s\n", "server",
                "pass s", "rows", "GUI CPU", "GUI wait", "a11y n", "p50", "p99", "max", "key n", "p50", "p99", "max",
                "CPU s", "srv CPU", "idle %", "peak MB", "goals");
    int failures = 0;
    for (const Options::ServerRun& run : options.serverRuns) {
        const std::string name = "nice " + std::to_string(run.nice) + (run.ownSession ? " sid" : "");
        WindowMeasure m;
        // Each run is a fresh child process that reports back through WindowMeasure. The parent
        // gives it 120 s beyond --max-seconds before treating it as failed.
        const bool ok = bench::RunInChild<WindowMeasure>([&] { return MeasureWindow(options, directory, run); }, m,
                                                         std::chrono::seconds(options.maxSeconds + 120));
        if (!ok || !m.ok) {
            std::printf("%-11s run failed\n", name.c_str());
            ++failures;
            continue;
        }
        // Empty key answers are not counted, since ProbeKeys never records any.
        const bool met = m.accessibility.p99 <= 30 && m.accessibility.max <= 100 && m.keys.max <= 100
                         && m.accessibility.unanswered == 0 && m.keys.unanswered == 0
                         && m.accessibility.emptyAnswers == 0;
        std::printf(
            "%-11s %7.2f %5d%c %8.2f %8.2f | %6d %6.1f %6.1f %6.1f | %6d %6.1f %6.1f %6.1f | %7.2f %7.2f "
            "%6.1f %7.1f | %s\n",
            name.c_str(), m.passSeconds, m.rowsFinished, m.stopped ? '*' : ' ', m.guiCpuSeconds, m.guiWaitSeconds,
            m.accessibility.samples, m.accessibility.p50, m.accessibility.p99, m.accessibility.max, m.keys.samples,
            m.keys.p50, m.keys.p99, m.keys.max, m.ownCpuSeconds, m.serverCpuSeconds, m.idlePercent, m.peakMb,
            met ? "met" : "missed");
        (void)std::fflush(stdout);
    }
    std::printf(
        "(latencies in ms; a11y: a cell's accessible name read on the GUI thread through a blocking queued "
        "call from another thread every ~10 ms; key: Down/Up posted to the list every ~50 ms, timed to its "
        "delivery; GUI wait: time the GUI thread was runnable but waiting for a CPU; rows: finished, * when the "
        "pass was stopped at --max-seconds)\n");
    std::printf("goals: a11y p99 <= 30 ms and max <= 100 ms; key max <= 100 ms; every read answered\n");
    // Also removes the site list and whatever the windows left in the directory.
    std::filesystem::remove_all(directory);
    return failures == 0 ? 0 : 1;
}
