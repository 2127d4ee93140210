#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <string>

#include "settings/settings_file.h"
#include "settings_folder_test.h"
#include "support/bounded_wait.h"
#include "support/case_name.h"

namespace tarvelo {
namespace {

namespace fs = std::filesystem;

Settings Expect(std::map<std::string, HostPacing> hosts = {}, BackoffSettings backoff = {}, ProxySettings proxies = {})
{
    return Settings{std::move(hosts), backoff, std::move(proxies)};
}

ProxySettings Proxies(std::vector<std::string> list, int restAfterFailures = 3, int restS = 300)
{
    return ProxySettings{std::move(list), restAfterFailures, restS};
}

struct GoodFile {
    const char* name;
    std::string text;
    Settings expected;
};

class GoodSettingsFileTest : public testing::TestWithParam<GoodFile> {};

TEST_P(GoodSettingsFileTest, ReadsAsExpected)
{
    const SettingsResult result = ParseSettings(GetParam().text);
    ASSERT_TRUE(std::holds_alternative<Settings>(result)) << std::get<SettingsError>(result).message;
    EXPECT_EQ(std::get<Settings>(result), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, GoodSettingsFileTest,
    testing::Values(
        GoodFile{"Empty", "", Expect()}, GoodFile{"OnlyComments", "# nothing set\n\n   # still nothing\n", Expect()},
        GoodFile{"EveryKey",
                 "[hosts.\"www.baidu.com\"]      # one table per host name, any host\n"
                 "min_gap_ms = 1000\njitter_ms = 300\nmax_parallel = 2\n"
                 "[backoff]\nenabled = true\nfirst_pause_s = 30\nmax_pause_s = 600\ntries = 3\n"
                 "[proxies]\nlist = [\"http://user:pass@10.0.0.1:8080\", \"socks5h://10.0.0.2:1080\"]\n"
                 "rest_after_failures = 3\nrest_s = 300\n",
                 Expect({{"www.baidu.com", {1000, 300, 2}}}, {},
                        Proxies({"http://user:pass@10.0.0.1:8080", "socks5h://10.0.0.2:1080"}))},
        GoodFile{"MissingKeysKeepTheirDefaults", "[hosts.\"a.example\"]\njitter_ms = 5\n[backoff]\ntries = 1\n",
                 Expect({{"a.example", {0, 5, 0}}}, {true, 30, 600, 1})},
        GoodFile{"HostNamesAreLowerCased", "[hosts.\"WWW.Baidu.COM\"]\nmin_gap_ms = 1\n",
                 Expect({{"www.baidu.com", {1, 0, 0}}})},
        GoodFile{"EmptyHostTable", "[hosts.\"www.ip138.com\"]\n", Expect({{"www.ip138.com", {}}})},
        GoodFile{"InlineAndDottedForms",
                 "backoff = { enabled = false, tries = 2 }\nhosts.\"static.aizhan.com\".max_parallel = 4\n",
                 Expect({{"static.aizhan.com", {0, 0, 4}}}, {false, 30, 600, 2})},
        GoodFile{"BoundsAreInclusive",
                 "[hosts.x]\nmin_gap_ms = 600_000\njitter_ms = 0\nmax_parallel = 500\n"
                 "[backoff]\nfirst_pause_s = 3600\nmax_pause_s = 3600\ntries = 10\n"
                 "[proxies]\nlist = []\nrest_after_failures = 100\nrest_s = 0\n",
                 Expect({{"x", {600000, 0, 500}}}, {true, 3600, 3600, 10}, Proxies({}, 100, 0))},
        GoodFile{"HistoryKeepsDays", "[history]\nkeep_days = 90\n",
                 [] {
                     Settings s;
                     s.history.keepDays = 90;
                     return s;
                 }()},
        GoodFile{"ByteOrderMarkAndCrLf", "\xEF\xBB\xBF[backoff]\r\nenabled = false\r\n",
                 Expect({}, {false, 30, 600, 3})},
        GoodFile{
            "ProxyForms",
            "[proxies]\nlist = [\n  \"HTTPS://u%40x:p%3Aw@proxy.example:3128/\", # a comment\n"
            "  \"socks5h://[::1]:1080\",\n  \"http://10.0.0.3\",\n]\n",
            Expect({}, {},
                   Proxies({"HTTPS://u%40x:p%3Aw@proxy.example:3128/", "socks5h://[::1]:1080", "http://10.0.0.3"}))}),
    test::CaseName());

struct BadFile {
    const char* name;
    std::string text;
    int line;
    std::string key;
    std::string says;  // a part of the message beyond the line and the key
};

void PrintTo(const BadFile& file, std::ostream* out)
{
    *out << file.name;
}

class BadSettingsFileTest : public testing::TestWithParam<BadFile> {};

TEST_P(BadSettingsFileTest, NamesTheLineAndTheKey)
{
    const BadFile& bad = GetParam();
    const SettingsResult result = ParseSettings(bad.text);
    ASSERT_TRUE(std::holds_alternative<SettingsError>(result)) << "a bad file gave settings";
    const auto& error = std::get<SettingsError>(result);
    EXPECT_EQ(error.line, bad.line) << error.message;
    EXPECT_EQ(error.key, bad.key) << error.message;
    const std::string where = "tarvelo.toml 第 " + std::to_string(bad.line) + " 行：";
    EXPECT_EQ(error.message.rfind(where, 0), 0u) << error.message;
    if (!bad.key.empty()) {
        EXPECT_NE(error.message.find("\"" + bad.key + "\""), std::string::npos) << error.message;
    }
    EXPECT_NE(error.message.find(bad.says), std::string::npos) << error.message;
    EXPECT_EQ(error.message.find("secret"), std::string::npos) << "a password in: " << error.message;
}

const std::string kGapRange = "必须是 0 到 600000 之间的整数";

INSTANTIATE_TEST_SUITE_P(
    Files, BadSettingsFileTest,
    testing::Values(
        BadFile{"SyntaxError", "[hosts.\"a.example\"]\nmin_gap_ms = 10 00\n", 2, "min_gap_ms", "TOML"},
        BadFile{"DuplicateKey", "[backoff]\ntries = 2\ntries = 3\n", 3, "tries", "TOML"},
        BadFile{"UnclosedHeader", "# top\n[hosts.\"a.example\"\nmin_gap_ms = 1\n", 2, "[hosts.\"a.example\"", "TOML"},
        BadFile{"NotUtf8", "# \xc9\xe8\xd6\xc3\n", 1, "", "UTF-8"},
        BadFile{"GapAsText", "\n\n[hosts.\"a.example\"]\n\n\n\nmin_gap_ms = \"1000\"\n", 7, "min_gap_ms", kGapRange},
        BadFile{"NegativeGap", "[hosts.\"a.example\"]\nmin_gap_ms = -5\n", 2, "min_gap_ms", kGapRange},
        BadFile{"AbsurdJitter", "[hosts.\"a.example\"]\njitter_ms = 600001\n", 2, "jitter_ms", kGapRange},
        BadFile{"FractionalCap", "[hosts.\"a.example\"]\nmax_parallel = 1.5\n", 2, "max_parallel",
                "必须是 0 到 500 之间的整数"},
        BadFile{"HugeCap", "[hosts.\"a.example\"]\nmax_parallel = 99999999999\n", 2, "max_parallel", "0 到 500"},
        BadFile{"EnabledAsText", "[backoff]\nenabled = \"yes\"\n", 2, "enabled", "true 或 false"},
        BadFile{"NoTries", "[backoff]\ntries = 0\n", 2, "tries", "1 到 10"},
        BadFile{"LongestPauseBelowFirst", "[backoff]\nmax_pause_s = 20\nfirst_pause_s = 60\n", 2, "max_pause_s",
                "（20）不能小于 \"first_pause_s\"（60）"},
        BadFile{"FirstPauseAboveTheDefaultLongest", "[backoff]\n\nfirst_pause_s = 900\n", 3, "first_pause_s",
                "（900）不能大于默认的 \"max_pause_s\"（600）"},
        BadFile{"RestForADay", "[proxies]\nrest_s = 86401\n", 2, "rest_s", "0 到 86400"},
        BadFile{"HistoryKeptForNegativeDays", "[history]\nkeep_days = -1\n", 2, "keep_days", "0 到 36500"},
        BadFile{"UnknownHistoryKey", "[history]\nkeep = 3\n", 2, "keep", "keep_days"},
        BadFile{"UnknownHostKey", "[hosts.\"a.example\"]\nmin_gap_ms = 1\nmin_gap = 5\n", 3, "min_gap",
                "min_gap_ms、jitter_ms、max_parallel"},
        BadFile{"UnknownTable", "[backoff]\ntries = 2\n[proxy]\nlist = []\n", 3, "proxy", "未知的键"},
        BadFile{"UnknownBackoffKey", "[backoff]\nenable = false\n", 2, "enable", "未知的键"},
        BadFile{"UnknownProxiesKey", "[proxies]\nlist = []\nrest = 60\n", 3, "rest",
                "list、rest_after_failures、rest_s"},
        BadFile{"HostWithScheme", "[hosts.\"https://www.baidu.com\"]\nmin_gap_ms = 1\n", 1, "https://www.baidu.com",
                "不要带 http://"},
        BadFile{"HostWithPort", "[hosts.\"www.baidu.com:443\"]\n", 1, "www.baidu.com:443", "端口"},
        BadFile{"HostTwiceInOtherCase", "[hosts.\"www.baidu.com\"]\n[hosts.\"WWW.baidu.com\"]\n", 2, "WWW.baidu.com",
                "重复"},
        BadFile{"HostNotATable", "[hosts]\n\"www.baidu.com\" = 5\n", 2, "www.baidu.com", "必须是一个表"},
        BadFile{"BackoffNotATable", "backoff = 5\n", 1, "backoff", "必须是一个表"},
        BadFile{"ListNotAnArray", "[proxies]\nlist = \"http://10.0.0.1:8080\"\n", 2, "list", "数组"},
        BadFile{"ListItemNotText", "[proxies]\nlist = [\"http://10.0.0.1:8080\", 5]\n", 2, "list", "第 2 项"},
        BadFile{"PlainSocks5", "[proxies]\nlist = [\n  \"http://10.0.0.1:8080\",\n  \"socks5://u:secret@h:1\",\n]\n", 4,
                "list", "socks5h://"},
        BadFile{"FtpProxy", "[proxies]\nlist = [\"ftp://10.0.0.1\"]\n", 2, "list", "\"ftp://\""},
        BadFile{"ProxyWithPath", "[proxies]\nlist = [\"http://u:secret@10.0.0.1:8080/x\"]\n", 2, "list", "路径"},
        BadFile{"ProxyPortTooBig", "[proxies]\nlist = [\"http://u:secret@10.0.0.1:70000\"]\n", 2, "list", "端口"},
        BadFile{"AtInPassword", "[proxies]\nlist = [\"http://u:sec@ret@10.0.0.1\"]\n", 2, "list", "%40"},
        BadFile{"SyntaxErrorNearAPassword", "[proxies]\nlist = [\"http://u:secret@h:1\" \"x\"]\n", 2, "list", "TOML"},
        // A URL pasted where a key belongs is named with its password masked.
        BadFile{"UrlAsATopKey", "\"http://alice:secret@h:3128\" = 1\n", 1, "http://alice:***@h:3128", "未知的键"},
        BadFile{"UrlAsAHostKey", "[hosts.\"http://alice:secret@h:3128\"]\nmin_gap_ms = 1\n", 1,
                "http://alice:***@h:3128", "不要带 http://"},
        // Without a scheme too: a table named after an address with its password or token.
        BadFile{"AddressAsAHostKey", "[hosts.\"alice:secret@10.0.0.1\"]\nmin_gap_ms = 1\n", 1, "alice:***@10.0.0.1",
                "不能作主机名"},
        BadFile{"TokenAsAHostKey", "[hosts.\"secret@10.0.0.1\"]\nmin_gap_ms = 1\n", 1, "***@10.0.0.1", "不能作主机名"},
        BadFile{"UrlAsABackoffKey", "[backoff]\n\"http://alice:secret@[1]:3128\" = 1\n", 2, "http://alice:***@[1]:3128",
                "未知的键"},
        BadFile{"UrlAsAProxiesKey", "[proxies]\n\"socks5h://alice:secret@h:1\" = [\"x\"]\n", 2,
                "socks5h://alice:***@h:1", "未知的键"},
        BadFile{"SyntaxErrorInAUrlKey", "[backoff]\n\"http://alice:secret@h:1\" = = 1\n", 2, "http://alice:***@h:1",
                "TOML"},
        // The parser's own words quote the key it stopped at.
        BadFile{"ParserQuotesAUrlKey", "[backoff]\n\"http://alice:secret@h:1\" = 1\n\"http://alice:secret@h:1\" = 2\n",
                3, "http://alice:***@h:1", "cannot redefine"},
        BadFile{"ProxyNotIpv6", "[proxies]\nlist = [\"http://alice:secret@[1]:3128\"]\n", 2, "list", "IPv6"},
        // Tables come in key order; the user is told about the top of the file first.
        BadFile{"EarliestLineFirst", "[proxies]\nrest_s = -1\n[backoff]\ntries = 99\n", 2, "rest_s", "rest_s"}),
    test::CaseName());

TEST(SettingsFile, TheMessageReadsAsOneSentence)
{
    const SettingsResult result =
        ParseSettings("# pacing\n[hosts.\"www.baidu.com\"]\n\n\n\n\nmin_gap_ms = 600001\n", "tarvelo.toml");
    ASSERT_TRUE(std::holds_alternative<SettingsError>(result));
    EXPECT_EQ(std::get<SettingsError>(result).message,
              "tarvelo.toml 第 7 行：键 \"min_gap_ms\" 必须是 0 到 600000 之间的整数");
}

class SettingsFileOnDiskTest : public test::SettingsFolderTest {};

TEST_F(SettingsFileOnDiskTest, AMissingFileGivesTheDefaults)
{
    const SettingsResult result = LoadSettings(directory_ / "tarvelo.toml");
    ASSERT_TRUE(std::holds_alternative<Settings>(result));
    const auto& settings = std::get<Settings>(result);
    EXPECT_EQ(settings, Settings{});
    // The defaults are a program without the file: no pacing, no proxies, back-off on.
    EXPECT_TRUE(settings.hosts.empty());
    EXPECT_TRUE(settings.proxies.list.empty());
    EXPECT_EQ(settings.backoff, (BackoffSettings{true, 30, 600, 3}));
    EXPECT_EQ(settings.proxies.restAfterFailures, 3);
    EXPECT_EQ(settings.proxies.restS, 300);
}

TEST_F(SettingsFileOnDiskTest, AFileThatCannotBeReadIsAnErrorNotTheDefaults)
{
    fs::create_directories(directory_ / "tarvelo.toml");
    const SettingsResult result = LoadSettings(directory_ / "tarvelo.toml");
    ASSERT_TRUE(std::holds_alternative<SettingsError>(result));
    EXPECT_NE(std::get<SettingsError>(result).message.find("tarvelo.toml"), std::string::npos);
}

struct NotAFileCase {
    const char* name;
    std::function<void(const fs::path& at, const fs::path& directory)> make;
    const char* says;
};

class SettingsNotAFileTest : public SettingsFileOnDiskTest, public testing::WithParamInterface<NotAFileCase> {};

// Refused at once, naming the file, whatever stands in its place; and a save does not
// go over it either.
TEST_P(SettingsNotAFileTest, IsRefusedAtOnceAndNotSavedOver)
{
    const fs::path file = directory_ / "tarvelo.toml";
    GetParam().make(file, directory_);
    // Bounded: were the read to wait on a FIFO, a writer opened and closed here ends it.
    std::future<SettingsResult> loading = std::async(std::launch::async, [&] { return LoadSettings(file); });
    if (loading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
        FAIL() << "the settings read waited on " << file;
    }
    const SettingsResult result = loading.get();
    ASSERT_TRUE(std::holds_alternative<SettingsError>(result));
    const std::string& message = std::get<SettingsError>(result).message;
    EXPECT_TRUE(message.starts_with("无法读取 " + file.string() + "：")) << message;
    EXPECT_NE(message.find(GetParam().says), std::string::npos) << message;

    std::future<SettingsSaveResult> saving =
        std::async(std::launch::async, [&] { return SaveSettings(file, Settings{}); });
    test::ReadyWithin(saving, std::chrono::seconds(20), "saving the settings over what is not a file");
    const SettingsSaveResult saved = saving.get();
    EXPECT_FALSE(saved.ok);
    EXPECT_NE(saved.message.find(GetParam().says), std::string::npos) << saved.message;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SettingsNotAFileTest,
    testing::Values(NotAFileCase{"Fifo",
                                 [](const fs::path& at, const fs::path&) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); },
                                 "管道"},
                    NotAFileCase{"LinkToAFifo",
                                 [](const fs::path& at, const fs::path& directory) {
                                     ASSERT_EQ(mkfifo((directory / "pipe").c_str(), 0600), 0);
                                     fs::create_symlink(directory / "pipe", at);
                                 },
                                 "管道"},
                    // Read as it comes, /dev/zero never ends.
                    NotAFileCase{"LinkToAnEndlessDevice",
                                 [](const fs::path& at, const fs::path&) { fs::create_symlink("/dev/zero", at); },
                                 "设备"},
                    NotAFileCase{"LinkToAFolder",
                                 [](const fs::path& at, const fs::path& directory) {
                                     fs::create_directories(directory / "folder");
                                     fs::create_symlink(directory / "folder", at);
                                 },
                                 "文件夹"},
                    NotAFileCase{"TooLarge",
                                 [](const fs::path& at, const fs::path&) {
                                     std::ofstream(at) << std::string(kMaxSettingsFileBytes + 1, '#');
                                 },
                                 "文件太大"}),
    test::CaseName());

TEST_F(SettingsFileOnDiskTest, AFileUpToTheCapIsRead)
{
    std::ofstream(directory_ / "tarvelo.toml") << "[backoff]\ntries = 5\n"
                                               << std::string(kMaxSettingsFileBytes - 21, '#') << "\n";
    ASSERT_EQ(fs::file_size(directory_ / "tarvelo.toml"), kMaxSettingsFileBytes);
    const SettingsResult result = LoadSettings(directory_ / "tarvelo.toml");
    ASSERT_TRUE(std::holds_alternative<Settings>(result));
    EXPECT_EQ(std::get<Settings>(result).backoff.tries, 5);
}

TEST_F(SettingsFileOnDiskTest, ADanglingLinkIsAMissingFile)
{
    fs::create_symlink(directory_ / "gone.toml", directory_ / "tarvelo.toml");
    const SettingsResult result = LoadSettings(directory_ / "tarvelo.toml");
    ASSERT_TRUE(std::holds_alternative<Settings>(result));
    EXPECT_EQ(std::get<Settings>(result), Settings{});
}

TEST_F(SettingsFileOnDiskTest, ABadFileOnDiskNamesItsLine)
{
    std::ofstream(directory_ / "tarvelo.toml") << "[backoff]\ntries = 3\nfirst_pause = 30\n";
    const SettingsResult result = LoadSettings(directory_ / "tarvelo.toml");
    ASSERT_TRUE(std::holds_alternative<SettingsError>(result));
    EXPECT_EQ(std::get<SettingsError>(result).line, 3);
    EXPECT_EQ(std::get<SettingsError>(result).key, "first_pause");
}

}  // namespace
}  // namespace tarvelo
