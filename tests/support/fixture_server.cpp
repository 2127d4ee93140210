#include "support/fixture_server.h"

#include <chrono>
#include <stdexcept>

#include "web/curl_handles.h"
#include "web/host_routing.h"

namespace tarvelo::test {

FixtureServer::FixtureServer()
{
    // Set before the socket is bound, or it has no effect; without it every small
    // reply waits for the client's delayed acknowledgement.
    server_.set_tcp_nodelay(true);
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        throw std::runtime_error("fixture server: cannot bind to 127.0.0.1");
    // Recorded before any handler runs, so a handler that blocks is already on record.
    server_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
        RecordedRequest recorded;
        recorded.method = request.method;
        recorded.target = request.target;
        recorded.path = request.path;
        recorded.body = request.body;
        for (const auto& [name, value] : request.headers)
            recorded.headers.emplace(name, value);
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(recorded));
        return httplib::Server::HandlerResponse::Unhandled;
    });
}

FixtureServer::~FixtureServer()
{
    // The socket is bound and listening from construction; only a running accept loop
    // closes it on stop, so a server never started is started for the moment it takes.
    if (!started_)
        Start();
    Stop();
    ClearHostRoutesForTesting();
}

void FixtureServer::Start()
{
    if (started_)
        return;
    started_ = true;
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // The socket is already bound and listening; this only waits for the accept loop.
    for (int i = 0; i < 2000 && !server_.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void FixtureServer::Stop()
{
    if (thread_.joinable()) {
        // The server keeps a thread on every kept-alive connection until it times out;
        // closing our idle connections first lets it stop at once.
        ReleaseIdleCurlHandles();
        server_.stop();
        thread_.join();
    }
}

void FixtureServer::Route(const std::string& host) const
{
    RouteHostForTesting(host, port_);
}

void FixtureServer::Post(const std::string& pattern, httplib::Server::Handler handler)
{
    server_.Post(pattern,
                 [this, handler = std::move(handler)](const httplib::Request& request, httplib::Response& response) {
                     FileBody(request);
                     handler(request, response);
                 });
}

void FixtureServer::FileBody(const httplib::Request& request)
{
    std::lock_guard lock(mutex_);
    // Reverse iterators rather than a reversed view, which clang cannot read in GCC's library.
    // NOLINTNEXTLINE(modernize-loop-convert)
    for (auto recorded = requests_.rbegin(); recorded != requests_.rend(); ++recorded) {
        if (recorded->method == request.method && recorded->target == request.target && recorded->body.empty()) {
            recorded->body = request.body;
            return;
        }
    }
}

std::vector<RecordedRequest> FixtureServer::Requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

void FixtureServer::ClearRequests()
{
    std::lock_guard lock(mutex_);
    requests_.clear();
}

}  // namespace tarvelo::test
