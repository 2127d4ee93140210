#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/fixture_server.h"
#include "web/curl_handles.h"
#include "web/fetch_limits.h"
#include "web/site_cookie_jar.h"

namespace tarvelo::test {

inline constexpr const char* kPageTextAgent = "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; Trident/5.0)";
inline constexpr const char* kPageBytesAgent =
    "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1; 125LA; .NET CLR 2.0.50727; "
    ".NET CLR 3.0.04506.648; .NET CLR 3.5.21022)";

// A one-request-per-connection server that keeps each request's raw bytes, for the
// exact header block: the HTTP fixture decodes some header values and does not show
// order or repeats.
class RawServer {
public:
    explicit RawServer(int connections);
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    int Port() const { return port_; }

    // The requests received so far: the request line, then the header lines sorted.
    std::vector<std::vector<std::string>> Requests()
    {
        std::lock_guard guard(lock_);
        return requests_;
    }

    std::vector<std::string> Bodies()
    {
        std::lock_guard guard(lock_);
        return bodies_;
    }

private:
    void Serve(int connection);

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex lock_;
    std::vector<std::vector<std::string>> requests_;
    std::vector<std::string> bodies_;
};

// Where handlers wait until a test lets them answer. Shared with the handlers, so it
// outlives whichever of them is still running when a test ends.
class HandlerGate {
public:
    void PassWhenOpen()
    {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }

    bool WaitUntilWaiting(int count, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return waiting_ >= count; });
    }

    void Open()
    {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

// Sets environment variables for one test and puts back what was there before.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    ~ScopedEnvironment();

    void Set(const std::string& name, const std::optional<std::string>& value);

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Limits small enough that a silent or trickling server ends a test in about a second.
FetchLimits ShortLimits();

class FetchTest : public testing::Test {
protected:
    void SetUp() override { PageTextCookieJar().Clear(); }

    void TearDown() override
    {
        released = true;
        ResetFetchLimitsForTesting();
        // Idle keep-alive connections would hold the server's threads until its own
        // keep-alive time-out.
        ReleaseIdleCurlHandles();
    }

    // Handlers that stall wait on this; declared before the server so that it outlives
    // the server's threads.
    std::atomic<bool> released{false};
    FixtureServer server;
};

}  // namespace tarvelo::test
