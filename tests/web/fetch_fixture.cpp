/*
 * RawServer listens on a loopback port the kernel picks and, on a background thread, takes
 * connections one after another up to the count given. Every reply closes its connection, so each
 * test request uses up one of those slots. Serve reads a request's head and any Content-Length
 * body, then files the request line with its header lines sorted, plus the body, under the lock
 * that Requests and Bodies also take. It then answers with a fixed 200 "ok". ScopedEnvironment
 * keeps each variable's former value on Set and puts them all back when it is destroyed;
 * ShortLimits fills in small time-outs.
 */
#include "web/fetch_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace tarvelo::test {

RawServer::RawServer(int connections)
{
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so sin_port is 0 and bind takes any free port; getsockname then writes the chosen
    // port back into address, with length as its in-out size.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Without a listening socket every test of the suite would wait on a port nobody serves.
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || listen(listener_, connections) != 0
        || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // Read before close, which may overwrite errno.
        const int error = errno;
        if (listener_ >= 0)
            close(listener_);
        throw std::system_error(error, std::generic_category(), "fixture socket");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, connections] {
        // After `connections` requests the thread ends; any later client is left unanswered.
        for (int i = 0; i < connections; ++i) {
            const int connection = accept(listener_, nullptr, nullptr);
            // accept fails once the destructor shuts the listener down, which ends the thread
            // before its count is reached.
            if (connection < 0)
                return;
            Serve(connection);
            close(connection);
        }
    });
}

RawServer::~RawServer()
{
    // Wakes an accept the thread may still be blocked in, so the join below returns even when
    // fewer requests came than expected; the descriptor is closed only after the join, so the
    // thread never uses a closed one.
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
}

void RawServer::Serve(int connection)
{
    std::string data;
    char buffer[4096];
    std::size_t headEnd;
    // A peer that closes before the blank line ends the call and files nothing; headEnd is where
    // the double CRLF starts, so the header block is everything before it.
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0)
            return;
        data.append(buffer, static_cast<std::size_t>(got));
    }
    std::vector<std::string> lines;
    std::size_t length = 0;
    // Each line ends at the next CRLF, and the last header's CRLF is the one at headEnd. For "GET
    // / HTTP/1.1", CRLF, "Host: h", CRLF, CRLF: headEnd is 23, the loop yields the two lines, and
    // at ends at 25.
    for (std::size_t at = 0; at < headEnd;) {
        const std::size_t end = data.find("\r\n", at);
        lines.push_back(data.substr(at, end - at));
        // Only this exact spelling is read, and 16 is the prefix's length; with no such line the
        // body is taken as empty.
        if (lines.back().starts_with("Content-Length: "))
            length = std::stoul(lines.back().substr(16));
        at = end + 2;
    }
    // Reads until the declared body is complete; a closed connection stops early, and bytes past
    // the declared length stay in the body too.
    while (data.size() < headEnd + 4 + length) {
        const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        data.append(buffer, static_cast<std::size_t>(got));
    }
    // The request line stays first, and the rest are sorted so tests can compare header sets
    // regardless of order while repeated lines still show.
    std::sort(lines.begin() + 1, lines.end());
    {
        std::lock_guard guard(lock_);
        requests_.push_back(std::move(lines));
        bodies_.push_back(data.substr(headEnd + 4));
    }
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    // With MSG_NOSIGNAL, a client that is already gone gives an error instead of a SIGPIPE that
    // would end the test process.
    send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
}

ScopedEnvironment::~ScopedEnvironment()
{
    // Newest first, so a name set twice ends as it was before the first. Iterators rather
    // than a reverse view: clang 14 cannot read libstdc++ 12's views.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {  // NOLINT(modernize-loop-convert)
        if (it->second)
            setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            unsetenv(it->first.c_str());
    }
}

void ScopedEnvironment::Set(const std::string& name, const std::optional<std::string>& value)
{
    // Copied at once, because the setenv below may invalidate the pointer getenv returned.
    const char* old = std::getenv(name.c_str());
    // nullopt records that the variable was unset, so the destructor unsets it again.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value)
        setenv(name.c_str(), value->c_str(), 1);
    else
        unsetenv(name.c_str());
}

// The page-text limits and the general ones get the same connect and stall times.
FetchLimits ShortLimits()
{
    FetchLimits limits;
    limits.pageTextConnectTimeout = std::chrono::milliseconds(1000);
    limits.pageTextStallTimeout = std::chrono::seconds(1);
    limits.connectTimeout = std::chrono::milliseconds(1000);
    limits.stallTimeout = std::chrono::seconds(1);
    limits.totalTimeout = std::chrono::milliseconds(1500);
    return limits;
}

}  // namespace tarvelo::test
