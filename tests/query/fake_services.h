#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/fixture_server.h"

namespace tarvelo::test {

// What the three services answer for one domain. Search and rank pages are UTF-8, the
// IP page GBK, as the real services send them. An empty text gives an empty 500 reply.
struct SiteAnswers {
    std::string sitePage;      // wd=site:<domain>
    std::string domainPage;    // wd=domain:<domain>
    std::string snapshotPage;  // wd=<domain>
    std::string rankPage;      // POST /baidu/<domain>
    std::string ipPage;        // /ips138.asp?ip=<domain>
};

// One request as the services understood it.
struct ServiceRequest {
    enum class Kind { kSite, kDomain, kSnapshot, kKeyword, kRank, kIp, kOther };
    Kind kind = Kind::kOther;
    std::string host;     // the Host header
    std::string subject;  // the domain, or for kKeyword the keyword (GBK)
    int page = 0;         // kKeyword: 1 to 10
};

// The search engine, the rank service and the IP service on one fixture server, with
// their real host names routed to it. Configure before Start(); the handlers only read.
class FakeServices {
public:
    FakeServices();
    ~FakeServices();

    void SetSite(const std::string& domain, SiteAnswers answers);
    // Result page `page` for `keyword` (GBK) carries `entryHtml` (UTF-8) among its results.
    void ListOn(const std::string& keyword, int page, const std::string& entryHtml);
    // Each reply of the rank service in turn sends these Set-Cookie values (none when
    // the list has run out or the entry is empty).
    void SetRankReplyCookies(std::vector<std::vector<std::string>> perReply);
    void SetDelay(std::chrono::milliseconds delay) { delay_ = delay; }
    // Called inside the handler, before the answer, on the server's thread.
    void SetObserver(std::function<void(const ServiceRequest&)> observer);

    void Start();

    // Requests wait at a gate until let through; Open() lets everything through.
    void Hold();
    void Open();
    bool WaitUntilWaiting(int count, std::chrono::milliseconds timeout);

    // The most requests that were inside a handler at one time.
    int PeakInFlight() const { return peakInFlight_.load(); }

    std::vector<RecordedRequest> Requests() const { return server_.Requests(); }
    static ServiceRequest Describe(const RecordedRequest& request);
    // The subjects of the requests in arrival order, each kind as Describe gives it.
    std::vector<ServiceRequest> Described() const;

    FixtureServer& Server() { return server_; }

private:
    void Handle(const httplib::Request& request, httplib::Response& response);
    void PassGate();

    FixtureServer server_;
    std::map<std::string, SiteAnswers> sites_;
    std::map<std::pair<std::string, int>, std::string> listings_;
    std::vector<std::vector<std::string>> rankCookies_;
    std::chrono::milliseconds delay_{0};
    std::function<void(const ServiceRequest&)> observer_;

    std::atomic<int> rankReplies_{0};
    std::atomic<int> inFlight_{0};
    std::atomic<int> peakInFlight_{0};

    std::mutex gateMutex_;
    std::condition_variable gateChanged_;
    bool holding_ = false;
    int waiting_ = 0;
};

// Realistic pages around the markers a test cares about. All UTF-8 except IpPage.
std::string SearchPage(const std::string& resultsHtml, int fillerEntries = 8);
// The engine's answer for a query it has nothing for; `query` is GBK.
std::string NoResultsPage(const std::string& query);
std::string RankServicePage(const std::string& bodyHtml);
std::string IpPage(const std::string& resultHtml);  // GBK

}  // namespace tarvelo::test
