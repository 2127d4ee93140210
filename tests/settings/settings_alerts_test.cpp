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

class AlertsFileTest : public test::SettingsFolderTest {};

// One line of [alerts]: either taken (it reads as `set` makes the defaults, the check
// passes and a save writes it back) or refused by the reader, and, where a Settings can
// hold the value at all, by the check and the saver too.
struct AlertLine {
    const char* name;
    std::string line;
    bool taken;
    std::function<void(Settings&)> set;  // null: no Settings holds it (a value of the wrong type)
    std::string says;                    // a part of the refusal
};

void PrintTo(const AlertLine& c, std::ostream* out)
{
    *out << c.name;
}

class AlertLineTest : public AlertsFileTest, public testing::WithParamInterface<AlertLine> {};

TEST_P(AlertLineTest, IsTakenOrRefusedAlikeByTheReaderTheCheckAndTheSaver)
{
    const AlertLine& c = GetParam();
    const std::string file = "[alerts]\n" + c.line + "\n";
    const SettingsResult read = ParseSettings(file);
    Settings expected;
    if (c.set)
        c.set(expected);
    if (c.taken) {
        ASSERT_TRUE(std::holds_alternative<Settings>(read)) << std::get<SettingsError>(read).message;
        EXPECT_EQ(std::get<Settings>(read), expected);
        const std::optional<SettingsProblem> problem = ValidateSettings(expected);
        EXPECT_FALSE(problem.has_value()) << problem->message;
        const SettingsSaveResult saved = SaveSettings(file_, expected);
        ASSERT_TRUE(saved.ok) << saved.message;
        const SettingsResult reread = LoadSettings(file_);
        ASSERT_TRUE(std::holds_alternative<Settings>(reread)) << std::get<SettingsError>(reread).message;
        EXPECT_EQ(std::get<Settings>(reread), expected);
        return;
    }
    ASSERT_TRUE(std::holds_alternative<SettingsError>(read));
    const auto& error = std::get<SettingsError>(read);
    EXPECT_EQ(error.line, 2);
    EXPECT_NE(error.message.find(c.says), std::string::npos) << error.message;
    // A webhook's token is never quoted back.
    EXPECT_EQ(error.message.find("s3cret"), std::string::npos) << error.message;
    if (!c.set)
        return;
    const std::optional<SettingsProblem> problem = ValidateSettings(expected);
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->table, "alerts");
    EXPECT_EQ(error.key, problem->key);
    EXPECT_NE(problem->message.find(c.says), std::string::npos) << problem->message;
    EXPECT_EQ(problem->message.find("s3cret"), std::string::npos) << problem->message;
    const SettingsSaveResult saved = SaveSettings(file_, expected);
    EXPECT_FALSE(saved.ok);
    EXPECT_FALSE(fs::exists(file_));
}

std::function<void(Settings&)> Pages(int value)
{
    return [value](Settings& s) { s.alerts.rankDropPages = value; };
}

std::function<void(Settings&)> Inclusion(int value)
{
    return [value](Settings& s) { s.alerts.inclusionDropPercent = value; };
}

std::function<void(Settings&)> Backlinks(int value)
{
    return [value](Settings& s) { s.alerts.backlinksDropPercent = value; };
}

std::function<void(Settings&)> SuspectShare(int value)
{
    return [value](Settings& s) { s.alerts.suspectShare = value; };
}

std::function<void(Settings&)> Webhook(std::string url)
{
    return [url = std::move(url)](Settings& s) { s.alerts.webhook = url; };
}

const std::string kPages = "必须是 0 到 10 之间的整数";
const std::string kPercent = "必须是 0 到 100 之间的整数";
const std::string kHttp = "http:// 或 https://";

INSTANTIATE_TEST_SUITE_P(
    Lines, AlertLineTest,
    testing::Values(
        AlertLine{"RankDropPagesOff", "rank_drop_pages = 0", true, Pages(0), ""},
        AlertLine{"RankDropOnePage", "rank_drop_pages = 1", true, Pages(1), ""},
        AlertLine{"RankDropNegative", "rank_drop_pages = -1", false, Pages(-1), kPages},
        AlertLine{"RankDropPastTenPages", "rank_drop_pages = 11", false, Pages(11), kPages},
        AlertLine{"RankDropAsText", "rank_drop_pages = \"2\"", false, nullptr, kPages},
        AlertLine{"InclusionOnePercent", "inclusion_drop_percent = 1", true, Inclusion(1), ""},
        AlertLine{"InclusionAll", "inclusion_drop_percent = 100", true, Inclusion(100), ""},
        AlertLine{"InclusionPastAll", "inclusion_drop_percent = 101", false, Inclusion(101), kPercent},
        AlertLine{"InclusionNegative", "inclusion_drop_percent = -5", false, Inclusion(-5), kPercent},
        AlertLine{"InclusionFraction", "inclusion_drop_percent = 12.5", false, nullptr, kPercent},
        AlertLine{"BacklinksOnePercent", "backlinks_drop_percent = 1", true, Backlinks(1), ""},
        AlertLine{"BacklinksPastAll", "backlinks_drop_percent = 101", false, Backlinks(101), kPercent},
        AlertLine{"RankLost", "rank_lost = true", true, [](Settings& s) { s.alerts.rankLost = true; }, ""},
        AlertLine{"RankLostAsNumber", "rank_lost = 1", false, nullptr, "true 或 false"},
        AlertLine{"WeightChange", "weight_change = true", true, [](Settings& s) { s.alerts.weightChange = true; }, ""},
        AlertLine{"IpChange", "ip_change = true", true, [](Settings& s) { s.alerts.ipChange = true; }, ""},
        AlertLine{"IpChangeAsText", "ip_change = \"yes\"", false, nullptr, "true 或 false"},
        // On unless the file turns it off, unlike the rules.
        AlertLine{"SuspectShareOff", "suspect_share = 0", true, SuspectShare(0), ""},
        AlertLine{"SuspectShareAll", "suspect_share = 100", true, SuspectShare(100), ""},
        AlertLine{"SuspectSharePastAll", "suspect_share = 101", false, SuspectShare(101), kPercent},
        AlertLine{"SuspectShareNegative", "suspect_share = -1", false, SuspectShare(-1), kPercent},
        AlertLine{"SuspectShareAsSwitch", "suspect_share = true", false, nullptr, kPercent},
        AlertLine{"WebhookNone", "webhook = \"\"", true, Webhook(""), ""},
        AlertLine{"WebhookWithToken", "webhook = \"https://hooks.example.com/send?token=s3cret\"", true,
                  Webhook("https://hooks.example.com/send?token=s3cret"), ""},
        AlertLine{"WebhookPlainHttpWithPort", "webhook = \"HTTP://127.0.0.1:8080/hook\"", true,
                  Webhook("HTTP://127.0.0.1:8080/hook"), ""},
        AlertLine{"WebhookFtp", "webhook = \"ftp://u:s3cret@hooks.example.com/?token=s3cret\"", false,
                  Webhook("ftp://u:s3cret@hooks.example.com/?token=s3cret"), kHttp},
        AlertLine{"WebhookWithoutScheme", "webhook = \"hooks.example.com/send?token=s3cret\"", false,
                  Webhook("hooks.example.com/send?token=s3cret"), kHttp},
        AlertLine{"WebhookWithoutHost", "webhook = \"https:///send?token=s3cret\"", false,
                  Webhook("https:///send?token=s3cret"), "缺少主机名"},
        AlertLine{"WebhookWithASpace", "webhook = \"https://hooks.example.com/a b?token=s3cret\"", false,
                  Webhook("https://hooks.example.com/a b?token=s3cret"), "空格"},
        AlertLine{"WebhookBadPort", "webhook = \"https://hooks.example.com:99999/?token=s3cret\"", false,
                  Webhook("https://hooks.example.com:99999/?token=s3cret"), "网络库"},
        AlertLine{"WebhookTooLong", "webhook = \"https://h.example/" + std::string(2100, 'a') + "\"", false,
                  Webhook("https://h.example/" + std::string(2100, 'a')), "太长"},
        AlertLine{"WebhookNotText", "webhook = 5", false, nullptr, "带引号"},
        AlertLine{"UnknownKey", "rank_drop = 2", false, nullptr,
                  "rank_drop_pages、rank_lost、inclusion_drop_percent、backlinks_drop_percent、weight_change、"
                  "ip_change、suspect_share、webhook"}),
    test::CaseName());

// A webhook that may carry a token makes the file private, as a proxy password does.
struct PrivacyCase {
    const char* name;
    std::string webhook;
    bool secret;
};

class WebhookPrivacyTest : public AlertsFileTest, public testing::WithParamInterface<PrivacyCase> {};

TEST_P(WebhookPrivacyTest, ATokenMakesTheFilePrivate)
{
    constexpr fs::perms kPrivate = fs::perms::owner_read | fs::perms::owner_write;
    constexpr fs::perms kShared = kPrivate | fs::perms::group_read | fs::perms::others_read;
    Settings settings;
    settings.backoff.tries = 4;
    ASSERT_TRUE(SaveSettings(file_, settings).ok);
    fs::permissions(file_, kShared);

    settings.alerts.webhook = GetParam().webhook;
    ASSERT_TRUE(SaveSettings(file_, settings).ok);
    EXPECT_EQ(Mode(), GetParam().secret ? kPrivate : kShared);
    EXPECT_NE(Text().find("webhook = \"" + GetParam().webhook + "\""), std::string::npos) << Text();
    EXPECT_EQ(WebhookHasToken(GetParam().webhook), GetParam().secret);
}

INSTANTIATE_TEST_SUITE_P(Webhooks, WebhookPrivacyTest,
                         testing::Values(PrivacyCase{"QueryToken", "https://h.example/send?access_token=abc", true},
                                         PrivacyCase{"BareQuery", "https://h.example/send?abc123", true},
                                         PrivacyCase{"Password", "https://bot:pw@h.example/send", true},
                                         PrivacyCase{"EmptyValue", "https://h.example/send?token=", false},
                                         PrivacyCase{"NoToken", "http://127.0.0.1:8080/hook", false}),
                         test::CaseName());

}  // namespace
}  // namespace tarvelo
