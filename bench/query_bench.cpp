// Throughput of a query pass: every look-up ticked, each row's three keywords found on
// result page 1, so 8 requests per row, against a local server that answers each
// request after a fixed delay. The server runs in a process of its own and every thread
// count in a fresh child, so CPU time and peak memory are the client's alone.
//
//   query_bench [--rows N] [--threads a,b,c] [--delay-ms D] [--page-kb K]

#include <curl/curl.h>
#include <httplib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "query/query_engine.h"
#include "sitelist/row_store.h"
#include "text/codepage.h"
#include "web/endpoints.h"
#include "web/host_routing.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRequestsPerRow = 8;

struct Options {
    int rows = 200;
    std::vector<int> threads{1, 5, 20, 100};
    int delayMs = 50;
    int pageKb = 300;
};

struct RunResult {
    double wallSeconds = 0;
    double cpuSeconds = 0;
    long peakRssKb = 0;
    int rowsCorrect = 0;
};

std::vector<int> ParseList(const char* text)
{
    std::vector<int> values;
    for (const char* p = text; *p != '\0';) {
        char* end = nullptr;
        const long value = std::strtol(p, &end, 10);
        if (end == p)
            break;
        if (value > 0)
            values.push_back(static_cast<int>(value));
        p = *end == ',' ? end + 1 : end;
    }
    return values;
}

bool ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--rows" && hasValue)
            options.rows = std::atoi(argv[++i]);
        else if (arg == "--threads" && hasValue)
            options.threads = ParseList(argv[++i]);
        else if (arg == "--delay-ms" && hasValue)
            options.delayMs = std::atoi(argv[++i]);
        else if (arg == "--page-kb" && hasValue)
            options.pageKb = std::atoi(argv[++i]);
        else
            return false;
    }
    return options.rows > 0 && !options.threads.empty() && options.delayMs >= 0 && options.pageKb > 0;
}

std::string Domain(int row)
{
    return "site" + std::to_string(row) + ".example";
}

// GBK keyword "优化<row>-<k>"; the server finds the row from its digits.
std::string Keyword(int row, int k)
{
    return "\xd3\xc5\xbb\xaf" + std::to_string(row) + "-" + std::to_string(k);
}

// --- the server ------------------------------------------------------------------

// A stretch of a result page of other sites, about `bytes` long: markup, inline style
// and script, and Chinese titles and abstracts, none of the markers.
std::string ResultFiller(std::size_t bytes)
{
    std::string filler;
    filler.reserve(bytes + 2048);
    for (int n = 0; filler.size() < bytes; ++n) {
        const std::string id = std::to_string(n);
        filler += "<div class=\"result c-container new-pmd\" id=\"" + id
            + "\" srcid=\"1599\" tpl=\"se_com_default\" data-click=\"{'rsv_bdr':'0','p5':" + id
            + "}\"><h3 class=\"t\"><a data-click=\"{'F':'778317EA','F1':'9D73F1E4','F2':'4CA6DE6B'}\" "
              "href=\"http://www.baidu.com/link?url=kTq3Yv8qzW" + id + "xNf0Lw\" target=\"_blank\">"
              "网站建设_网页设计_企业网站制作公司 - 专业建站服务商</a></h3>"
              "<div class=\"c-row c-gap-top-small\"><div class=\"c-span18 c-span-last\">"
              "<div class=\"c-abstract\"><span class=\" newTimeFactor_before_abs m\">2023年11月5日&nbsp;-&nbsp;</span>"
              "专业提供网站建设、网页设计、网站优化、小程序开发等服务，十余年建站经验，"
              "为上千家企业量身定制高品质网站，售后服务完善，欢迎来电咨询。</div>"
              "<div class=\"f13 c-gap-top-xsmall se_st_footer user-avatar\"><a target=\"_blank\" "
              "href=\"http://www.baidu.com/link?url=kTq3Yv8qzW" + id + "\" class=\"c-showurl c-color-gray\" "
              "style=\"text-decoration:none;position:relative;\">www.other" + id + ".org/&nbsp;</a>"
              "<div class=\"c-tools c-gap-left\" id=\"tools_" + id + "\" data-tools='{\"title\":\"网站建设\","
              "\"url\":\"http://www.baidu.com/link?url=kTq3Yv8qzW\"}'><i class=\"c-icon f13\">&#xe62b;</i></div>"
              "</div></div></div></div>\n";
        if (n % 10 == 9) {
            filler += "<script>(function(){var a=document.getElementById('content_left');if(a){a.setAttribute("
                      "'data-n','" + id + "');}window.bds=window.bds||{};bds.comm=bds.comm||{};"
                      "bds.comm.ubsurl='http://sclick.baidu.com/w.gif';})();</script>\n"
                      "<style>.c-container .t{font-size:medium;font-weight:400}.c-abstract{line-height:1.54}"
                      ".result .c-tools{display:inline}.new-pmd .c-showurl{color:#626675}</style>\n";
        }
    }
    return filler;
}

struct Pages {
    std::string searchHead;  // up to the results
    std::string fillerFront;
    std::string fillerBack;
    std::string searchTail;
    std::string rankFront;
    std::string rankBack;
    std::string ipFront;  // GBK
    std::string ipBack;   // GBK
};

Pages BuildPages(const Options& options)
{
    Pages pages;
    pages.searchHead =
        "<!DOCTYPE html><html><head><meta http-equiv=\"content-type\" content=\"text/html;charset=utf-8\">"
        "<title>百度搜索</title></head><body><div id=\"wrapper\"><div id=\"head\"><form name=\"f\" "
        "action=\"/s\"><input name=\"wd\" class=\"s_ipt\"></form></div><div id=\"container\">\n";
    pages.searchTail = "</div><div id=\"page\"><a href=\"/s?wd=x&pn=10\">下一页&gt;</a></div>"
                       "<div id=\"foot\">&copy;2024 Baidu 使用百度前必读 意见反馈 京ICP证030173号</div></body></html>\n";
    const std::size_t size = static_cast<std::size_t>(options.pageKb) * 1024;
    const std::size_t filler = size - std::min(size, pages.searchHead.size() + pages.searchTail.size() + 300);
    // The looked-for entry stands four fifths down the page, as a site low on page 1.
    pages.fillerFront = ResultFiller(filler * 4 / 5);
    pages.fillerBack = ResultFiller(filler - std::min(filler, pages.fillerFront.size()));

    const std::string rankFiller = ResultFiller(size / 6);
    pages.rankFront = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>百度权重查询 - 爱站网</title>"
                      "</head><body><div class=\"box\">\n" + rankFiller;
    pages.rankBack = rankFiller + "</div><div class=\"footer\">爱站网 版权所有</div></body></html>\n";

    const std::string ipFiller = ResultFiller(size / 30);
    pages.ipFront = tarvelo::Utf8ToGbk(
        "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">"
        "<title>iP地址查询--手机号码查询归属地</title></head><body>" + ipFiller + "<table><tr><td align=\"center\">");
    pages.ipBack = tarvelo::Utf8ToGbk("\n<ul><li>本站数据：中国 电信</li></ul></td></tr></table>" + ipFiller
                                      + "</body></html>\n");
    return pages;
}

int RowOfDigits(const std::string& text)
{
    const std::size_t digit = text.find_first_of("0123456789");
    return digit == std::string::npos ? 0 : std::atoi(text.c_str() + digit);
}

// A response made of the prebuilt page parts and one piece of its own, written straight
// from where they lie, so the server spends little of the machine's CPU on copies.
struct PieceBody {
    std::string middle;
    std::vector<std::string_view> parts;
    std::size_t size = 0;
};

void ServePieces(httplib::Response& response, const char* contentType,
                 std::initializer_list<const std::string*> parts, std::string middle)
{
    auto body = std::make_shared<PieceBody>();
    body->middle = std::move(middle);
    for (const std::string* part : parts) {
        body->parts.emplace_back(part == nullptr ? std::string_view(body->middle) : std::string_view(*part));
        body->size += body->parts.back().size();
    }
    response.set_content_provider(
        body->size, contentType, [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            const std::size_t end = offset + length;
            std::size_t at = 0;
            for (const std::string_view part : body->parts) {
                const std::size_t partEnd = at + part.size();
                if (partEnd > offset && at < end) {
                    const std::size_t from = std::max(at, offset) - at;
                    const std::size_t to = std::min(partEnd, end) - at;
                    if (!sink.write(part.data() + from, to - from))
                        return false;
                }
                at = partEnd;
            }
            return true;
        });
}

[[noreturn]] void RunServer(const Options& options, int portFd, int controlFd)
{
    const Pages pages = BuildPages(options);
    const auto delay = std::chrono::milliseconds(options.delayMs);

    httplib::Server server;
    // Each kept-alive client connection holds a server thread; the clients' handles each
    // keep one connection per host, so be generous.
    server.new_task_queue = [] { return new httplib::ThreadPool(1024); };
    server.set_tcp_nodelay(true);
    server.set_keep_alive_max_count(1000000);
    server.set_keep_alive_timeout(30);
    // The library listens with a backlog of 5: a burst of new connections overflows it
    // and the clients' SYNs are retried a second later. Keep the socket to widen it.
    int listening = -1;
    server.set_socket_options([&listening](int socket) {
        const int on = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        listening = socket;
    });

    server.Get("/s", [&](const httplib::Request& request, httplib::Response& response) {
        const Clock::time_point due = Clock::now() + delay;
        const std::string wd = request.get_param_value("wd");
        std::string middle;
        if (request.has_param("pn")) {
            middle = "<div class=\"result c-container\"><h3 class=\"t\"><a href=\"http://www.baidu.com/link?url=q\">"
                     "优化 - 示例站点</a></h3><div class=\"f13\"><span class=\"g\">  "
                + Domain(RowOfDigits(wd)) + "/&nbsp;2024-05-01&nbsp;</span></div></div>\n";
        } else if (wd.starts_with("site:")) {
            middle = "<div class=\"nums\">找到相关结果数约1,230个</div>\n";
        } else if (wd.starts_with("domain:")) {
            middle = "<div class=\"nums\"><span class=\"nums_text\">百度为您找到相关结果约5,670个</span></div>\n";
        } else {
            middle = "<div class=\"f13\"><span class=\"c-showurl\"><b>" + wd
                + "</b>/ 2024-05-01 </span> - <a data-nolog href=\"http://cache.baiducontent.com/c?m=9\">百度快照</a></div>\n";
        }
        std::this_thread::sleep_until(due);
        // The counts and the snapshot stand near the top, the ranked entry low down;
        // nullptr marks where this request's own piece goes.
        if (request.has_param("pn")) {
            ServePieces(response, "text/html; charset=utf-8",
                        {&pages.searchHead, &pages.fillerFront, nullptr, &pages.fillerBack, &pages.searchTail},
                        std::move(middle));
        } else {
            ServePieces(response, "text/html; charset=utf-8",
                        {&pages.searchHead, nullptr, &pages.fillerFront, &pages.fillerBack, &pages.searchTail},
                        std::move(middle));
        }
    });
    server.Post(R"(/baidu/.*)", [&](const httplib::Request&, httplib::Response& response) {
        const Clock::time_point due = Clock::now() + delay;
        std::this_thread::sleep_until(due);
        response.set_header("Set-Cookie", "PHPSESSID=bench1; path=/");
        ServePieces(response, "text/html; charset=utf-8", {&pages.rankFront, nullptr, &pages.rankBack},
                    "<ul><li>百度权重：<img src=\"http://static.aizhan.com/images/brs/4.gif\" alt=\"4\"></li>\n"
                    "<li>预计百度来路:\n<span class=\"red\">1,234</span>\nIP</li></ul>\n");
    });
    server.Get("/ips138.asp", [&](const httplib::Request& request, httplib::Response& response) {
        const Clock::time_point due = Clock::now() + delay;
        const std::string row = std::to_string(RowOfDigits(request.get_param_value("ip")) % 250);
        std::string middle = "<h1><font color=\"blue\">" + request.get_param_value("ip") + " >> 10.0." + row
            + "." + row + "</font></h1></td>";
        std::this_thread::sleep_until(due);
        ServePieces(response, "text/html; charset=gb2312", {&pages.ipFront, nullptr, &pages.ipBack}, std::move(middle));
    });

    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0 || listening < 0 || listen(listening, 4096) != 0)
        std::_Exit(1);
    std::thread listener([&] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (write(portFd, &port, sizeof port) != static_cast<ssize_t>(sizeof port))
        std::_Exit(1);
    // Runs until the parent closes its end of the control pipe.
    char ignored;
    while (read(controlFd, &ignored, 1) > 0) {
    }
    server.stop();
    listener.join();
    std::_Exit(0);
}

// --- one measured run ---------------------------------------------------------------

std::string ExpectedRanking(int row)
{
    std::string text;
    for (int k = 1; k <= 3; ++k)
        text += Keyword(row, k) + "\xa1\xbe" "1" "\xa1\xbf\xd2\xb3 ";  // 【1】页 and a space
    return text;
}

bool RowCorrect(const tarvelo::RowStore& store, int row)
{
    using namespace tarvelo;
    const std::string ip = " 10.0." + std::to_string(row % 250) + "." + std::to_string(row % 250);
    return store.ReadCell(row, kColumnStatus) == "\xcd\xea\xb3\xc9"  // 完成
        && store.ReadCell(row, kColumnInclusion) == "\xd4\xbc" "1,230"  // 约1,230
        && store.ReadCell(row, kColumnBacklinks) == "5,670"
        && store.ReadCell(row, kColumnSnapshot) == " 2024-05-01 "
        && store.ReadCell(row, kColumnWeight) == "4" && store.ReadCell(row, kColumnTraffic) == "1,234"
        && store.ReadCell(row, kColumnSiteIp) == ip
        && store.ReadCell(row, kColumnKeywordRanking) == ExpectedRanking(row);
}

RunResult MeasureInThisProcess(const Options& options, int port, int threads)
{
    using namespace tarvelo;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    for (std::string_view host : {SearchHost, RankHost, IpLookupHost})
        RouteHostForTesting(std::string(host), port);

    RowStore store;
    std::vector<SiteRow> rows(static_cast<std::size_t>(options.rows));
    for (int row = 0; row < options.rows; ++row) {
        rows[row][kColumnSite] = Domain(row);
        rows[row][kColumnKeywordRanking] = Keyword(row, 1) + "," + Keyword(row, 2) + "," + Keyword(row, 3);
    }
    store.InsertRows(0, std::move(rows));

    RunResult result;
    {
        QueryEngine engine(store);
        const Clock::time_point start = Clock::now();
        engine.QueryAll(threads);
        engine.WaitUntilIdle(std::chrono::hours(1));
        result.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    result.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    result.peakRssKb = usage.ru_maxrss;
    for (int row = 0; row < options.rows; ++row)
        result.rowsCorrect += RowCorrect(store, row) ? 1 : 0;
    return result;
}

bool MeasureInChild(const Options& options, int port, int threads, RunResult& result)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        close(fds[0]);
        const RunResult measured = MeasureInThisProcess(options, port, threads);
        const bool sent = write(fds[1], &measured, sizeof measured) == static_cast<ssize_t>(sizeof measured);
        // No clean-up: workers' idle handles and all go with the process.
        std::_Exit(sent ? 0 : 1);
    }
    close(fds[1]);
    const bool received = read(fds[0], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return received && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s [--rows N] [--threads a,b,c] [--delay-ms D] [--page-kb K]\n", argv[0]);
        return 2;
    }

    int portPipe[2];
    int controlPipe[2];
    if (pipe(portPipe) != 0 || pipe(controlPipe) != 0)
        return 1;
    const pid_t server = fork();
    if (server < 0)
        return 1;
    if (server == 0) {
        close(portPipe[0]);
        close(controlPipe[1]);
        RunServer(options, portPipe[1], controlPipe[0]);
    }
    close(portPipe[1]);
    close(controlPipe[0]);
    int port = 0;
    if (read(portPipe[0], &port, sizeof port) != static_cast<ssize_t>(sizeof port)) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }

    std::printf("query pass: %d rows x %d requests, server delay %d ms, result pages %d KB\n", options.rows,
                kRequestsPerRow, options.delayMs, options.pageKb);
    std::printf("%7s %9s %9s %7s %9s %8s %12s %10s %9s\n", "threads", "wall s", "ideal s", "ratio", "req/s",
                "CPU s", "CPU ms/page", "peak MB", "rows ok");
    int failures = 0;
    for (int threads : options.threads) {
        RunResult result;
        if (!MeasureInChild(options, port, threads, result)) {
            std::printf("%7d  run failed\n", threads);
            ++failures;
            continue;
        }
        const int rounds = (options.rows + threads - 1) / threads;
        const double ideal = rounds * kRequestsPerRow * options.delayMs / 1000.0;
        const int requests = options.rows * kRequestsPerRow;
        std::printf("%7d %9.2f %9.2f %7.3f %9.1f %8.2f %12.3f %10.1f %5d/%d\n", threads, result.wallSeconds, ideal,
                    ideal > 0 ? result.wallSeconds / ideal : 0.0, requests / result.wallSeconds, result.cpuSeconds,
                    1000.0 * result.cpuSeconds / requests, result.peakRssKb / 1024.0, result.rowsCorrect,
                    options.rows);
        std::fflush(stdout);
        if (result.rowsCorrect != options.rows)
            ++failures;
    }
    std::printf("goals: ratio <= 1.05 at 5 threads, <= 1.15 at 100; peak < 150 MB at 100; CPU < 2 ms per page\n");

    close(controlPipe[1]);
    waitpid(server, nullptr, 0);
    return failures == 0 ? 0 : 1;
}
