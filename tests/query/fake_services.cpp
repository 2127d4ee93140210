/*
 * Serves canned search, rank and IP-lookup pages from an embedded httplib server so the query code
 * can be exercised without the network. Each request reaches Handle, which counts it in flight and
 * classifies it with Describe by path and query. It then blocks at a gate that tests close with
 * Hold and reopen with Open, and may sleep and report to an observer. The answer comes from the
 * per-domain SiteAnswers or the keyword listings, wrapped by the page builders at the end of the
 * file. Configuration setters are meant to be called before Start, and a shared mutex and
 * condition variable guard the gate's state.
 */
#include "query/fake_services.h"

#include <thread>

#include "support/gbk.h"
#include "text/codepage.h"
#include "web/curl_handles.h"
#include "web/endpoints.h"

namespace tarvelo::test {

namespace {

// Gives the value 0 to 15 of a hex digit in either case, or -1 for any other character.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Each %XY with two hex digits becomes one byte, e.g. "a%2Fb" gives "a/b". A % not followed by two
// hex digits is copied as it stands, and '+' is not turned into a space.
std::string PercentDecoded(std::string_view text)
{
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

// Splits everything after the first '?' at each '&', and each pair at its first '='. Pairs without
// '=' are dropped, only values are percent-decoded, and a repeated key keeps its last value. For
// example "/s?wd=site%3Aa.com&pn=10" gives wd "site:a.com" and pn "10".
std::map<std::string, std::string> QueryOf(std::string_view target)
{
    std::map<std::string, std::string> query;
    const std::size_t mark = target.find('?');
    if (mark == std::string_view::npos)
        return query;
    std::string_view rest = target.substr(mark + 1);
    while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        const std::size_t eq = pair.find('=');
        if (eq != std::string_view::npos)
            query[std::string(pair.substr(0, eq))] = PercentDecoded(pair.substr(eq + 1));
        if (amp == std::string_view::npos)
            break;
        rest = rest.substr(amp + 1);
    }
    return query;
}

// n varies the id, the link, the host and the date's day, which runs 1 to 9 as n % 9 + 1.
std::string ShortPageEntry(int n)
{
    // A result of some other site: Chinese text, links and spans, none of the markers.
    const std::string id = std::to_string(n);
    return R"(<div class="result c-container" id=")" + id + R"("><h3 class="t"><a href="http://www.baidu.com/link?url=x)" + id
        + "\" target=\"_blank\">网站建设_网页设计_企业网站制作公司</a></h3>"
          "<div class=\"c-abstract\">专业提供网站建设、网页设计、网站优化等服务，多年经验，"
          "为企业量身定制高品质网站。</div><div class=\"f13\"><span class=\"g\"> other"
        + id + ".example.org/&nbsp;2023-11-0" + std::to_string(n % 9 + 1)
        + "&nbsp;</span> - <a data-nolog href=\"http://cache.baiducontent.com/c?m=" + id
        + "\" target=\"_blank\" class=\"m\">百度快照</a></div></div>\n";
}

}  // namespace

FakeServices::FakeServices()
{
    // Kept-alive connections each hold a server thread; the default pool is too small
    // for several workers plus the handles the fetch layer keeps.
    server_.Http().new_task_queue = [] { return new httplib::ThreadPool(48); };
    // The timeout is in seconds, which bounds how long a thread stays tied to an idle connection.
    server_.Http().set_keep_alive_timeout(1);
    auto handler = [this](const httplib::Request& request, httplib::Response& response) { Handle(request, response); };
    server_.Http().Get("/s", handler);
    server_.Http().Post(R"(/baidu/.*)", handler);
    server_.Http().Get("/ips138.asp", handler);
}

FakeServices::~FakeServices()
{
    // Handlers blocked in PassGate are let go first; otherwise Stop would wait on threads that
    // never finish.
    Open();
    // The server's threads sit out a kept-alive connection's idle time before they see
    // the stop; closing the client's idle connections ends that wait at once.
    ReleaseIdleCurlHandles();
    server_.Stop();
}

void FakeServices::SetSite(const std::string& domain, SiteAnswers answers)
{
    sites_[domain] = std::move(answers);
}

void FakeServices::ListOn(const std::string& keyword, int page, const std::string& entryHtml)
{
    listings_[{keyword, page}] = entryHtml;
}

void FakeServices::SetRankReplyCookies(std::vector<std::vector<std::string>> perReply)
{
    // Entry i lists the Set-Cookie headers of the i-th rank reply; replies past the end of the
    // list get none.
    rankCookies_ = std::move(perReply);
}

void FakeServices::SetObserver(std::function<void(const ServiceRequest&)> observer)
{
    observer_ = std::move(observer);
}

void FakeServices::Start()
{
    server_.Start();
    server_.Route(std::string(kSearchHost));
    server_.Route(std::string(kRankHost));
    server_.Route(std::string(kIpLookupHost));
}

// From now on each handler stops in PassGate until Open is called.
void FakeServices::Hold()
{
    std::lock_guard lock(gateMutex_);
    holding_ = true;
}

void FakeServices::Open()
{
    {
        std::lock_guard lock(gateMutex_);
        holding_ = false;
    }
    gateChanged_.notify_all();
}

// Returns true once at least count handlers sit in PassGate, or false when the timeout passes
// first.
bool FakeServices::WaitUntilWaiting(int count, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(gateMutex_);
    return gateChanged_.wait_for(lock, timeout, [&] { return waiting_ >= count; });
}

// The count is raised and announced before waiting, so WaitUntilWaiting sees the handler even when
// the gate is open and it passes straight through.
void FakeServices::PassGate()
{
    std::unique_lock lock(gateMutex_);
    ++waiting_;
    gateChanged_.notify_all();
    gateChanged_.wait(lock, [&] { return !holding_; });
    --waiting_;
}

// Only the target and the Host header are used, so live requests and recorded ones are classified
// alike. A request matching no branch keeps the kind that ServiceRequest starts with.
ServiceRequest FakeServices::Describe(const RecordedRequest& request)
{
    ServiceRequest described;
    described.host = request.Header("Host");
    const std::string& target = request.target;
    const std::map<std::string, std::string> query = QueryOf(target);
    if (target.starts_with("/s?") && query.count("wd")) {
        const std::string& wd = query.at("wd");
        if (query.count("pn")) {
            described.kind = ServiceRequest::Kind::kKeyword;
            described.subject = wd;
            // pn counts results ten to a page: pn 0 gives page 1 and pn 20 gives page 3. A pn that
            // is not a number makes std::stoi throw.
            described.page = std::stoi(query.at("pn")) / 10 + 1;
        } else if (wd.starts_with("site:")) {
            described.kind = ServiceRequest::Kind::kSite;
            described.subject = wd.substr(5);
        } else if (wd.starts_with("domain:")) {
            described.kind = ServiceRequest::Kind::kDomain;
            described.subject = wd.substr(7);
        } else {
            described.kind = ServiceRequest::Kind::kSnapshot;
            described.subject = wd;
        }
    } else if (target.starts_with("/baidu/")) {
        described.kind = ServiceRequest::Kind::kRank;
        // Seven characters skip "/baidu/", and the rest of the path, percent-decoded, is the
        // subject.
        described.subject = PercentDecoded(std::string_view(target).substr(7));
    } else if (target.starts_with("/ips138.asp?") && query.count("ip")) {
        described.kind = ServiceRequest::Kind::kIp;
        described.subject = query.at("ip");
    }
    return described;
}

std::vector<ServiceRequest> FakeServices::Described() const
{
    std::vector<ServiceRequest> described;
    for (const RecordedRequest& request : Requests())
        described.push_back(Describe(request));
    return described;
}

void FakeServices::Handle(const httplib::Request& request, httplib::Response& response)
{
    const int inFlight = ++inFlight_;
    int peak = peakInFlight_.load();
    // The loop raises the peak only while this count is higher. A failed exchange reloads peak, so
    // the loop also ends when another thread has already stored as high a number.
    while (inFlight > peak && !peakInFlight_.compare_exchange_weak(peak, inFlight)) {
    }

    RecordedRequest recorded;
    recorded.target = request.target;
    recorded.headers.emplace("Host", request.get_header_value("Host"));
    const ServiceRequest described = Describe(recorded);

    // The gate comes before the delay and the observer, so a held request has neither slept nor
    // been reported.
    PassGate();
    if (delay_.count() > 0)
        std::this_thread::sleep_for(delay_);
    if (observer_)
        observer_(described);

    std::string body;
    const char* contentType = "text/html; charset=utf-8";
    // Every kind but keyword looks its subject up among the sites; keyword answers come from the
    // listings instead.
    const auto site = sites_.find(described.subject);
    switch (described.kind) {
    case ServiceRequest::Kind::kSite:
        body = site == sites_.end() ? NoResultsPage(described.subject) : site->second.sitePage;
        break;
    case ServiceRequest::Kind::kDomain:
        body = site == sites_.end() ? NoResultsPage(described.subject) : site->second.domainPage;
        break;
    case ServiceRequest::Kind::kSnapshot:
        body = site == sites_.end() ? SearchPage("") : site->second.snapshotPage;
        break;
    case ServiceRequest::Kind::kKeyword: {
        const auto listing = listings_.find({described.subject, described.page});
        body = SearchPage(listing == listings_.end() ? std::string() : listing->second);
        break;
    }
    case ServiceRequest::Kind::kRank: {
        body = site == sites_.end() ? RankServicePage("") : site->second.rankPage;
        // rankReplies_ counts every rank reply, so it serves as this reply's index into
        // rankCookies_.
        const auto reply = static_cast<std::size_t>(rankReplies_++);
        if (reply < rankCookies_.size()) {
            for (const std::string& cookie : rankCookies_[reply])
                response.set_header("Set-Cookie", cookie);
        }
        break;
    }
    case ServiceRequest::Kind::kIp:
        body = site == sites_.end() ? IpPage("") : site->second.ipPage;
        // IpPage produces GBK bytes, so this reply declares gb2312 instead of utf-8.
        contentType = "text/html; charset=gb2312";
        break;
    case ServiceRequest::Kind::kOther:
        break;
    }
    // An empty body, as for a request of no known kind or an empty SiteAnswers field, answers with
    // status 500.
    if (body.empty())
        response.status = 500;
    response.set_content(body, contentType);
    --inFlight_;
}

std::string SearchPage(const std::string& resultsHtml, int fillerEntries)
{
    std::string page =
        "<!DOCTYPE html>\n<html><head><meta http-equiv=\"content-type\" content=\"text/html;charset=utf-8\">"
        "<title>百度搜索</title><style>.c-container{width:538px}.f13{font-size:13px}</style></head>\n"
        "<body><div id=\"head\"><form name=\"f\" action=\"/s\"><input name=\"wd\"></form></div>\n"
        "<div id=\"content_left\">\n";
    // Filler entries are split around the results: 5 fillers put 2 before and 3 after.
    for (int i = 0; i < fillerEntries / 2; ++i)
        page += ShortPageEntry(i);
    page += resultsHtml;
    for (int i = fillerEntries / 2; i < fillerEntries; ++i)
        page += ShortPageEntry(i);
    page +=
        "</div><div id=\"page\"><a href=\"/s?wd=x&pn=10\">下一页&gt;</a></div>\n"
        "<div id=\"foot\">&copy;2024 Baidu 使用百度前必读</div></body></html>\n";
    return page;
}

std::string NoResultsPage(const std::string& query)
{
    // The query is taken as GBK and converted to UTF-8 before it goes into the message.
    return "<!DOCTYPE html>\n<html><head><title>百度搜索</title></head>\n<body><div id=\"content_left\">"
           "<div class=\"nors\"><p>抱歉，没有找到与“"
           + GbkToUtf8(query) + "”相关的网页。</p></div></div></body></html>\n";
}

std::string RankServicePage(const std::string& bodyHtml)
{
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>百度权重查询 - 爱站网</title>"
           "<link rel=\"stylesheet\" href=\"http://static.aizhan.com/css/style.css\"></head>\n"
           "<body><div class=\"header\"><img src=\"http://static.aizhan.com/images/logo.png\"></div>\n"
           "<div class=\"box\"><ul class=\"tab\"><li>百度权重</li><li>移动权重</li></ul>\n"
           + bodyHtml + "\n</div><div class=\"footer\">爱站网 版权所有</div></body></html>\n";
}

std::string IpPage(const std::string& resultHtml)
{
    // The whole page, resultHtml included, is passed through Gbk, so resultHtml is written as
    // UTF-8 text here.
    return Gbk("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">"
               "<title>iP地址查询--手机号码查询归属地</title></head>\n<body><table width=\"80%\"><tr>"
               "<td align=\"center\">"
               + resultHtml
               + "\n<ul><li>本站数据：中国 电信</li><li>参考数据：中国</li></ul></td></tr></table>"
                 "</body></html>\n");
}

}  // namespace tarvelo::test
