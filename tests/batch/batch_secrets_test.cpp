#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "batch/batch_test_support.h"
#include "history/history_reader.h"
#include "history/history_recorder.h"
#include "history/history_store.h"
#include "query/query_engine.h"
#include "settings/settings.h"
#include "sitelist/site_list_file.h"
#include "sitelist/table_export.h"
#include "support/case_name.h"
#include "support/closed_port.h"
#include "support/gbk.h"
#include "text/codepage.h"

namespace tarvelo::test {
namespace {

constexpr const char* kPassword = "S3cretPw";

// Every byte of every file in `folder` (the history with its journals, the CSV), so a
// password kept anywhere the program wrote shows up.
std::string EveryFileIn(const std::filesystem::path& folder)
{
    std::string bytes;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file())
            bytes += ReadBytes(entry.path());
    }
    return bytes;
}

// What a person sees of each look-up of `row`: its status, cells and every detail, the
// tooltips' text. Checked as UTF-8.
std::vector<std::string> Shown(const RowSnapshot& row)
{
    std::vector<std::string> texts;
    for (const std::string& cell : row.cells)
        texts.push_back(GbkToUtf8(cell));
    for (const CellOutcome& outcome : row.outcomes)
        texts.push_back(outcome.detail);
    return texts;
}

struct ProxyForm {
    const char* name;
    std::string proxy;  // "PORT" stands for a closed local port
};

void PrintTo(const ProxyForm& form, std::ostream* out)
{
    *out << form.name;
}

std::string WithClosedPort(std::string proxy)
{
    if (const std::size_t port = proxy.find("PORT"); port != std::string::npos)
        proxy.replace(port, 4, std::to_string(ClosedLocalPort()));
    return proxy;
}

// Forms the settings check refuses and libcurl refuses too, quoting them whole, and
// forms it takes that lead nowhere.
const ProxyForm kProxyForms[] = {
    {"BracketedNotAnAddress", "http://alice:S3cretPw@[1]:3128"},
    {"PortTooBig", "http://alice:S3cretPw@127.0.0.1:99999"},
    {"EmptyHost", "http://alice:S3cretPw@:3128"},
    {"SpaceInPassword", "http://alice:S3cret Pw@127.0.0.1:PORT"},
    {"UnknownScheme", "ftp://alice:S3cretPw@127.0.0.1:PORT"},
    {"PasswordWithRawSlash", "http://alice:S3cretPw/x@127.0.0.1:PORT"},
    {"ClosedPort", "http://alice:S3cretPw@127.0.0.1:PORT"},
    {"ClosedSocksPort", "socks5h://alice:S3cretPw@[::1]:PORT"},
};

class ProxySecretTest : public BatchRunTest, public testing::WithParamInterface<ProxyForm> {};

// The engine is handed the proxy as it stands, past the settings check, so what libcurl
// says of it reaches the row: the row blames the proxy, and neither its details nor the
// history nor the export holds the password.
TEST_P(ProxySecretTest, ARowThroughTheProxyKeepsNoPassword)
{
    const std::filesystem::path database = Path("tarvelo.db");
    RowStore store;
    LoadSiteList(store, WriteList({"good.example|goodkw"}));
    QueryEngine engine(store);
    std::unique_ptr<HistoryStore> history = HistoryStore::Open(database);
    HistoryRecorder recorder(*history, engine.Switches());
    engine.SetObserver(&recorder);
    Settings settings;
    settings.backoff.enabled = false;
    settings.proxies.list = {WithClosedPort(GetParam().proxy)};
    engine.ApplySettings(settings);

    engine.QueryAll(1);
    ASSERT_TRUE(engine.WaitUntilIdle(kRunLimit));
    engine.SetObserver(nullptr);
    ASSERT_TRUE(history->Flush());
    history.reset();
    EXPECT_TRUE(services_.Requests().empty()) << "a request went around the proxy";

    ASSERT_EQ(store.RowCount(), 1);
    const RowSnapshot row = store.Snapshot(0);
    std::string details;
    for (const std::string& text : Shown(row)) {
        EXPECT_FALSE(Contains(text, kPassword)) << text;
        EXPECT_FALSE(Contains(text, "无法解析主机名")) << text;
        details += text;
    }
    EXPECT_TRUE(Contains(details, "代理")) << details;
    EXPECT_FALSE(Contains(ResultsCsv({row}), kPassword));
    EXPECT_FALSE(Contains(ResultsTsv({row}), kPassword));

    const SiteHistory recorded = ReadSiteHistory(database, Gbk("good.example"));
    ASSERT_EQ(recorded.results.size(), 1u) << recorded.problem.value_or("");
    for (const std::string& text : Shown(recorded.results[0].row))
        EXPECT_FALSE(Contains(text, kPassword)) << text;
    EXPECT_FALSE(Contains(EveryFileIn(directory_.Path()), kPassword));
}

INSTANTIATE_TEST_SUITE_P(Forms, ProxySecretTest, testing::ValuesIn(kProxyForms), CaseName());

// A settings file that holds a password where it does not belong stops the run, and
// the message on standard error shows the URL masked.
TEST_F(BatchRunTest, ASettingsMistakeNeverPrintsAPassword)
{
    const std::string list = WriteList({"good.example|goodkw"}).string();
    struct Case {
        const char* name;
        std::string settings;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"RefusedProxy", "[proxies]\nlist = [\"http://alice:S3cretPw@[1]:3128\"]\n", "IPv6"},
        {"ProxyWithABlank", "[proxies]\nlist = [\"http://alice:S3cret Pw@h:3128\"]\n", "空格"},
        {"UrlAsAKey", "\"http://alice:S3cretPw@h:3128\" = 1\n", "http://alice:***@h:3128"},
        {"UrlAsAHostKey", "[hosts.\"http://alice:S3cretPw@h:3128\"]\nmin_gap_ms = 1\n", "http://alice:***@h:3128"},
        {"UrlInABrokenLine", "[backoff]\n\"http://alice:S3cretPw@h:3128\" = = 1\n", "http://alice:***@h:3128"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        WriteBytes(Path("case.toml"), testCase.settings);
        const ChildResult result =
            RunBatch({"--list", list, "--db", Path("never.db").string(), "--settings", Path("case.toml").string()});
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_TRUE(Contains(result.err, testCase.says)) << result.err;
        EXPECT_FALSE(Contains(result.err + result.out, kPassword)) << result.err;
        EXPECT_TRUE(services_.Requests().empty());
    }
}

// A proxy the check takes but that leads nowhere: the run says so in every place it
// writes, and in none of them shows the password.
TEST_F(BatchRunTest, ARunThroughADeadProxyShowsNoPasswordAnywhere)
{
    const std::string list = WriteList({"good.example|goodkw", "one.example"}).string();
    WriteBytes(
        Path("proxy.toml"),
        "[backoff]\nenabled = false\n[proxies]\nrest_after_failures = 100\nlist = [\"http://alice:S3cretPw@127.0.0.1:"
            + std::to_string(ClosedLocalPort()) + "\"]\n");
    const std::filesystem::path output = Path("out");
    std::filesystem::create_directories(output);
    const ChildResult result = RunBatch({"--list", list, "--db", (output / "tarvelo.db").string(), "--csv",
                                         (output / "out.csv").string(), "--settings", Path("proxy.toml").string()});
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_FALSE(Contains(result.err + result.out, kPassword)) << result.err;
    const std::string csv = ReadBytes(output / "out.csv");
    EXPECT_TRUE(Contains(csv, "无法连接到代理服务器")) << csv;
    EXPECT_FALSE(Contains(csv, "无法解析主机名")) << csv;
    EXPECT_FALSE(Contains(EveryFileIn(output), kPassword));
    for (const char* domain : {"good.example", "one.example"}) {
        const SiteHistory recorded = ReadSiteHistory(output / "tarvelo.db", Gbk(domain));
        ASSERT_EQ(recorded.results.size(), 1u) << domain;
        for (const std::string& text : Shown(recorded.results[0].row))
            EXPECT_FALSE(Contains(text, kPassword)) << text;
    }
    EXPECT_TRUE(services_.Requests().empty());
}

}  // namespace
}  // namespace tarvelo::test
