#pragma once

namespace tarvelo::test {

// Routes the hosts named in TARVELO_TEST_ROUTE ("www.baidu.com=40123,www.ip138.com=40123")
// to that port on 127.0.0.1, through the fetch layer's test seam. Only the test build
// of tarvelo-batch calls it; a malformed value ends the process, so a test can never
// reach the real services by a typo.
void RouteHostsFromEnvironment();

}  // namespace tarvelo::test
