#include "web/shared_cookie_text.h"
#include "web/site_cookie_jar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace tarvelo {
namespace {

using namespace std::string_literals;

std::vector<std::string> Pairs(const std::string& text)
{
    std::vector<std::string> pairs;
    std::size_t start = 0;
    while (!text.empty()) {
        const std::size_t end = text.find("; ", start);
        pairs.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 2;
    }
    return pairs;
}

struct SetCookieCase {
    const char* name;
    std::string headers;
    std::vector<std::string> expected;
};

std::string SetCookieCaseName(const testing::TestParamInfo<SetCookieCase>& info)
{
    return info.param.name;
}

class SetCookiePairsTest : public testing::TestWithParam<SetCookieCase> {};

TEST_P(SetCookiePairsTest, TakesThePairOfEachSetCookieLine)
{
    EXPECT_EQ(SetCookiePairs(GetParam().headers), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, SetCookiePairsTest,
    testing::Values(
        SetCookieCase{"PairBeforeAttributes", "HTTP/1.1 200 OK\r\nSet-Cookie: a=1; path=/; HttpOnly\r\n\r\n", {"a=1"}},
        SetCookieCase{"PairAloneRunsToLineEnd", "Set-Cookie: a=1\r\n", {"a=1"}},
        SetCookieCase{"LastLineWithoutBreak", "Content-Type: text/html\r\nSet-Cookie: a=1", {"a=1"}},
        SetCookieCase{"SpacesTrimmed", "Set-Cookie:    a=1   ; path=/\r\n", {"a=1"}},
        SetCookieCase{"EveryLineInOrder",
                      "Set-Cookie: b=2\r\nServer: x\r\nSet-Cookie: a=1; path=/\r\nSet-Cookie: c=3\r\n",
                      {"b=2", "a=1", "c=3"}},
        SetCookieCase{"HeaderNameInAnyCase", "set-cookie: a=1\r\nSET-COOKIE: b=2\r\n", {"a=1", "b=2"}},
        SetCookieCase{"ValueKeepsInnerSpaces", "Set-Cookie: a=x y\r\n", {"a=x y"}},
        SetCookieCase{"EmptyPairSkipped", "Set-Cookie: ; path=/\r\nSet-Cookie: a=1\r\n", {"a=1"}},
        SetCookieCase{"OtherHeaderMentioningItIgnored", "X-Note: Set-Cookie: evil=1\r\n", {}},
        SetCookieCase{"LookalikeHeaderIgnored", "Set-Cookie2: a=1\r\n", {}},
        SetCookieCase{"BareLineFeeds", "Set-Cookie: a=1\nSet-Cookie: b=2\n", {"a=1", "b=2"}},
        SetCookieCase{
            "BareCarriageReturnDropsThePair", "Set-Cookie: a=1\rX-Evil: 1; path=/\r\nSet-Cookie: b=2\r\n", {"b=2"}},
        SetCookieCase{"ControlBytesDropThePair",
                      "Set-Cookie: a=x\x01y\r\nSet-Cookie: b=x\x7fy\r\nSet-Cookie: c=x\0y\r\n"
                      "Set-Cookie: d=x\ty\r\n"s,
                      {"d=x\ty"}},
        SetCookieCase{"NoneAtAll", "HTTP/1.1 200 OK\r\n\r\n", {}}),
    SetCookieCaseName);

struct MergeCase {
    const char* name;
    std::string current;
    std::vector<std::string> reply;
    std::string expected;
};

std::string MergeCaseName(const testing::TestParamInfo<MergeCase>& info)
{
    return info.param.name;
}

class MergeCookiePairsTest : public testing::TestWithParam<MergeCase> {};

TEST_P(MergeCookiePairsTest, MergesTheReplyIntoTheText)
{
    EXPECT_EQ(MergeCookiePairs(GetParam().current, GetParam().reply), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, MergeCookiePairsTest,
    testing::Values(MergeCase{"FirstReply", "", {"a=1"}, "a=1"}, MergeCase{"NothingToMerge", "", {}, ""},
                    MergeCase{"EmptyReplyKeepsText", "a=1; b=2", {}, "a=1; b=2"},
                    MergeCase{"ReplyReplacesSameName", "a=1", {"a=2"}, "a=2"},
                    MergeCase{"ReplyPairsFirstThenEarlierOnes", "a=1; b=2", {"c=3", "a=9"}, "c=3; a=9; b=2"},
                    MergeCase{"ReplyOrderKept", "", {"z=1", "y=2", "x=3"}, "z=1; y=2; x=3"},
                    MergeCase{"DeletedRemovesThePair", "a=1; b=2", {"a=deleted"}, "b=2"},
                    MergeCase{"DeletedForUnknownNameAddsNothing", "b=2", {"a=deleted"}, "b=2"},
                    MergeCase{"ExactRepeatInReplyDropped", "", {"a=1", "a=1"}, "a=1"},
                    MergeCase{"SameNameTwiceInReplyBothKept", "", {"a=1", "a=2"}, "a=1; a=2"},
                    MergeCase{"NamesComparedTrimmed", "a =1", {" a=2 "}, "a=2"},
                    MergeCase{"EarlierPairsTrimmed", " a=1 ;b=2  ", {}, "a=1; b=2"},
                    MergeCase{"EarlierRepeatDropped", "a=1; a=1; b=2", {}, "a=1; b=2"},
                    MergeCase{"EmptyPiecesDropped", "a=1; ; b=2;", {""}, "a=1; b=2"},
                    MergeCase{"PairWithoutValueIsItsOwnName", "flag; b=2", {"flag"}, "flag; b=2"},
                    MergeCase{"ValueMayHoldEquals", "t=x=y", {"u=1"}, "u=1; t=x=y"},
                    MergeCase{"NameIsCaseSensitive", "A=1", {"a=2"}, "a=2; A=1"}),
    MergeCaseName);

TEST(SharedCookieTextTest, ConcurrentMergesLoseNothing)
{
    SharedCookieText cookies;
    std::vector<std::thread> threads;
    // Each thread owns a few names and sets each many times, so a lost update shows as
    // a stale value; all names together stay within the text's cap.
    constexpr int threadCount = 8;
    constexpr int namesEach = 6;
    constexpr int mergesEach = 50;
    static_assert(threadCount * namesEach <= static_cast<int>(kMaxCookiePairs));
    threads.reserve(threadCount);
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&cookies, t] {
            for (int i = 0; i < mergesEach; ++i) {
                const std::string pair =
                    "t" + std::to_string(t) + "n" + std::to_string(i % namesEach) + "=v" + std::to_string(i);
                cookies.MergeReply({pair});
                (void)cookies.Snapshot();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    std::vector<std::string> expected;
    for (int t = 0; t < threadCount; ++t) {
        for (int i = mergesEach - namesEach; i < mergesEach; ++i) {
            expected.push_back("t" + std::to_string(t) + "n" + std::to_string(i % namesEach) + "=v"
                               + std::to_string(i));
        }
    }
    std::vector<std::string> merged = Pairs(cookies.Snapshot());
    std::sort(merged.begin(), merged.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(merged, expected);
}

TEST(SharedCookieTextTest, RepliesOfRedirectsMergeInTurn)
{
    SharedCookieText cookies;
    cookies.MergeReply({"a=1", "b=1"});
    cookies.MergeReplies({{"a=2", "c=1"}, {"c=2"}});
    EXPECT_EQ(cookies.Snapshot(), "c=2; a=2; b=1");
    cookies.Clear();
    EXPECT_EQ(cookies.Snapshot(), "");
}

TEST(SharedCookieTextTest, StaysBoundedLikeTheJar)
{
    SharedCookieText cookies;
    for (std::size_t i = 0; i < kMaxCookiePairs; ++i)
        cookies.MergeReply({"old" + std::to_string(i) + "=v"});
    const std::string huge = "huge=" + std::string(kMaxCookiePairBytes, 'x');
    cookies.MergeReplies({{"new=1", huge}, {"huge=small"}, {"new=2", huge}});

    const std::vector<std::string> kept = Pairs(cookies.Snapshot());
    ASSERT_EQ(kept.size(), kMaxCookiePairs);
    EXPECT_EQ(kept[0], "new=2") << "the reply's pairs come first";
    EXPECT_EQ(kept[1], "huge=small") << "an oversized pair neither enters nor replaces one";
    EXPECT_EQ(kept[2], "old49=v") << "the newest earlier pairs stay";
    EXPECT_EQ(kept.back(), "old2=v") << "the oldest pairs make room";

    std::vector<std::string> flood;
    flood.reserve(kMaxCookiePairs + 10);
    for (std::size_t i = 0; i < kMaxCookiePairs + 10; ++i)
        flood.push_back("f" + std::to_string(i) + "=v");
    cookies.MergeReply(flood);
    const std::vector<std::string> flooded = Pairs(cookies.Snapshot());
    ASSERT_EQ(flooded.size(), kMaxCookiePairs);
    EXPECT_EQ(flooded.front(), "f0=v");
    EXPECT_EQ(flooded.back(), "f49=v");
}

struct SiteCase {
    const char* name;
    std::string url;
    std::string expected;
};

std::string SiteCaseName(const testing::TestParamInfo<SiteCase>& info)
{
    return info.param.name;
}

class CookieSiteTest : public testing::TestWithParam<SiteCase> {};

TEST_P(CookieSiteTest, KeysByTheLastTwoLabelsOfTheHost)
{
    EXPECT_EQ(CookieSiteOfUrl(GetParam().url), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Urls, CookieSiteTest,
                         testing::Values(SiteCase{"Subdomain", "http://www.baidu.com/s?wd=x", "http://baidu.com"},
                                         SiteCase{"DeepSubdomain", "http://a.b.c.baidu.com/", "http://baidu.com"},
                                         SiteCase{"BareDomain", "http://baidu.com", "http://baidu.com"},
                                         SiteCase{"LowerCased", "http://WWW.Baidu.COM/", "http://baidu.com"},
                                         SiteCase{"PortDropped", "http://www.baidu.com:8080/x", "http://baidu.com"},
                                         SiteCase{"HttpsKeyedAlike", "https://m.baidu.com/", "http://baidu.com"},
                                         SiteCase{"TrailingDot", "http://www.baidu.com./", "http://baidu.com"},
                                         SiteCase{"SingleLabel", "http://localhost/", "http://localhost"},
                                         SiteCase{"MalformedHasNoSite", "http://[::1/", ""},
                                         SiteCase{"EmptyHasNoSite", "", ""}),
                         SiteCaseName);

TEST(SiteCookieJarTest, ReplacesByNameAndKeepsSitesApart)
{
    SiteCookieJar jar;
    jar.Store("http://baidu.com", {"a=1", "b=2"});
    jar.Store("http://baidu.com", {"a=3", "c=4"});
    jar.Store("http://aizhan.com", {"z=9"});
    EXPECT_EQ(jar.CookieHeader("http://baidu.com"), "a=3; b=2; c=4");
    EXPECT_EQ(jar.CookieHeader("http://aizhan.com"), "z=9");
    EXPECT_EQ(jar.CookieHeader("http://ip138.com"), "");
    jar.Clear();
    EXPECT_EQ(jar.CookieHeader("http://baidu.com"), "");
}

TEST(SiteCookieJarTest, StaysBounded)
{
    SiteCookieJar jar;
    std::vector<std::string> many;
    many.reserve(SiteCookieJar::kMaxPairsPerSite + 6);
    for (std::size_t i = 0; i < SiteCookieJar::kMaxPairsPerSite + 5; ++i)
        many.push_back("n" + std::to_string(i) + "=v");
    many.push_back("huge=" + std::string(SiteCookieJar::kMaxPairBytes, 'x'));
    jar.Store("http://baidu.com", many);
    const std::vector<std::string> kept = Pairs(jar.CookieHeader("http://baidu.com"));
    ASSERT_EQ(kept.size(), SiteCookieJar::kMaxPairsPerSite);
    EXPECT_EQ(kept.front(), "n5=v") << "the oldest pairs make room";
    EXPECT_EQ(kept.back(), "n54=v") << "an oversized pair is not kept";

    for (std::size_t i = 0; i <= SiteCookieJar::kMaxSites; ++i)
        jar.Store("http://site" + std::to_string(i) + ".com", {"a=1"});
    EXPECT_EQ(jar.CookieHeader("http://baidu.com"), "") << "the oldest site makes room";
    EXPECT_EQ(jar.CookieHeader("http://site1000.com"), "a=1");
}

}  // namespace
}  // namespace tarvelo
