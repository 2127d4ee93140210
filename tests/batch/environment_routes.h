#pragma once

#include "batch/batch_options.h"

namespace tarvelo::test {

// Routes the hosts named in TARVELO_TEST_ROUTE ("www.baidu.com=40123,www.ip138.com=40123")
// to that port on 127.0.0.1, through the fetch layer's test seam. Only the test build
// of tarvelo-batch calls it; a malformed value ends the process, so a test can never
// reach the real services by a typo.
void RouteHostsFromEnvironment();

// Sets how long the history's last rows wait for the database from
// TARVELO_TEST_HISTORY_PATIENCE_MS, so a test of a database that stays locked need not
// wait half a minute.
void HistoryPatienceFromEnvironment(BatchOptions& options);

}  // namespace tarvelo::test
