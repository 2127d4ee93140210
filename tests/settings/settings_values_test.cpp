#include <gtest/gtest.h>

#include <string>

#include "settings/settings.h"
#include "support/case_name.h"

namespace tarvelo {
namespace {

struct MaskCase {
    const char* name;
    std::string url;
    std::string shown;
    bool hasPassword;
};

class MaskTest : public testing::TestWithParam<MaskCase> {};

TEST_P(MaskTest, HidesThePasswordOnly)
{
    EXPECT_EQ(MaskProxyPassword(GetParam().url), GetParam().shown);
    EXPECT_EQ(ProxyHasPassword(GetParam().url), GetParam().hasPassword);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, MaskTest,
    testing::Values(MaskCase{"UserAndPassword", "http://user:pass@host:8080", "http://user:***@host:8080", true},
                    MaskCase{"Socks", "socks5h://u:p@10.0.0.2:1080", "socks5h://u:***@10.0.0.2:1080", true},
                    MaskCase{"NoUserInfo", "socks5h://10.0.0.2:1080", "socks5h://10.0.0.2:1080", false},
                    // A user name without a password may be the key itself.
                    MaskCase{"UserOnly", "http://user@host:8080", "http://***@host:8080", true},
                    MaskCase{"EmptyPassword", "http://user:@host", "http://user:***@host", true},
                    MaskCase{"EscapedPassword", "https://u:p%40ss@h/", "https://u:***@h/", true},
                    // A password written with a raw '@' or '/' must not show half of itself.
                    MaskCase{"RawAtInPassword", "http://u:p@ss@h:1", "http://u:***@h:1", true},
                    MaskCase{"RawSlashInPassword", "http://u:pa/ss@h:1", "http://u:***@h:1", true},
                    MaskCase{"NoScheme", "user:pass@host:1", "user:***@host:1", true},
                    MaskCase{"PortOnly", "http://host:8080", "http://host:8080", false}),
    test::CaseName());

TEST(ValidateSettings, NeverQuotesAPasswordPastedAsAHost)
{
    Settings settings;
    settings.hosts["http://alice:secret@h:1"] = {};
    const std::optional<SettingsProblem> problem = ValidateSettings(settings);
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->key, "http://alice:***@h:1");
    EXPECT_NE(problem->message.find("http://alice:***@h:1"), std::string::npos) << problem->message;
    EXPECT_EQ(problem->message.find("secret"), std::string::npos) << problem->message;
}

TEST(MaskPasswordsInText, MasksEveryUrlInALongerText)
{
    EXPECT_EQ(MaskPasswordsInText("proxy \"http://a:one@h:1\" failed, then https://b:two@k/ and socks5h://x:1"),
              "proxy \"http://a:***@h:1\" failed, then https://b:***@k/ and socks5h://x:1");
    EXPECT_EQ(MaskPasswordsInText("no url here: a:b@c"), "no url here: a:b@c");
}

struct ProxyUrlCase {
    const char* name;
    std::string url;
    std::string problem;  // a part of the reason; empty when the URL is good
};

class ProxyUrlTest : public testing::TestWithParam<ProxyUrlCase> {};

TEST_P(ProxyUrlTest, IsCheckedWithoutQuotingThePassword)
{
    const std::optional<std::string> problem = CheckProxyUrl(GetParam().url);
    if (GetParam().problem.empty()) {
        EXPECT_FALSE(problem.has_value()) << *problem;
        return;
    }
    ASSERT_TRUE(problem.has_value());
    EXPECT_NE(problem->find(GetParam().problem), std::string::npos) << *problem;
    EXPECT_EQ(problem->find("secret"), std::string::npos) << *problem;
}

INSTANTIATE_TEST_SUITE_P(Urls, ProxyUrlTest,
                         testing::Values(ProxyUrlCase{"Http", "http://10.0.0.1:8080", ""},
                                         ProxyUrlCase{"HttpsWithUser", "https://user:secret@proxy.example:3128", ""},
                                         ProxyUrlCase{"SocksHostName", "socks5h://proxy.example:1080", ""},
                                         ProxyUrlCase{"UpperCaseScheme", "HTTP://10.0.0.1", ""},
                                         ProxyUrlCase{"TrailingSlash", "http://10.0.0.1:8080/", ""},
                                         ProxyUrlCase{"Ipv6", "http://[2001:db8::1]:8080", ""},
                                         ProxyUrlCase{"Empty", "", "空的"},
                                         ProxyUrlCase{"NoScheme", "10.0.0.1:8080", "必须以协议开头"},
                                         ProxyUrlCase{"Socks5", "socks5://u:secret@10.0.0.1:1080", "socks5h://"},
                                         ProxyUrlCase{"Socks4", "socks4://10.0.0.1:1080", "\"socks4://\""},
                                         ProxyUrlCase{"Space", "http://10.0.0.1 :8080", "空格"},
                                         ProxyUrlCase{"Path", "http://u:secret@10.0.0.1:8080/proxy", "路径"},
                                         ProxyUrlCase{"Query", "http://10.0.0.1:8080?x", "路径"},
                                         ProxyUrlCase{"TwoAts", "http://u:sec@ret@10.0.0.1", "%40"},
                                         ProxyUrlCase{"EmptyUser", "http://:secret@10.0.0.1", "用户名"},
                                         ProxyUrlCase{"NoHost", "http://u:secret@:8080", "主机名"},
                                         ProxyUrlCase{"BadHostCharacter", "http://proxy!.example", "主机名"},
                                         ProxyUrlCase{"PortZero", "http://10.0.0.1:0", "端口"},
                                         ProxyUrlCase{"PortTooBig", "http://u:secret@10.0.0.1:65536", "端口"},
                                         ProxyUrlCase{"PortEmpty", "http://10.0.0.1:", "端口"},
                                         ProxyUrlCase{"PortNotANumber", "http://10.0.0.1:http", "端口"},
                                         ProxyUrlCase{"UnclosedIpv6", "http://[::1:8080", "]"},
                                         ProxyUrlCase{"TooLong", "http://" + std::string(2100, 'a'), "太长"},
                                         // What libcurl refuses, quoting the whole URL.
                                         ProxyUrlCase{"BracketedNotIpv6", "http://alice:secret@[1]:3128", "IPv6"},
                                         ProxyUrlCase{"BracketedTwoGaps", "http://u:secret@[1::2::3]:3128", "IPv6"},
                                         ProxyUrlCase{"BracketedZone", "http://[fe80::1%25eth0]:3128", "IPv6"},
                                         ProxyUrlCase{"BracketedHostName", "http://u:secret@[beef]:3128", "IPv6"},
                                         ProxyUrlCase{"TwoPorts", "http://u:secret@10.0.0.1:1:2", "端口"},
                                         ProxyUrlCase{"SingleSlash", "http:/u:secret@10.0.0.1:1", "协议"},
                                         ProxyUrlCase{"NoSlashes", "http:u:secret@10.0.0.1:1", "协议"},
                                         ProxyUrlCase{"TabInPassword", "http://u:sec\tret@10.0.0.1", "控制字符"},
                                         ProxyUrlCase{"ControlInPassword", "http://u:sec\x01ret@10.0.0.1", "控制字符"},
                                         ProxyUrlCase{"DeleteInPassword", "http://u:sec\x7fret@10.0.0.1", "控制字符"},
                                         ProxyUrlCase{"SpaceInPassword", "http://u:sec ret@10.0.0.1", "空格"},
                                         ProxyUrlCase{"UnknownScheme", "gopher://u:secret@10.0.0.1", "gopher"},
                                         // Never found: digits and dots that are no IPv4 address.
                                         ProxyUrlCase{"Ipv4OutOfRange", "http://u:secret@999.1.1.1:3128", "IPv4"},
                                         ProxyUrlCase{"Ipv4ThreeParts", "http://1.2.3:3128", "IPv4"},
                                         ProxyUrlCase{"HostTooLong", "http://" + std::string(254, 'a') + ":1", "太长"},
                                         ProxyUrlCase{"Ipv4Mapped", "http://u:secret@[::ffff:1.2.3.4]:1", ""},
                                         ProxyUrlCase{"Ipv6Loopback", "socks5h://[::1]", ""},
                                         ProxyUrlCase{"EscapedPassword", "http://u:sec%20ret@10.0.0.1:1", ""}),
                         test::CaseName());

struct HostNameCase {
    const char* name;
    std::string host;
    bool good;
};

class HostNameTest : public testing::TestWithParam<HostNameCase> {};

TEST_P(HostNameTest, IsABareHostName)
{
    EXPECT_EQ(!CheckHostName(GetParam().host).has_value(), GetParam().good);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, HostNameTest,
    testing::Values(HostNameCase{"Plain", "www.baidu.com", true}, HostNameCase{"Address", "10.0.0.1", true},
                    HostNameCase{"Underscore", "my_host.example", true}, HostNameCase{"Empty", "", false},
                    HostNameCase{"Scheme", "http://www.baidu.com", false},
                    HostNameCase{"Path", "www.baidu.com/s", false}, HostNameCase{"Port", "www.baidu.com:80", false},
                    HostNameCase{"Space", "www baidu.com", false}, HostNameCase{"LeadingDot", ".baidu.com", false},
                    HostNameCase{"DoubleDot", "www..baidu.com", false},
                    HostNameCase{"TooLong", std::string(254, 'a'), false}),
    test::CaseName());

struct ValidateCase {
    const char* name;
    void (*change)(Settings&);
    std::string table;
    std::string key;
};

class ValidateTest : public testing::TestWithParam<ValidateCase> {};

TEST_P(ValidateTest, NamesTheTableAndTheKey)
{
    Settings settings;
    settings.hosts["www.baidu.com"] = {1000, 300, 2};
    settings.proxies.list = {"http://10.0.0.1:8080"};
    ASSERT_FALSE(ValidateSettings(settings).has_value());
    GetParam().change(settings);
    const std::optional<SettingsProblem> problem = ValidateSettings(settings);
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->table, GetParam().table);
    EXPECT_EQ(problem->key, GetParam().key);
    EXPECT_NE(problem->message.find(GetParam().key), std::string::npos) << problem->message;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ValidateTest,
    testing::Values(
        ValidateCase{"Gap", [](Settings& s) { s.hosts["www.baidu.com"].minGapMs = 600'001; }, "hosts.\"www.baidu.com\"",
                     "min_gap_ms"},
        ValidateCase{"Cap", [](Settings& s) { s.hosts["www.baidu.com"].maxParallel = -1; }, "hosts.\"www.baidu.com\"",
                     "max_parallel"},
        ValidateCase{"HostName", [](Settings& s) { s.hosts["http://x"] = {}; }, "hosts", "http://x"},
        ValidateCase{"UpperCaseHost", [](Settings& s) { s.hosts["WWW.x.com"] = {}; }, "hosts", "WWW.x.com"},
        ValidateCase{"Pauses", [](Settings& s) { s.backoff.maxPauseS = 10; }, "backoff", "max_pause_s"},
        ValidateCase{"Tries", [](Settings& s) { s.backoff.tries = 11; }, "backoff", "tries"},
        ValidateCase{"Proxy", [](Settings& s) { s.proxies.list.emplace_back("ftp://x"); }, "proxies", "list"},
        ValidateCase{"Rest", [](Settings& s) { s.proxies.restAfterFailures = 0; }, "proxies", "rest_after_failures"}),
    test::CaseName());

}  // namespace
}  // namespace tarvelo
