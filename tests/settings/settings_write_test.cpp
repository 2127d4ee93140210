#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>

#include "settings/settings_file.h"
#include "settings_folder_test.h"
#include "support/case_name.h"

namespace tarvelo {
namespace {

namespace fs = std::filesystem;

// A file as a user keeps it: comments everywhere, blank lines, a list over lines.
const std::string kBase =
    "# Tarvelo 的设置，手工维护\n"
    "[hosts.\"www.baidu.com\"]      # 搜索引擎\n"
    "min_gap_ms = 1000            # between request starts\n"
    "jitter_ms = 300\n"
    "max_parallel = 2\n"
    "\n"
    "# the ranking service\n"
    "[hosts.\"baidurank.aizhan.com\"]\n"
    "min_gap_ms = 500\n"
    "\n"
    "[backoff]\n"
    "enabled = true   # 被拦截时等待\n"
    "first_pause_s = 30\n"
    "\n"
    "[proxies]\n"
    "list = [\n"
    "    \"http://user:pass@10.0.0.1:8080\",  # the office proxy\n"
    "    \"socks5h://10.0.0.2:1080\",\n"
    "]\n"
    "rest_s = 300\n";

Settings BaseSettings()
{
    Settings settings;
    settings.hosts = {{"www.baidu.com", {1000, 300, 2}}, {"baidurank.aizhan.com", {500, 0, 0}}};
    settings.proxies.list = {"http://user:pass@10.0.0.1:8080", "socks5h://10.0.0.2:1080"};
    return settings;
}

// `text` with each `from` replaced once by its `to`.
std::string Edited(std::string text, const std::vector<std::pair<std::string, std::string>>& replacements)
{
    for (const auto& [from, to] : replacements) {
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos)
            text.replace(at, from.size(), to);
    }
    return text;
}

struct EditCase {
    const char* name;
    std::function<void(Settings&)> change;
    std::vector<std::pair<std::string, std::string>> expectedEdits;  // on kBase
};

void PrintTo(const EditCase& c, std::ostream* out)
{
    *out << c.name;
}

const std::pair<std::string, std::string> kGap2000{"min_gap_ms = 1000            # between",
                                                   "min_gap_ms = 2000            # between"};
const std::pair<std::string, std::string> kRankingGone{"[hosts.\"baidurank.aizhan.com\"]\nmin_gap_ms = 500\n", ""};
const std::pair<std::string, std::string> kTries5{"first_pause_s = 30\n", "first_pause_s = 30\ntries = 5\n"};

class SettingsEditTest : public testing::TestWithParam<EditCase> {};

TEST_P(SettingsEditTest, ChangesOnlyWhatChanged)
{
    Settings settings = BaseSettings();
    GetParam().change(settings);
    const RenderedSettings rendered = RenderSettings(settings, kBase);
    EXPECT_TRUE(rendered.layoutKept);
    EXPECT_EQ(rendered.text, Edited(kBase, GetParam().expectedEdits));
    const SettingsResult reread = ParseSettings(rendered.text);
    ASSERT_TRUE(std::holds_alternative<Settings>(reread));
    EXPECT_EQ(std::get<Settings>(reread), settings);
}

INSTANTIATE_TEST_SUITE_P(
    Edits, SettingsEditTest,
    testing::Values(
        EditCase{"Unchanged", [](Settings&) {}, {}},
        EditCase{"ValueKeepsItsComment", [](Settings& s) { s.hosts["www.baidu.com"].minGapMs = 2000; }, {kGap2000}},
        EditCase{"MissingKeyJoinsItsTable",
                 [](Settings& s) { s.hosts["baidurank.aizhan.com"].jitterMs = 100; },
                 {{"min_gap_ms = 500\n", "min_gap_ms = 500\njitter_ms = 100\n"}}},
        EditCase{"RemovedHostIsCutOut", [](Settings& s) { s.hosts.erase("baidurank.aizhan.com"); }, {kRankingGone}},
        EditCase{
            "NewHostJoinsTheHosts",
            [](Settings& s) {
                s.hosts["www.ip138.com"] = {0, 0, 1};
            },
            {{"min_gap_ms = 500\n",
              "min_gap_ms = 500\n\n[hosts.\"www.ip138.com\"]\nmin_gap_ms = 0\njitter_ms = 0\nmax_parallel = 1\n"}}},
        EditCase{"BackoffKeyAdded", [](Settings& s) { s.backoff.tries = 5; }, {kTries5}},
        EditCase{"BackoffSwitchedOff",
                 [](Settings& s) { s.backoff.enabled = false; },
                 {{"enabled = true   #", "enabled = false   #"}}},
        EditCase{"AKeyBackToItsDefaultStays", [](Settings& s) { s.proxies.restS = 300; }, {}},
        EditCase{"ProxyListRewrittenWhole",
                 [](Settings& s) { s.proxies.list = {"socks5h://10.0.0.2:1080"}; },
                 {{"list = [\n    \"http://user:pass@10.0.0.1:8080\",  # the office proxy\n"
                   "    \"socks5h://10.0.0.2:1080\",\n]",
                   "list = [\"socks5h://10.0.0.2:1080\"]"}}},
        EditCase{"ProxyKeyAdded",
                 [](Settings& s) { s.proxies.restAfterFailures = 4; },
                 {{"rest_s = 300\n", "rest_s = 300\nrest_after_failures = 4\n"}}},
        EditCase{"SeveralAtOnce",
                 [](Settings& s) {
                     s.hosts["www.baidu.com"].minGapMs = 2000;
                     s.hosts.erase("baidurank.aizhan.com");
                     s.hosts["www.ip138.com"] = {10, 0, 0};
                     s.backoff.tries = 5;
                 },
                 {kGap2000,
                  {"[hosts.\"baidurank.aizhan.com\"]\nmin_gap_ms = 500\n",
                   "\n[hosts.\"www.ip138.com\"]\nmin_gap_ms = 10\njitter_ms = 0\nmax_parallel = 0\n"},
                  kTries5}}),
    test::CaseName());

struct ShapeCase {
    const char* name;
    std::string existing;
    std::function<void(Settings&)> change;
    std::string expected;  // empty: the shape is not edited in place
};

void PrintTo(const ShapeCase& c, std::ostream* out)
{
    *out << c.name;
}

class SettingsShapeTest : public testing::TestWithParam<ShapeCase> {};

TEST_P(SettingsShapeTest, EditsTheShapeItFinds)
{
    const ShapeCase& c = GetParam();
    const SettingsResult before = ParseSettings(c.existing);
    ASSERT_TRUE(std::holds_alternative<Settings>(before));
    Settings settings = std::get<Settings>(before);
    c.change(settings);
    const RenderedSettings rendered = RenderSettings(settings, c.existing);
    if (c.expected.empty()) {
        EXPECT_FALSE(rendered.layoutKept);
    } else {
        EXPECT_TRUE(rendered.layoutKept);
        EXPECT_EQ(rendered.text, c.expected);
    }
    const SettingsResult reread = ParseSettings(rendered.text);
    ASSERT_TRUE(std::holds_alternative<Settings>(reread)) << rendered.text;
    EXPECT_EQ(std::get<Settings>(reread), settings);
}

const std::function<void(Settings&)> kTries4 = [](Settings& s) { s.backoff.tries = 4; };

INSTANTIATE_TEST_SUITE_P(
    Shapes, SettingsShapeTest,
    testing::Values(
        ShapeCase{"MissingTableAtTheEnd", "[hosts.\"a.example\"]\nmin_gap_ms = 1\n", kTries4,
                  "[hosts.\"a.example\"]\nmin_gap_ms = 1\n\n[backoff]\nenabled = true\nfirst_pause_s = 30\n"
                  "max_pause_s = 600\ntries = 4\n"},
        ShapeCase{"InlineTable", "backoff = { enabled = true } # inline\n", kTries4,
                  "backoff = { enabled = true, tries = 4 } # inline\n"},
        ShapeCase{"CrLfLines", "[backoff]\r\nenabled = true\r\n", kTries4,
                  "[backoff]\r\nenabled = true\r\ntries = 4\r\n"},
        ShapeCase{"NoNewlineAtTheEnd", "[backoff]\nenabled = true", kTries4, "[backoff]\nenabled = true\ntries = 4\n"},
        ShapeCase{"ByteOrderMark", "\xEF\xBB\xBF[backoff]\ntries = 2 # 二\n", kTries4,
                  "\xEF\xBB\xBF[backoff]\ntries = 4 # 二\n"},
        ShapeCase{"InlineValueAfterWideText", "backoff = { enabled = true, tries = 2 } # 中文\n",
                  [](Settings& s) { s.backoff.enabled = false; }, "backoff = { enabled = false, tries = 2 } # 中文\n"},
        ShapeCase{"DottedKeysGiveAFreshFile", "backoff.enabled = true\n", kTries4, ""},
        ShapeCase{"HostInsideAnInlineHostsTableGivesAFreshFile", "hosts = { \"a.example\" = { min_gap_ms = 1 } }\n",
                  [](Settings& s) {
                      s.hosts["b.example"] = {2, 0, 0};
                  },
                  ""}),
    test::CaseName());

TEST(SettingsRender, ANewFileHoldsWhatDiffersFromTheDefaults)
{
    EXPECT_EQ(RenderSettings(Settings{}, "").text, "# Tarvelo 的设置：每个主机的节奏、被拦截时的暂停、代理。\n");

    Settings settings;
    settings.hosts["www.baidu.com"] = {1000, 300, 2};
    settings.proxies.list = {"http://10.0.0.1:8080", "socks5h://10.0.0.2:1080"};
    settings.history.keepDays = 30;
    const RenderedSettings rendered = RenderSettings(settings, "");
    EXPECT_TRUE(rendered.layoutKept);
    EXPECT_EQ(rendered.text,
              "# Tarvelo 的设置：每个主机的节奏、被拦截时的暂停、代理。\n"
              "\n[hosts.\"www.baidu.com\"]\nmin_gap_ms = 1000\njitter_ms = 300\nmax_parallel = 2\n"
              "\n[proxies]\nlist = [\n    \"http://10.0.0.1:8080\",\n    \"socks5h://10.0.0.2:1080\",\n]\n"
              "rest_after_failures = 3\nrest_s = 300\n"
              "\n[history]\nkeep_days = 30\n");
}

// Whatever the user sets, the file says exactly that and keeps every comment of the
// tables it keeps.
TEST(SettingsRender, RandomChangesReadBackAndKeepTheComments)
{
    // A fixed seed, so that a failure comes back on every run.
    std::mt19937 random(20240611);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
    auto pick = [&](int below) { return static_cast<int>(random() % static_cast<unsigned>(below)); };
    const std::vector<std::string> hosts{"www.baidu.com", "baidurank.aizhan.com", "www.ip138.com", "static.aizhan.com"};
    const std::vector<std::string> urls{"http://user:pass@10.0.0.1:8080", "socks5h://10.0.0.2:1080",
                                        "https://a:b@proxy.example:3128", "http://[::1]:8080"};
    for (int round = 0; round < 300; ++round) {
        Settings settings = BaseSettings();
        for (const std::string& host : hosts) {
            switch (pick(3)) {
            case 0:
                settings.hosts.erase(host);
                break;
            case 1:
                settings.hosts[host] = {pick(3) * 500, pick(2) * 100, pick(4)};
                break;
            default:
                break;
            }
        }
        if (pick(2) == 0)
            settings.backoff = {pick(2) == 0, 10 + pick(20), 600 + pick(100), 1 + pick(10)};
        if (pick(2) == 0) {
            settings.proxies.list.clear();
            for (int n = pick(4); n > 0; --n)
                settings.proxies.list.push_back(urls[static_cast<std::size_t>(pick(4))]);
            settings.proxies.restAfterFailures = 1 + pick(5);
        }
        const RenderedSettings rendered = RenderSettings(settings, kBase);
        EXPECT_TRUE(rendered.layoutKept) << rendered.text;
        const SettingsResult reread = ParseSettings(rendered.text);
        ASSERT_TRUE(std::holds_alternative<Settings>(reread)) << rendered.text;
        ASSERT_EQ(std::get<Settings>(reread), settings) << rendered.text;
        for (const char* comment : {"# Tarvelo 的设置，手工维护\n", "# the ranking service\n", "   # 被拦截时等待\n"})
            EXPECT_NE(rendered.text.find(comment), std::string::npos) << comment << "\n" << rendered.text;
        if (settings.hosts.count("www.baidu.com") != 0) {
            EXPECT_NE(rendered.text.find("]      # 搜索引擎\n"), std::string::npos) << rendered.text;
        }
    }
}

// Files of every odd shape: whatever reads, a save over it says exactly what was set.
TEST(SettingsRender, SavesOverMangledFilesReadBackExactly)
{
    // A fixed seed, so that a failure comes back on every run.
    std::mt19937 random(7);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
    auto pick = [&](std::size_t below) { return static_cast<std::size_t>(random() % below); };
    const std::string pieces[] = {"\n", "#", "=", "\"", "[", "]", "{", "}", ",", ".", " ", "\r\n", "7", "中"};
    int readable = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string text = kBase;
        for (std::size_t edits = 1 + pick(3); edits > 0; --edits) {
            const std::size_t at = pick(text.size() + 1);
            switch (pick(3)) {
            case 0:
                text.erase(at, pick(12));
                break;
            case 1:
                text.insert(at, pieces[pick(std::size(pieces))]);
                break;
            default:
                text = text.substr(0, at) + text.substr(pick(text.size() + 1));
                break;
            }
        }
        const SettingsResult read = ParseSettings(text);
        if (!std::holds_alternative<Settings>(read))
            continue;
        ++readable;
        Settings settings = std::get<Settings>(read);
        settings.hosts["www.ip138.com"] = {int(pick(5)), 0, 1};
        if (pick(2) == 0)
            settings.hosts.erase("www.baidu.com");
        settings.backoff.tries = 1 + int(pick(10));
        settings.proxies.list = {"socks5h://10.0.0.2:1080"};
        const RenderedSettings rendered = RenderSettings(settings, text);
        const SettingsResult reread = ParseSettings(rendered.text);
        ASSERT_TRUE(std::holds_alternative<Settings>(reread)) << text << "\n----\n" << rendered.text;
        ASSERT_EQ(std::get<Settings>(reread), settings) << text << "\n----\n" << rendered.text;
    }
    // Enough of them read for the test to mean something.
    EXPECT_GT(readable, 300);
}

// The sample users copy reads, and the window can save over it without losing a word
// of its explanations.
TEST(SettingsRender, TheSampleReadsAndKeepsItsCommentsThroughASave)
{
    std::ifstream in(TARVELO_SAMPLE_SETTINGS, std::ios::binary);
    std::ostringstream sample;
    sample << in.rdbuf();
    const SettingsResult read = ParseSettings(sample.str());
    ASSERT_TRUE(std::holds_alternative<Settings>(read)) << std::get<SettingsError>(read).message;
    Settings settings = std::get<Settings>(read);
    ASSERT_EQ(settings.hosts.count("www.baidu.com"), 1u);
    EXPECT_EQ(settings.hosts.at("www.baidu.com"), (HostPacing{1000, 300, 2}));
    EXPECT_EQ(settings.backoff, BackoffSettings{});
    EXPECT_TRUE(settings.proxies.list.empty());

    settings.hosts.erase("baidurank.aizhan.com");
    settings.hosts["www.ip138.com"] = {2000, 0, 1};
    settings.backoff.tries = 2;
    settings.proxies.list = {"http://user:password@10.0.0.1:8080"};
    const RenderedSettings rendered = RenderSettings(settings, sample.str());
    EXPECT_TRUE(rendered.layoutKept);
    std::istringstream lines(sample.str());
    for (std::string line; std::getline(lines, line);) {
        const std::size_t comment = line.find('#');
        if (comment == std::string::npos || line.find("排名与权重") != std::string::npos)
            continue;
        EXPECT_NE(rendered.text.find(line.substr(comment)), std::string::npos) << line;
    }
}

class SettingsSaveTest : public test::SettingsFolderTest {};

constexpr fs::perms kPrivate = fs::perms::owner_read | fs::perms::owner_write;
constexpr fs::perms kShared = kPrivate | fs::perms::group_read | fs::perms::others_read;

TEST_F(SettingsSaveTest, ASaveKeepsTheCommentsAndReadsBack)
{
    Put(kBase);
    fs::permissions(file_, kShared);
    const SettingsResult loaded = LoadSettings(file_);
    ASSERT_TRUE(std::holds_alternative<Settings>(loaded));
    Settings settings = std::get<Settings>(loaded);
    settings.hosts["www.baidu.com"].minGapMs = 2000;
    settings.proxies.list = {"socks5h://10.0.0.2:1080"};

    const SettingsSaveResult saved = SaveSettings(file_, settings);
    ASSERT_TRUE(saved.ok) << saved.message;
    EXPECT_TRUE(saved.layoutKept);
    EXPECT_EQ(Text(), Edited(kBase, {kGap2000,
                                     {"list = [\n    \"http://user:pass@10.0.0.1:8080\",  # the office proxy\n"
                                      "    \"socks5h://10.0.0.2:1080\",\n]",
                                      "list = [\"socks5h://10.0.0.2:1080\"]"}}));
    // No password left: the file keeps the mode the user gave it.
    EXPECT_EQ(Mode(), kShared);
    const SettingsResult reread = LoadSettings(file_);
    ASSERT_TRUE(std::holds_alternative<Settings>(reread));
    EXPECT_EQ(std::get<Settings>(reread), settings);
}

TEST_F(SettingsSaveTest, APasswordMakesTheFilePrivate)
{
    Settings settings;
    settings.proxies.list = {"socks5h://10.0.0.2:1080"};
    ASSERT_TRUE(SaveSettings(file_, settings).ok);
    fs::permissions(file_, kShared);

    settings.proxies.list.emplace_back("http://user:s3cret@10.0.0.1:8080");
    ASSERT_TRUE(SaveSettings(file_, settings).ok);
    EXPECT_EQ(Mode(), kPrivate);

    fs::remove(file_);
    ASSERT_TRUE(SaveSettings(file_, settings).ok);
    EXPECT_EQ(Mode(), kPrivate);
    // Nothing but the file itself: no temporary copy with the password lies about.
    EXPECT_EQ(std::distance(fs::directory_iterator(directory_), fs::directory_iterator()), 1);
}

TEST_F(SettingsSaveTest, AFileThatCannotKeepItsLayoutIsKeptBesideTheNewOne)
{
    const std::string dotted = "# mine\nbackoff.enabled = true  # proxy http://u:s3cret@h:1 was here\n";
    Put(dotted);
    Settings settings;
    settings.backoff.tries = 4;
    const SettingsSaveResult saved = SaveSettings(file_, settings);
    ASSERT_TRUE(saved.ok) << saved.message;
    EXPECT_FALSE(saved.layoutKept);
    ASSERT_EQ(saved.backup, fs::path(file_.string() + ".bak"));
    std::ifstream backup(saved.backup, std::ios::binary);
    std::ostringstream kept;
    kept << backup.rdbuf();
    EXPECT_EQ(kept.str(), dotted);
    EXPECT_EQ(fs::status(saved.backup).permissions() & fs::perms::mask, kPrivate);
    const SettingsResult reread = LoadSettings(file_);
    ASSERT_TRUE(std::holds_alternative<Settings>(reread));
    EXPECT_EQ(std::get<Settings>(reread), settings);
}

TEST_F(SettingsSaveTest, ABadFileIsNotOverwritten)
{
    const std::string bad = "# mine\n[backoff]\ntries = 99\n";
    Put(bad);
    const SettingsSaveResult saved = SaveSettings(file_, Settings{});
    EXPECT_FALSE(saved.ok);
    EXPECT_NE(saved.message.find("第 3 行"), std::string::npos) << saved.message;
    EXPECT_EQ(Text(), bad);
}

TEST_F(SettingsSaveTest, BadSettingsAreNotWritten)
{
    Settings settings;
    settings.backoff.firstPauseS = 0;
    const SettingsSaveResult saved = SaveSettings(file_, settings);
    EXPECT_FALSE(saved.ok);
    EXPECT_NE(saved.message.find("first_pause_s"), std::string::npos) << saved.message;
    EXPECT_FALSE(fs::exists(file_));
}

}  // namespace
}  // namespace tarvelo
