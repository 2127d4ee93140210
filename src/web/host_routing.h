#pragma once

#include <string>
#include <vector>

namespace tarvelo {

// Test seam: requests for `host` (any port) connect to 127.0.0.1:`port` instead, while
// the URL, the Host header and every other byte on the wire stay the production ones.
void RouteHostForTesting(const std::string& host, int port);
void ClearHostRoutesForTesting();

// The routes in libcurl's connect-to form, "HOST::127.0.0.1:PORT"; empty in production.
// A fetch context reads them when it is made (fetch_context.h).
std::vector<std::string> HostRouteEntries();

}  // namespace tarvelo
