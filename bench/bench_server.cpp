#include "bench_server.h"

#include <httplib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>

#include "bench_pages.h"
#include "bench_rig.h"
#include "web/endpoints.h"
#include "web/host_routing.h"

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;
// Served by the child itself for TakeArrivals, and left out of the arrival log so that fetching
// the log does not record itself.
constexpr const char* kArrivalsPath = "/bench/arrivals";

int RowOfDigits(const std::string& text)
{
    // Takes the first run of digits anywhere in the text: "site:site12.example" gives 12. Text
    // without digits, or with too many digits to fit an int, gives -1.
    const std::size_t digit = text.find_first_of("0123456789");
    if (digit == std::string::npos)
        return -1;
    const std::size_t end = std::min(text.find_first_not_of("0123456789", digit), text.size());
    int row = -1;
    return ParseNumber(std::string_view(text).substr(digit, end - digit), row) ? row : -1;
}

// Finds the row in the search words, the rank path or the ip parameter, by route; any other path
// gives -1.
int RowOfRequest(const httplib::Request& request)
{
    if (request.path == "/s")
        return RowOfDigits(request.get_param_value("wd"));
    if (request.path.starts_with("/baidu/"))
        return RowOfDigits(request.path);
    if (request.path == "/ips138.asp")
        return RowOfDigits(request.get_param_value("ip"));
    return -1;
}

// A response made of the prebuilt page parts and one piece of its own, written straight
// from where they lie, so the server spends little of the machine's CPU on copies.
struct PieceBody {
    // The request's own piece is owned here, so the view into it in `parts` lives as long as the
    // body; the other views point into Pages, which live until the server process exits.
    std::string middle;
    std::vector<std::string_view> parts;
    std::size_t size = 0;
};

void ServePieces(httplib::Response& response, const char* contentType, std::initializer_list<const std::string*> parts,
                 std::string middle)
{
    // Shared with the provider lambda so the parts outlive this call for as long as the response
    // streams.
    auto body = std::make_shared<PieceBody>();
    // The middle is moved in before any view is taken; a view made before the move could point at
    // the moved-from buffer.
    body->middle = std::move(middle);
    for (const std::string* part : parts) {
        // A null entry marks where the request's own piece goes among the shared parts.
        body->parts.emplace_back(part == nullptr ? std::string_view(body->middle) : std::string_view(*part));
        body->size += body->parts.back().size();
    }
    response.set_content_provider(body->size, contentType,
                                  [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                      // Writes the slice [offset, offset+length) across the parts
                                      // in order. For parts of 10, 5 and 20 bytes, offset 12 and
                                      // length 10: part one is skipped, bytes 2–5 of part two are
                                      // written, then bytes 0–7 of part three, 10 bytes in all.
                                      const std::size_t end = offset + length;
                                      std::size_t at = 0;
                                      for (const std::string_view part : body->parts) {
                                          const std::size_t partEnd = at + part.size();
                                          if (partEnd > offset && at < end) {
                                              const std::size_t from = std::max(at, offset) - at;
                                              const std::size_t to = std::min(partEnd, end) - at;
                                              // Stops the transfer as soon as the sink refuses a
                                              // write.
                                              if (!sink.write(part.data() + from, to - from))
                                                  return false;
                                          }
                                          at = partEnd;
                                      }
                                      return true;
                                  });
}

// Arrivals cross to the parent as lines of tab-separated fields.
void AppendField(std::string& out, std::string_view field)
{
    // Escapes backslash, tab and newline so that a field can neither split a line nor a record;
    // for example a tab inside a body becomes the two characters \t.
    for (const char c : field) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
}

std::vector<std::string> SplitLine(std::string_view line)
{
    // Starts with one empty field, so an empty line gives one field and n tabs give n+1 fields.
    std::vector<std::string> fields(1);
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\t') {
            fields.emplace_back();
        } else if (c == '\\' && i + 1 < line.size()) {
            const char next = line[++i];
            fields.back() += next == 't' ? '\t' : next == 'n' ? '\n' : next;
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

class ArrivalLog {
public:
    void Note(const httplib::Request& request)
    {
        // Steady-clock nanoseconds, taken before the line is built so that the time marks the
        // arrival and not the logging.
        const std::int64_t now =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
        std::string host = request.get_header_value("Host");
        // Drops any ":port" so that hosts compare by name alone.
        host = host.substr(0, host.find(':'));
        std::string line = std::to_string(now) + '\t';
        AppendField(line, host);
        line += '\t';
        AppendField(line, request.method);
        line += '\t';
        AppendField(line, request.target);
        line += '\t';
        AppendField(line, request.body);
        line += '\t' + std::to_string(RowOfRequest(request)) + '\t' + std::to_string(request.remote_port) + '\n';
        // Only the append is locked; each line is built outside the lock by the handler thread
        // that received the request.
        const std::lock_guard lock(mutex_);
        text_ += line;
    }

    std::string Take()
    {
        const std::lock_guard lock(mutex_);
        // Empties the log as it hands it back, so each call returns only what arrived since the
        // last one.
        return std::exchange(text_, std::string());
    }

private:
    std::mutex mutex_;
    std::string text_;
};

[[noreturn]] void RunServer(const ServerOptions& options, int portFd, int controlFd)
{
    // Leaves the parent's session so the kernel can group the server's CPU apart from the
    // client's.
    if (options.ownSession)
        setsid();
    // Threads inherit the nice value of the thread that starts them.
    if (options.nice != 0)
        setpriority(PRIO_PROCESS, 0, options.nice);
    // Built once, before listening, so that no request pays for building the pages.
    const Pages pages = BuildPages(options);
    const auto delay = std::chrono::milliseconds(options.delayMs);
    ArrivalLog arrivals;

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
    // Records the listening socket so that it can be listened on again below with a larger
    // backlog.
    server.set_socket_options([&listening](int socket) {
        const int on = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        listening = socket;
    });
    // Logs every request before routing, then returns Unhandled so the route's own handler still
    // answers.
    server.set_pre_routing_handler([&arrivals](const httplib::Request& request, httplib::Response&) {
        if (request.path != kArrivalsPath)
            arrivals.Note(request);
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.Get(kArrivalsPath, [&arrivals](const httplib::Request&, httplib::Response& response) {
        response.set_content(arrivals.Take(), "text/plain");
    });

    server.Get("/s", [&](const httplib::Request& request, httplib::Response& response) {
        // The deadline is fixed on arrival, so building the piece counts toward the delay instead
        // of adding to it.
        const Clock::time_point due = Clock::now() + delay;
        const std::string wd = request.get_param_value("wd");
        std::string middle;
        // A request with pn gets a ranked entry for site<row>.example; a negative row falls back
        // to site 0.
        if (request.has_param("pn")) {
            middle =
                "<div class=\"result c-container\"><h3 class=\"t\"><a href=\"http://www.baidu.com/link?url=q\">"
                "优化 - 示例站点</a></h3><div class=\"f13\"><span class=\"g\">  "
                + Domain(std::max(0, RowOfDigits(wd))) + "/&nbsp;2024-05-01&nbsp;</span></div></div>\n";
        } else if (wd.starts_with("site:")) {
            middle = "<div class=\"nums\">找到相关结果数约1,230个</div>\n";
        } else if (wd.starts_with("domain:")) {
            middle = "<div class=\"nums\"><span class=\"nums_text\">百度为您找到相关结果约5,670个</span></div>\n";
        } else {
            middle = R"html(<div class="f13"><span class="c-showurl"><b>)html" + wd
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
        // The row, kept to 0–249, fills the answer's last two number groups; a missing row counts
        // as 0.
        const std::string row = std::to_string(std::max(0, RowOfDigits(request.get_param_value("ip"))) % 250);
        std::string middle = "<h1><font color=\"blue\">" + request.get_param_value("ip") + " >> 10.0." + row + "." + row
                             + "</font></h1></td>";
        std::this_thread::sleep_until(due);
        ServePieces(response, "text/html; charset=gb2312", {&pages.ipFront, nullptr, &pages.ipBack}, std::move(middle));
    });

    const int port = server.bind_to_any_port("127.0.0.1");
    // Listening again on the bound socket widens the backlog to 4096. Any failure ends the child
    // with status 1, which leaves the parent's port read short.
    if (port <= 0 || listening < 0 || listen(listening, 4096) != 0)
        std::_Exit(1);
    std::thread listener([&] { server.listen_after_bind(); });
    // The port is sent only once the server runs, so the parent's first request finds it
    // accepting.
    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (write(portFd, &port, sizeof port) != static_cast<ssize_t>(sizeof port))
        std::_Exit(1);
    // Runs until the parent closes its end of the control pipe, or goes.
    char ignored;
    // Blocks on the control pipe; nothing is ever written to it, so the read returns only at end
    // of file or on error.
    while (read(controlFd, &ignored, 1) > 0) {
    }
    server.stop();
    listener.join();
    // _Exit skips destructors and atexit handlers in the forked child, so nothing it inherited
    // from the parent is flushed or torn down twice.
    std::_Exit(0);
}

}  // namespace

std::string Domain(int row)
{
    return "site" + std::to_string(row) + ".example";
}

std::string Keyword(int row, int k)
{
    return "\xd3\xc5\xbb\xaf" + std::to_string(row) + "-" + std::to_string(k);
}

std::vector<std::string> ServiceHosts()
{
    using namespace tarvelo;
    // Every service host, each to be routed to the bench server's port by RouteServiceHosts.
    return {std::string(kSearchHost),   std::string(kRankHost),     std::string(kRankImageHost),
            std::string(kSiteInfoHost), std::string(kIpLookupHost), std::string(kMakerSite)};
}

void RouteServiceHosts(int port)
{
    for (const std::string& host : ServiceHosts())
        tarvelo::RouteHostForTesting(host, port);
}

BenchServer::BenchServer(const ServerOptions& options)
{
    int portPipe[2];
    int controlPipe[2];
    // When a pipe or the fork fails, pid_ stays at or below zero and port_ at 0, so Running()
    // reports false.
    if (pipe(portPipe) != 0)
        return;
    if (pipe(controlPipe) != 0) {
        close(portPipe[0]);
        close(portPipe[1]);
        return;
    }
    pid_ = fork();
    // RunServer never returns, so the child never reaches the parent code below.
    if (pid_ == 0) {
        close(portPipe[0]);
        close(controlPipe[1]);
        RunServer(options, portPipe[1], controlPipe[0]);
    }
    // The parent closes the child's ends so that a child which dies before sending gives end of
    // file here instead of a hang.
    close(portPipe[1]);
    close(controlPipe[0]);
    controlFd_ = controlPipe[1];
    // Blocks until the child writes its port or exits; a short read leaves port_ at 0.
    if (pid_ > 0 && read(portPipe[0], &port_, sizeof port_) != static_cast<ssize_t>(sizeof port_))
        port_ = 0;
    close(portPipe[0]);
}

BenchServer::~BenchServer()
{
    // Closing the control pipe gives the child end of file, which stops its server; waitpid then
    // reaps it.
    if (controlFd_ >= 0)
        close(controlFd_);
    if (pid_ > 0)
        waitpid(pid_, nullptr, 0);
}

std::vector<Arrival> BenchServer::TakeArrivals() const
{
    std::vector<Arrival> arrivals;
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(30, 0);
    // Fetched over HTTP from the server itself, with up to 30 seconds to read; a failed request or
    // a status other than 200 returns an empty list.
    const httplib::Result result = client.Get(kArrivalsPath);
    if (!result || result->status != 200)
        return arrivals;
    std::istringstream lines(result->body);
    std::string line;
    while (std::getline(lines, line)) {
        const std::vector<std::string> fields = SplitLine(line);
        // Lines that do not split into exactly seven fields are skipped.
        if (fields.size() != 7)
            continue;
        Arrival arrival;
        arrival.steadyNs = std::stoll(fields[0]);
        arrival.host = fields[1];
        arrival.method = fields[2];
        arrival.target = fields[3];
        arrival.body = fields[4];
        arrival.row = std::stoi(fields[5]);
        arrival.clientPort = std::stoi(fields[6]);
        arrivals.push_back(std::move(arrival));
    }
    return arrivals;
}

}  // namespace bench
