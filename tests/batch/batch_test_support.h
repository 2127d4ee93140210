#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "batch/child_process.h"
#include "history/history_test_support.h"
#include "query/fake_services.h"

namespace tarvelo::test {

// Bounds on waiting for the child; a run of a few rows takes well under a second.
inline constexpr std::chrono::milliseconds kRunLimit = std::chrono::seconds(60);
inline constexpr std::chrono::milliseconds kEventLimit = std::chrono::seconds(30);

// The program as shipped, and its test build, which routes the services' host names
// to the fixture server named in TARVELO_TEST_ROUTE.
const std::string& ShippedBatch();
const std::string& TestableBatch();

// A search result entry that lists `domain`, for a keyword's result page.
std::string Listing(const std::string& domain);
// The IP service's page answering `ip` for `domain` (GBK).
std::string IpAnswer(const std::string& domain, const std::string& ip);
// Pages for "good.example" on which every look-up finds its value.
SiteAnswers GoodAnswers();

// `text` cut at every `end`; a last piece without one is kept.
std::vector<std::string> Lines(const std::string& text, const std::string& end = "\n");
bool Contains(const std::string& text, const std::string& part);

// A pass of a history database, with the rows recorded under it.
struct PassRecord {
    bool ended = false;
    std::int64_t threadLimit = 0;
    std::string lookups;
    std::int64_t rowsFinished = 0;
    std::int64_t rowsComplete = 0;
    std::int64_t results = 0;
    std::int64_t rowsFailed = 0;
};
std::vector<PassRecord> RecordedPasses(const std::filesystem::path& database);

// An IP look-up the services hold inside their handler until the test lets it go.
class HeldRequest {
public:
    void HoldIpLookupOf(const std::string& domain);
    // Called by the services for every request, on the server's thread.
    void Observe(const ServiceRequest& request);
    bool WaitUntilHeld();
    void Release();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string domain_;
    bool held_ = false;
    bool released_ = false;
};

// The fake services with a handful of sites, a temporary folder, and the test build of
// tarvelo-batch run against them:
//   good.example|goodkw       every look-up answered
//   plain.example             nothing found anywhere: every look-up absent
//   down.example|downkw       every service but the keyword search answers an error
//   blocked.example|blockedkw the keyword search answers a verification page
//   one/two/three.example     IP pages only (1.1.1.1, 2.2.2.2, 3.3.3.3)
class BatchRunTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The list file as the window reads it: GBK, CR LF after every line.
    std::filesystem::path WriteList(const std::vector<std::string>& lines, const std::string& name = "list.txt");
    std::filesystem::path Path(const std::string& name) const { return directory_.Path() / name; }
    std::vector<std::string> Environment();
    // Runs the test build with `arguments`; without a --settings of their own it gets
    // QuietSettings(), so nothing read from the build folder changes a test.
    // In `workingDirectory` when one is given, else in the test's own.
    ChildResult RunBatch(const std::vector<std::string>& arguments, const std::filesystem::path& workingDirectory = {});
    // Settings without back-off: a blocked request is reported at once, not sent again
    // after a pause.
    std::filesystem::path QuietSettings() const { return Path("quiet.toml"); }
    std::multiset<ServiceRequest::Kind> RequestKinds() const;
    // What the window's "导出结果…" writes after a "查询" of the same list.
    std::string WindowExport(const std::filesystem::path& list);

    HeldRequest held_;  // outlives the services, whose handler may wait on it
    FakeServices services_;
    TemporaryDirectory directory_;
};

}  // namespace tarvelo::test
