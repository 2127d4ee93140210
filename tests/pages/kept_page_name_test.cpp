/*
 * Tests how a kept page's file name is built from its time, lookup name, domain, GBK keyword and
 * result page, and how such names are told apart from other files. A table of cases each builds
 * one name at a fixed instant and compares it byte for byte with the UTF-8 name expected, then
 * checks that the recognizer accepts it. Further tests cover the local time with its milliseconds,
 * the length bound and cuts at character boundaries, random input bytes, numbered names, and a
 * table of names to accept or reject.
 */
#include "pages/kept_page_name.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>

#include "support/case_name.h"
#include "support/gbk.h"
#include "support/time_zone.h"

namespace tarvelo {
namespace {

using namespace std::chrono_literals;

// 2024-01-31 14:25:01.123 in China's time (UTC+8).
constexpr std::chrono::system_clock::time_point kTime{std::chrono::seconds{1706682301} + 123ms};

// One table row: the name gtest prints, the label fields handed to KeptPageName, and the exact
// UTF-8 name expected.
struct NameCase {
    const char* name;
    std::string lookup;
    std::string domain;   // GBK
    std::string keyword;  // GBK
    int resultPage;
    const char* expected;  // UTF-8
};

// Every expected name begins with the same stamp because each case uses kTime in UTC+8. Each
// forbidden byte becomes one underscore (slash, space, tab, CR, LF, DEL, shell characters), while
// dots are kept. The name ends at a zero byte, so the "e" after it is lost. An empty keyword drops
// the keyword part, page 0 drops the page part, and a page of 1234567 is shown as 99999.
const NameCase kNameCases[] = {
    {"RankingWithAChineseKeyword", "ranking", "example.com", test::Gbk("关键字"), 2,
     "20240131-142501-123_ranking_example.com_关键字_p2.html.gz"},
    {"CountWithoutKeywordOrPage", "inclusion", "www.example.com", "", 0,
     "20240131-142501-123_inclusion_www.example.com.html.gz"},
    {"KeywordWithSpaceAndShellCharacters", "ranking", "example.com", "a b|c*?\"<>:\\$`'", 1,
     "20240131-142501-123_ranking_example.com_a_b_c___________p1.html.gz"},
    {"DomainThatClimbsFolders", "snapshot", "../../etc/passwd", "", 0,
     "20240131-142501-123_snapshot_.._.._etc_passwd.html.gz"},
    {"ControlCharactersAndZeroByte", "weight",
     std::string("a\tb\r\nc\x7f"
                 "d\0e",
                 10),
     "", 0, "20240131-142501-123_weight_a_b__c_d.html.gz"},
    {"GbkThatDoesNotDecode", "ranking", "example.com", "\x81", 3,
     "20240131-142501-123_ranking_example.com_\xEF\xBF\xBD_p3.html.gz"},
    {"IdeographicSpaceInAKeyword", "ranking", "example.com", test::Gbk("网站　优化"), 1,
     "20240131-142501-123_ranking_example.com_网站_优化_p1.html.gz"},
    {"PageNumberPastItsBound", "ranking", "example.com", "k", 1234567,
     "20240131-142501-123_ranking_example.com_k_p99999.html.gz"},
    {"LookupNameIsCleanedToo", "site/ip", "example.com", "", 0, "20240131-142501-123_site_ip_example.com.html.gz"},
};

// gtest prints parameters with this. Only the case name is printed, so raw keyword bytes never
// reach the log.
void PrintTo(const NameCase& c, std::ostream* out)
{
    *out << c.name;
}

class KeptPageNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(KeptPageNameTest, NamesThePage)
{
    // The POSIX zone string CST-8 means eight hours east of UTC, which the expected time stamps
    // assume.
    const test::TimeZone zone("CST-8");
    const NameCase& c = GetParam();
    // The label fields are, in order: time, lookup name, domain, GBK keyword and result page.
    const std::string name = KeptPageName({kTime, c.lookup, c.domain, c.keyword, c.resultPage});
    EXPECT_EQ(name, c.expected);
    // A built name must also pass the recognizer, or the store could not find its own files again.
    EXPECT_TRUE(IsKeptPageName(name));
}

INSTANTIATE_TEST_SUITE_P(Cases, KeptPageNameTest, testing::ValuesIn(kNameCases), test::CaseName());

TEST(KeptPageName, ShowsTheLocalTimeWithItsMilliseconds)
{
    // EST5 is UTC-5. kTime is 06:25:01.123 UTC, which is 01:25:01.123 local, and 884 ms more gives
    // 01:25:02.007. This checks the carry into the seconds and the zero padding of the
    // milliseconds.
    const test::TimeZone zone("EST5");
    EXPECT_EQ(KeptPageName({kTime + 884ms, "siteip", "example.com", "", 0}),
              "20240131-012502-007_siteip_example.com.html.gz");
}

TEST(KeptPageName, LongTextsAreCutAtACharacterAndTheNameStaysBounded)
{
    std::string keyword;
    for (int i = 0; i < 200; ++i)
        keyword += test::Gbk("优");
    // A 300-byte domain and 200 keyword characters together are far too long, so both texts must
    // be cut.
    const std::string name = KeptPageName({kTime, "ranking", std::string(300, 'd'), keyword, 10});
    EXPECT_LE(name.size(), kKeptPageNameMaxBytes);
    // A numbered variant may grow the name by at most 16 bytes and must still be recognized.
    EXPECT_LE(NumberedKeptPageName(name, 9999).size(), kKeptPageNameMaxBytes + 16);
    EXPECT_TRUE(IsKeptPageName(NumberedKeptPageName(name, 9999)));
    // Every "优" is three bytes in UTF-8: a cut in the middle of one would leave a stray byte.
    const std::size_t start = name.find("_优");
    const std::size_t end = name.rfind("_p10.html.gz");
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    // The bytes between the keyword's separator and the page suffix are what is left of the
    // keyword. A length that is a multiple of three means only whole characters were kept, e.g. 10
    // characters give 30 bytes.
    EXPECT_EQ((end - start - 1) % 3, 0u) << name;
}

// Whatever bytes the domain and keyword hold, the name is one harmless file name.
TEST(KeptPageName, AnyBytesGiveASafeName)
{
    // The fixed seed makes all 2000 rounds the same on every run.
    std::mt19937 random(25);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same cases every run
    for (int round = 0; round < 2000; ++round) {
        // Lengths run from 0 to 79 for the domain and 0 to 119 for the keyword, so empty texts are
        // covered too.
        std::string domain(random() % 80, '\0');
        std::string keyword(random() % 120, '\0');
        for (char& c : domain)
            c = static_cast<char>(random());
        for (char& c : keyword)
            c = static_cast<char>(random());
        // Pages 0 to 19 cover names both with and without the page part.
        const std::string name = KeptPageName({kTime, "ranking", domain, keyword, static_cast<int>(random() % 20)});
        ASSERT_LE(name.size(), kKeptPageNameMaxBytes);
        ASSERT_TRUE(IsKeptPageName(name)) << name;
        // A leading dot would make the file hidden on Unix.
        ASSERT_NE(name.front(), '.');
        for (const char c : name) {
            const auto b = static_cast<unsigned char>(c);
            // Slash, backslash, space, every control byte below 0x20 and DEL must all be gone from
            // the name.
            ASSERT_FALSE(c == '/' || b < 0x20 || b == 0x7f || c == '\\' || c == ' ') << name;
        }
    }
}

TEST(KeptPageName, NumberedNamesStandBeforeTheSuffix)
{
    // The number goes between the page part and .html.gz as "-2", so the name keeps its suffix.
    EXPECT_EQ(NumberedKeptPageName("20240131-142501-123_ranking_example.com_k_p2.html.gz", 2),
              "20240131-142501-123_ranking_example.com_k_p2-2.html.gz");
}

struct RecognitionCase {
    const char* name;
    const char* file;
    bool kept;
};

// As these rows show, a recognized name starts with 8 digits, a dash, 6 digits, a dash and 3
// digits. That stamp is followed by an underscore or by the end, and the name closes with
// .html.gz. Temporary files with a leading dot and stamps of the wrong width are rejected.
const RecognitionCase kRecognitionCases[] = {
    {"PlainName", "20240131-142501-123_ranking_example.com_k_p2.html.gz", true},
    {"NumberedName", "20240131-142501-123_ranking_example.com_k_p2-3.html.gz", true},
    {"TimeAlone", "20240131-142501-123.html.gz", true},
    {"UsersNotes", "notes.txt", false},
    {"UsersOwnGzip", "report.html.gz", false},
    {"NotCompressed", "20240131-142501-123_ranking_example.com.html", false},
    {"TemporaryFileOfAWrite", ".20240131-142501-123_ranking_example.com.html.gz.tmp42-0", false},
    {"TimeWithoutMilliseconds", "20240131-142501_ranking_example.com.html.gz", false},
    {"LettersInTheTime", "2024013a-142501-123_ranking_example.com.html.gz", false},
    {"TimeRunOnIntoText", "20240131-142501-1234_ranking.html.gz", false},
};

void PrintTo(const RecognitionCase& c, std::ostream* out)
{
    *out << c.name;
}

class IsKeptPageNameTest : public testing::TestWithParam<RecognitionCase> {};

TEST_P(IsKeptPageNameTest, TellsKeptPagesFromOtherFiles)
{
    EXPECT_EQ(IsKeptPageName(GetParam().file), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(Cases, IsKeptPageNameTest, testing::ValuesIn(kRecognitionCases), test::CaseName());

}  // namespace
}  // namespace tarvelo
