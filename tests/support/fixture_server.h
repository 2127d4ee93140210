#pragma once

#include <httplib.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvelo::test {

// What the fixture server received, as it arrived.
struct RecordedRequest {
    std::string method;
    std::string target;  // path and query as sent, e.g. "/s?wd=site:a.com"
    std::string path;
    std::string body;
    std::multimap<std::string, std::string, httplib::detail::ci> headers;

    bool HasHeader(const std::string& name) const { return headers.count(name) > 0; }
    std::string Header(const std::string& name) const
    {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// An HTTP server on 127.0.0.1 and a free port, in this process. Register handlers with
// Http() before Start(); Route() sends a real host name's requests to it through the
// fetch layer's test seam, so URLs keep their production hosts.
class FixtureServer {
public:
    FixtureServer();
    ~FixtureServer();
    FixtureServer(const FixtureServer&) = delete;
    FixtureServer& operator=(const FixtureServer&) = delete;

    httplib::Server& Http() { return server_; }
    void Start();
    void Stop();
    int Port() const { return port_; }

    void Route(const std::string& host) const;

    // Registers a POST handler whose request body goes on record too. Requests are
    // recorded as they arrive, before their body is read; this files the body with the
    // latest record of the same target that has none, then runs `handler`.
    void Post(const std::string& pattern, httplib::Server::Handler handler);

    std::vector<RecordedRequest> Requests() const;
    void ClearRequests();

private:
    void FileBody(const httplib::Request& request);

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    bool started_ = false;
    mutable std::mutex mutex_;
    std::vector<RecordedRequest> requests_;
};

}  // namespace tarvelo::test
