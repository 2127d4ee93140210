#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "settings/settings_file.h"
#include "settings/settings_sample.h"
#include "settings_folder_test.h"
#include "support/case_name.h"

namespace tarvelo {
namespace {

namespace fs = std::filesystem;

class SettingsFileTest : public test::SettingsFolderTest {};

// Each key at the largest value it allows, as the reader, the check and the saver take
// it; one more is refused by the reader and the check alike.
struct LargestValue {
    const char* name;
    const SettingKey* key;
    std::string table;  // the header the key stands under
    void (*set)(Settings& settings, int value);
    std::string alongside;  // another line the value needs in its table
};

void PrintTo(const LargestValue& c, std::ostream* out)
{
    *out << c.name;
}

class LargestValueTest : public SettingsFileTest, public testing::WithParamInterface<LargestValue> {
protected:
    static std::string File(const LargestValue& c, long long value)
    {
        return c.table + "\n" + std::string(c.key->name) + " = " + std::to_string(value) + "\n" + c.alongside;
    }
};

TEST_P(LargestValueTest, IsTakenByTheReaderTheCheckAndTheSaver)
{
    const LargestValue& c = GetParam();
    Settings expected;
    c.set(expected, static_cast<int>(c.key->maximum));

    const SettingsResult read = ParseSettings(File(c, c.key->maximum));
    ASSERT_TRUE(std::holds_alternative<Settings>(read)) << std::get<SettingsError>(read).message;
    EXPECT_EQ(std::get<Settings>(read), expected);
    const std::optional<SettingsProblem> problem = ValidateSettings(expected);
    EXPECT_FALSE(problem.has_value()) << problem->message;

    const SettingsSaveResult saved = SaveSettings(file_, expected);
    ASSERT_TRUE(saved.ok) << saved.message;
    const SettingsResult reread = LoadSettings(file_);
    ASSERT_TRUE(std::holds_alternative<Settings>(reread)) << std::get<SettingsError>(reread).message;
    EXPECT_EQ(std::get<Settings>(reread), expected);
}

TEST_P(LargestValueTest, OneMoreIsRefusedByTheReaderAndTheCheck)
{
    const LargestValue& c = GetParam();
    const SettingsResult read = ParseSettings(File(c, c.key->maximum + 1));
    ASSERT_TRUE(std::holds_alternative<SettingsError>(read));
    EXPECT_EQ(std::get<SettingsError>(read).key, c.key->name);

    Settings tooLarge;
    c.set(tooLarge, static_cast<int>(c.key->maximum + 1));
    const std::optional<SettingsProblem> problem = ValidateSettings(tooLarge);
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->key, c.key->name);
    EXPECT_FALSE(SaveSettings(file_, tooLarge).ok);
}

const std::string kHost = "[hosts.\"www.baidu.com\"]";

const std::vector<LargestValue> kLargest{
    LargestValue{"MinGapMs", &kMinGapMsKey, kHost, [](Settings& s, int v) { s.hosts["www.baidu.com"].minGapMs = v; },
                 ""},
    LargestValue{"JitterMs", &kJitterMsKey, kHost, [](Settings& s, int v) { s.hosts["www.baidu.com"].jitterMs = v; },
                 ""},
    LargestValue{"MaxParallel", &kMaxParallelKey, kHost,
                 [](Settings& s, int v) { s.hosts["www.baidu.com"].maxParallel = v; }, ""},
    // The first pause may not pass the longest, so the longest comes along.
    LargestValue{"FirstPauseS", &kFirstPauseSKey, "[backoff]",
                 [](Settings& s, int v) {
                     s.backoff.firstPauseS = v;
                     s.backoff.maxPauseS = static_cast<int>(kMaxPauseSKey.maximum);
                 },
                 "max_pause_s = " + std::to_string(kMaxPauseSKey.maximum) + "\n"},
    LargestValue{"MaxPauseS", &kMaxPauseSKey, "[backoff]", [](Settings& s, int v) { s.backoff.maxPauseS = v; }, ""},
    LargestValue{"Tries", &kTriesKey, "[backoff]", [](Settings& s, int v) { s.backoff.tries = v; }, ""},
    LargestValue{"RestAfterFailures", &kRestAfterFailuresKey, "[proxies]",
                 [](Settings& s, int v) { s.proxies.restAfterFailures = v; }, ""},
    LargestValue{"RestS", &kRestSKey, "[proxies]", [](Settings& s, int v) { s.proxies.restS = v; }, ""},
    LargestValue{"KeepDays", &kKeepDaysKey, "[history]", [](Settings& s, int v) { s.history.keepDays = v; }, ""},
    LargestValue{"RankDropPages", &kRankDropPagesKey, "[alerts]",
                 [](Settings& s, int v) { s.alerts.rankDropPages = v; }, ""},
    LargestValue{"InclusionDropPercent", &kInclusionDropPercentKey, "[alerts]",
                 [](Settings& s, int v) { s.alerts.inclusionDropPercent = v; }, ""},
    LargestValue{"BacklinksDropPercent", &kBacklinksDropPercentKey, "[alerts]",
                 [](Settings& s, int v) { s.alerts.backlinksDropPercent = v; }, ""},
    LargestValue{"SuspectShare", &kSuspectShareKey, "[alerts]", [](Settings& s, int v) { s.alerts.suspectShare = v; },
                 ""}};

INSTANTIATE_TEST_SUITE_P(EveryKey, LargestValueTest, testing::ValuesIn(kLargest), test::CaseName());

// A key added to the table gets its pin above, or this fails.
TEST(SettingKeys, EveryIntegerKeyIsPinned)
{
    for (const KeyPlace& place : kSettingKeys) {
        if (place.key->kind != KeyKind::kInteger)
            continue;
        EXPECT_EQ(
            std::count_if(kLargest.begin(), kLargest.end(), [&](const LargestValue& c) { return c.key == place.key; }),
            1)
            << place.key->name;
    }
}

// The shipped sample is what the key table says, so the two cannot drift apart.
TEST(SettingsSample, IsMadeFromTheKeyTable)
{
    std::ifstream in(TARVELO_SAMPLE_SETTINGS, std::ios::binary);
    std::ostringstream sample;
    sample << in.rdbuf();
    ASSERT_FALSE(sample.str().empty());
    EXPECT_EQ(SampleSettingsText(), sample.str());
}

// Made-up renames: no key has been renamed yet, but the rule must already hold.
const KeyRename kRenames[] = {{SettingsSection::kBackoff, "pause_first_s", &kFirstPauseSKey},
                              {SettingsSection::kHosts, "gap_ms", &kMinGapMsKey},
                              {SettingsSection::kProxies, "proxy_list", &kProxyListKey}};

struct RenameCase {
    const char* name;
    std::string file;                         // with a former name
    std::function<void(Settings&)> expected;  // what it reads as, from the defaults
    std::function<void(Settings&)> change;    // what the user then sets
    std::string written;                      // the file after a save
};

void PrintTo(const RenameCase& c, std::ostream* out)
{
    *out << c.name;
}

class KeyRenameTest : public testing::TestWithParam<RenameCase> {};

TEST_P(KeyRenameTest, AFormerNameReadsAsTheKeyAndIsWrittenUnderItsName)
{
    const RenameCase& c = GetParam();
    Settings expected;
    c.expected(expected);
    const SettingsResult read = ParseSettings(c.file, "tarvelo.toml", kRenames);
    ASSERT_TRUE(std::holds_alternative<Settings>(read)) << std::get<SettingsError>(read).message;
    EXPECT_EQ(std::get<Settings>(read), expected);

    c.change(expected);
    const RenderedSettings rendered = RenderSettings(expected, c.file, kRenames);
    EXPECT_TRUE(rendered.layoutKept);
    EXPECT_EQ(rendered.text, c.written);
    // The result needs no rename rule to read.
    const SettingsResult reread = ParseSettings(rendered.text);
    ASSERT_TRUE(std::holds_alternative<Settings>(reread)) << std::get<SettingsError>(reread).message;
    EXPECT_EQ(std::get<Settings>(reread), expected);
}

const std::function<void(Settings&)> kNoChange = [](Settings&) {};
const std::function<void(Settings&)> kFirstPause45 = [](Settings& s) { s.backoff.firstPauseS = 45; };

INSTANTIATE_TEST_SUITE_P(
    Renames, KeyRenameTest,
    testing::Values(RenameCase{"UnchangedValue", "# mine\n[backoff]\npause_first_s = 45   # first\ntries = 2\n",
                               [](Settings& s) {
                                   kFirstPause45(s);
                                   s.backoff.tries = 2;
                               },
                               kNoChange, "# mine\n[backoff]\nfirst_pause_s = 45   # first\ntries = 2\n"},
                    RenameCase{"ChangedValue", "[backoff]\npause_first_s = 45   # first\n", kFirstPause45,
                               [](Settings& s) { s.backoff.firstPauseS = 50; },
                               "[backoff]\nfirst_pause_s = 50   # first\n"},
                    RenameCase{"HostTable", "[hosts.\"a.example\"]  # a\ngap_ms = 7\njitter_ms = 1\n",
                               [](Settings& s) {
                                   s.hosts["a.example"] = {7, 1, 0};
                               },
                               kNoChange, "[hosts.\"a.example\"]  # a\nmin_gap_ms = 7\njitter_ms = 1\n"},
                    RenameCase{"InlineTable", "backoff = { pause_first_s = 45 } # inline\n", kFirstPause45, kNoChange,
                               "backoff = { first_pause_s = 45 } # inline\n"},
                    RenameCase{"List", "[proxies]\nproxy_list = [\"socks5h://10.0.0.2:1080\"]  # office\n",
                               [](Settings& s) { s.proxies.list = {"socks5h://10.0.0.2:1080"}; }, kNoChange,
                               "[proxies]\nlist = [\"socks5h://10.0.0.2:1080\"]  # office\n"}),
    test::CaseName());

TEST(KeyRename, AFormerNameIsUnknownWithoutItsRule)
{
    const SettingsResult read = ParseSettings("[backoff]\npause_first_s = 45\n");
    ASSERT_TRUE(std::holds_alternative<SettingsError>(read));
    EXPECT_EQ(std::get<SettingsError>(read).key, "pause_first_s");
}

// Which of two values to keep is for the user to say, not the reader to guess.
TEST(KeyRename, BothNamesInOneTableAreRefused)
{
    const SettingsResult read =
        ParseSettings("[backoff]\nfirst_pause_s = 30\npause_first_s = 45\n", "tarvelo.toml", kRenames);
    ASSERT_TRUE(std::holds_alternative<SettingsError>(read));
    const auto& error = std::get<SettingsError>(read);
    EXPECT_EQ(error.line, 3);
    EXPECT_EQ(error.key, "pause_first_s");
    EXPECT_NE(error.message.find("是同一个键"), std::string::npos) << error.message;
}

}  // namespace
}  // namespace tarvelo
