#include "web/host_routing.h"

#include <map>
#include <mutex>

namespace tarvelo {

namespace {

std::mutex& RoutesLock()
{
    static std::mutex lock;
    return lock;
}

std::map<std::string, int>& Routes()
{
    static std::map<std::string, int> routes;
    return routes;
}

}  // namespace

void RouteHostForTesting(const std::string& host, int port)
{
    std::lock_guard guard(RoutesLock());
    Routes()[host] = port;
}

void ClearHostRoutesForTesting()
{
    std::lock_guard guard(RoutesLock());
    Routes().clear();
}

std::vector<std::string> HostRouteEntries()
{
    std::lock_guard guard(RoutesLock());
    std::vector<std::string> entries;
    entries.reserve(Routes().size());
    for (const auto& [host, port] : Routes())
        entries.push_back(host + "::127.0.0.1:" + std::to_string(port));
    return entries;
}

}  // namespace tarvelo
