// Opening a site list: the time to a loaded row store and to the main window painted
// (offscreen), with the peak resident memory of each, for ordinary lists of 100 k and
// 1 M lines and for two hostile ones (a 10 MB line of "|", a 50 MB line). Each figure
// comes from a fresh child process, so one case's memory never counts in another's.

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTreeView>

#include <curl/curl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gui/app/application.h"
#include "gui/app/main_window.h"
#include "sitelist/row_store.h"
#include "sitelist/site_list_file.h"
#include "text/codepage.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Case {
    const char* name;
    std::function<void(std::ofstream&)> write;
};

// An ordinary line as users keep them: a domain and three keywords, GBK, CR LF.
void WriteOrdinaryLines(std::ofstream& out, int lines)
{
    const std::string keywords = tarvelo::Utf8ToGbk("|关键字一,关键字二,seo\r\n");
    std::string block;
    for (int i = 0; i < lines; ++i) {
        block += "site" + std::to_string(i) + ".example.com";
        block += keywords;
        if (block.size() > (1 << 20)) {
            out << block;
            block.clear();
        }
    }
    out << block;
}

void WriteRepeated(std::ofstream& out, const std::string& piece, std::size_t totalBytes)
{
    std::string block;
    while (block.size() < (1 << 20))
        block += piece;
    std::size_t written = 0;
    while (written < totalBytes) {
        const std::size_t n = std::min(block.size(), totalBytes - written);
        out.write(block.data(), static_cast<std::streamsize>(n));
        written += n;
    }
}

std::vector<Case> AllCases()
{
    constexpr std::size_t kMegabyte = std::size_t{1000} * 1000;
    return {
        {"100k lines", [](std::ofstream& out) { WriteOrdinaryLines(out, 100'000); }},
        {"1M lines", [](std::ofstream& out) { WriteOrdinaryLines(out, 1'000'000); }},
        {"10 MB of |", [](std::ofstream& out) { WriteRepeated(out, "|", 10 * kMegabyte); }},
        {"50 MB line",
         [](std::ofstream& out) {
             // One site whose keyword field runs to 50 MB.
             out << "site.example.com|";
             WriteRepeated(out, tarvelo::Utf8ToGbk("关键字一,seo,"), 50 * kMegabyte);
             out << "\r\n";
         }},
    };
}

struct Measurement {
    bool ok = false;
    bool timedOut = false;
    double seconds = 0;      // to the loaded store, or to the window painted
    double loadSeconds = 0;  // window mode: the window's construction, which loads the list
    long peakRssKb = 0;
    long long heapBytes = 0;  // store mode: heap in use by the store once loaded
    int rows = 0;
};

long PeakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

long long HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long long>(info.uordblks) + static_cast<long long>(info.hblkhd);
}

Measurement MeasureStore(const std::filesystem::path& file)
{
    Measurement m;
    const long long heapBefore = HeapInUse();
    auto* store = new tarvelo::RowStore;  // kept: the heap figure is the loaded store's
    const Clock::time_point start = Clock::now();
    tarvelo::LoadSiteList(*store, file);
    m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    m.heapBytes = HeapInUse() - heapBefore;
    m.rows = store->RowCount();
    m.peakRssKb = PeakRssKb();
    m.ok = true;
    return m;
}

// Notes the first paint of the list's rows.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget* viewport) : viewport_(viewport) {}
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == viewport_ && event->type() == QEvent::Paint)
            painted = true;
        return false;
    }

private:
    QWidget* viewport_;
};

Measurement MeasureWindow(const std::filesystem::path& file, double timeoutSeconds)
{
    Measurement m;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (getenv("XDG_RUNTIME_DIR") == nullptr)
        setenv("XDG_RUNTIME_DIR", file.parent_path().c_str(), 1);  // private (0700), and quiets Qt's warning
    static char name[] = "load_bench";
    static char* argv[] = {name, nullptr};
    static int argc = 1;
    auto* app = new QApplication(argc, argv);
    tarvelo::PrepareApplication(*app);

    const Clock::time_point start = Clock::now();
    auto* window = new tarvelo::MainWindow(file);
    m.loadSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    QWidget* viewport = window->Controls().siteList->viewport();
    PaintWatch watch(viewport);
    viewport->installEventFilter(&watch);
    window->show();
    QElapsedTimer waited;
    waited.start();
    while (!watch.painted) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (static_cast<double>(waited.elapsed()) / 1000.0 > timeoutSeconds) {
            m.timedOut = true;
            break;
        }
    }
    m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    m.rows = window->Store().RowCount();
    m.peakRssKb = PeakRssKb();
    m.ok = !m.timedOut;
    return m;
}

// Runs `measure` in a child process, which the parent kills after `timeoutSeconds`.
Measurement InChild(const std::function<Measurement()>& measure, double timeoutSeconds)
{
    Measurement result;
    int fds[2];
    if (pipe(fds) != 0)
        return result;
    // Flushed so the child does not write the parent's pending output a second time.
    static_cast<void>(std::fflush(stdout));
    const pid_t child = fork();
    if (child < 0)
        return result;
    if (child == 0) {
        close(fds[0]);
        const Measurement measured = measure();
        const bool sent = write(fds[1], &measured, sizeof measured) == static_cast<ssize_t>(sizeof measured);
        // No teardown: a million rows and a window go with the process.
        std::_Exit(sent ? 0 : 1);
    }
    close(fds[1]);
    const Clock::time_point start = Clock::now();
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::duration<double>(Clock::now() - start).count() > timeoutSeconds + 10) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            close(fds[0]);
            result.timedOut = true;
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const bool received = read(fds[0], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
    close(fds[0]);
    if (!received || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        result.ok = false;
    return result;
}

struct Options {
    bool store = true;
    bool window = true;
    double timeoutSeconds = 180;
    std::vector<std::string> only;  // case names to run; all when empty
};

bool ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--store-only") {
            options.window = false;
        } else if (arg == "--window-only") {
            options.store = false;
        } else if (arg == "--timeout" && i + 1 < argc) {
            options.timeoutSeconds = std::strtod(argv[++i], nullptr);
        } else if (arg == "--case" && i + 1 < argc) {
            options.only.emplace_back(argv[++i]);
        } else {
            return false;
        }
    }
    return true;
}

std::string Cell(const Measurement& m, double value, const char* format)
{
    if (m.timedOut)
        return "timeout";
    if (!m.ok)
        return "failed";
    char buffer[32];
    // A cell too wide for the buffer is cut short; the table still reads.
    static_cast<void>(std::snprintf(buffer, sizeof buffer, format, value));
    return buffer;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        static_cast<void>(
            std::fprintf(stderr, "usage: %s [--store-only | --window-only] [--timeout S] [--case NAME]...\n", argv[0]));
        return 2;
    }

    char pattern[] = "/tmp/tarvelo-load-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path directory = pattern;

    std::printf(
        "site-list load: store = lines parsed into the row store; window = main window constructed,\n"
        "shown and its list painted (offscreen). Peak MB is the child process's resident peak.\n");
    std::printf("%-12s %8s %8s | %8s %8s %9s | %8s %8s %8s\n", "case", "file MB", "rows", "store s", "peak MB",
                "heap B/row", "load s", "shown s", "peak MB");
    int failures = 0;
    for (const Case& c : AllCases()) {
        if (!options.only.empty() && std::find(options.only.begin(), options.only.end(), c.name) == options.only.end())
            continue;
        const std::filesystem::path file = directory / "site-list.txt";
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            c.write(out);
        }
        const double fileMb = static_cast<double>(std::filesystem::file_size(file)) / 1e6;

        Measurement store;
        Measurement window;
        if (options.store)
            store = InChild([&] { return MeasureStore(file); }, options.timeoutSeconds);
        if (options.window)
            window = InChild([&] { return MeasureWindow(file, options.timeoutSeconds); }, options.timeoutSeconds);
        const int rows = store.ok ? store.rows : window.rows;
        std::printf(
            "%-12s %8.1f %8d | %8s %8s %9s | %8s %8s %8s\n", c.name, fileMb, rows,
            options.store ? Cell(store, store.seconds, "%.2f").c_str() : "-",
            options.store ? Cell(store, static_cast<double>(store.peakRssKb) / 1024.0, "%.1f").c_str() : "-",
            options.store && store.rows > 0
                ? Cell(store, static_cast<double>(store.heapBytes) / store.rows, "%.0f").c_str()
                : "-",
            options.window ? Cell(window, window.loadSeconds, "%.2f").c_str() : "-",
            options.window ? Cell(window, window.seconds, "%.2f").c_str() : "-",
            options.window ? Cell(window, static_cast<double>(window.peakRssKb) / 1024.0, "%.1f").c_str() : "-");
        static_cast<void>(std::fflush(stdout));  // each row shows as soon as it is measured
        if ((options.store && !store.ok) || (options.window && !window.ok))
            ++failures;
        std::filesystem::remove(file);
    }
    std::filesystem::remove_all(directory);
    std::printf("goals: 1M lines shown within 2 s and under 400 MB; any file's peak a small multiple of its size\n");
    return failures == 0 ? 0 : 1;
}
