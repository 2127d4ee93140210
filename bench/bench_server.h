#pragma once

// A local server that stands in for every service: it answers each request after a
// fixed delay with a result page of realistic size, and notes when each request
// arrived. It runs in a process of its own, so its CPU time is never the client's.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// Result pages as the server makes them: the row's digits go into the searched words,
// so "优化<row>-<k>" (GBK) ranks site<row>.example on page 1.
std::string Domain(int row);
std::string Keyword(int row, int k);

struct ServerOptions {
    int delayMs = 50;
    int pageKb = 300;
    int nice = 0;  // of the server's threads
    // A session of its own, as a program started apart from Tarvelo has: where the
    // kernel groups the CPU by session (autogroup), the server then competes with
    // Tarvelo as a whole rather than with each of its threads.
    bool ownSession = false;
};

// One request as it reached the server.
struct Arrival {
    std::int64_t steadyNs = 0;  // CLOCK_MONOTONIC, comparable across the bench's processes
    std::string host;           // the Host header, without a port
    std::string method;
    std::string target;  // path and query as sent
    std::string body;
    int row = -1;        // the site row it asks about, where the server can tell
    int clientPort = 0;  // tells connections apart
};

// Every service host's name, so none is left to reach the network.
std::vector<std::string> ServiceHosts();
// Has this process's fetches for every service host connect to the bench server.
void RouteServiceHosts(int port);

class BenchServer {
public:
    // Forks the server process; call before any thread is started.
    explicit BenchServer(const ServerOptions& options);
    // Stops the server process and waits for it.
    ~BenchServer();
    BenchServer(const BenchServer&) = delete;
    BenchServer& operator=(const BenchServer&) = delete;

    bool Running() const { return port_ > 0; }
    int Port() const { return port_; }
    pid_t Pid() const { return pid_; }

    // The requests that arrived since the last call, in order of arrival.
    std::vector<Arrival> TakeArrivals() const;

private:
    pid_t pid_ = -1;
    int port_ = 0;
    int controlFd_ = -1;
};

}  // namespace bench
