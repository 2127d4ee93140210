#include "sitelist/site_list_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "sitelist/run_directory.h"
#include "sitelist/split_text.h"
#include "support/case_name.h"
#include "support/gbk.h"

namespace tarvelo {
namespace {

using test::Gbk;

struct Expected {
    std::string domain;
    std::string keywords;
};

struct LoadCase {
    const char* name;
    std::string bytes;
    std::vector<Expected> rows;  // top row first
};

class LoadSiteListTest : public testing::TestWithParam<LoadCase> {
protected:
    void SetUp() override
    {
        directory_ = std::filesystem::temp_directory_path()
            / ("tarvelo-load-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(directory_);
    }
    void TearDown() override { std::filesystem::remove_all(directory_); }

    std::filesystem::path Write(const std::string& bytes)
    {
        const auto path = directory_ / std::filesystem::path(u8"配置.txt");
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::filesystem::path directory_;
};

TEST_P(LoadSiteListTest, RowsShowTheLinesLastOnTop)
{
    RowStore store;
    LoadSiteList(store, Write(GetParam().bytes));
    const auto& expected = GetParam().rows;
    ASSERT_EQ(store.RowCount(), static_cast<int>(expected.size()));
    for (int row = 0; row < store.RowCount(); ++row) {
        SCOPED_TRACE("row " + std::to_string(row));
        EXPECT_EQ(store.ReadCell(row, kColumnSite), expected[row].domain);
        EXPECT_EQ(store.ReadCell(row, kColumnKeywordRanking), expected[row].keywords);
        for (int column = kColumnStatus; column < kColumnKeywordRanking; ++column)
            EXPECT_EQ(store.ReadCell(row, column), "") << "column " << column;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadSiteListTest,
    testing::Values(
        LoadCase{"TwoLinesWithFinalCrLf", "a.com|k1,k2\r\nb.com|" + Gbk("空") + "\r\n",
                 {{"b.com", Gbk("空")}, {"a.com", "k1,k2"}}},
        LoadCase{"TwoLinesWithoutFinalCrLf", "a.com|k1,k2\r\nb.com|" + Gbk("空"),
                 {{"b.com", Gbk("空")}, {"a.com", "k1,k2"}}},
        LoadCase{"ThirdFieldIgnored", "a.com|k1|k2\r\n", {{"a.com", "k1"}}},
        LoadCase{"SpacesKept", "a.com | k1\r\n", {{"a.com ", " k1"}}},
        LoadCase{"LfLinesAreOneLine", "a.com|k1\nb.com|k2\n", {{"a.com", "k1\nb.com"}}},
        LoadCase{"Empty", "", {}},
        LoadCase{"EmptyLinesSkipped", "\r\na.com|k\r\n\r\n\r\n", {{"a.com", "k"}}},
        LoadCase{"LineWithoutBarShownWhole", "just text\r\na.com|k\r\n",
                 {{"a.com", "k"}, {"just text", ""}}},
        LoadCase{"EmptyKeywordField", "a.com|\r\n", {{"a.com", ""}}},
        LoadCase{"BarAlone", "|\r\n", {{"", ""}}},
        LoadCase{"EndsAtZeroByte", std::string("a.com|k\r\nb.c\0om|x\r\nc.com|y", 24),
                 {{"b.c", ""}, {"a.com", "k"}}},
        LoadCase{"GbkBytesKeptAsTheyAre", Gbk("中文.com|优化,排名") + "\r\n",
                 {{Gbk("中文.com"), Gbk("优化,排名")}}}),
    test::CaseName());

struct ParseCase {
    const char* name;
    std::string bytes;
    std::vector<Expected> entries;  // in file order
};

class ParseSiteListTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseSiteListTest, KeepsTheFirstTwoFieldsOfEachLine)
{
    const std::vector<SiteListEntry> entries = ParseSiteList(GetParam().bytes);
    const auto& expected = GetParam().entries;
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        EXPECT_EQ(entries[i].domain, expected[i].domain);
        EXPECT_EQ(entries[i].keywords, expected[i].keywords);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseSiteListTest,
    testing::Values(
        ParseCase{"ManyBarsAfterTheKeywords", "a.com|k|" + std::string(100000, '|') + "\r\nb.com|j",
                  {{"a.com", "k"}, {"b.com", "j"}}},
        ParseCase{"OnlyBars", std::string(100000, '|') + "\r\n", {{"", ""}}},
        ParseCase{"TwoBarsAlone", "||", {{"", ""}}},
        ParseCase{"LongLine", "a.com|" + std::string(100000, 'k'), {{"a.com", std::string(100000, 'k')}}},
        // 亅 is 81 7C: a bar that is a second byte cuts nothing.
        ParseCase{"BarInsideACharacterOfTheDomain", "\x81\x7c.com|k\r\n", {{"\x81\x7c.com", "k"}}},
        ParseCase{"BarInsideACharacterOfTheKeywords", "a.com|\x81\x7c|x", {{"a.com", "\x81\x7c"}}},
        ParseCase{"LeadByteTakesTheBar", "\x81|k\r\n", {{"\x81|k", ""}}},
        ParseCase{"LeadByteBeforeCrLf", "a.com|\x81\r\nb|c", {{"a.com", "\x81"}, {"b", "c"}}},
        ParseCase{"LeadByteAtTheEnd", "a.com|k\x81", {{"a.com", "k\x81"}}},
        ParseCase{"CrBeforeCrLfKept", "a|b\r\r\n", {{"a", "b\r"}}},
        ParseCase{"LoneCrLineEnd", "\r", {{"\r", ""}}},
        ParseCase{"OnlyCrLfs", "\r\n\r\n", {}},
        ParseCase{"ZeroByteFirst", std::string("\0a|b", 4), {}}),
    test::CaseName());

// The splitting rule as the list applies it, written plainly: lines at CR LF, fields at "|".
std::vector<SiteListEntry> ParseByTheRule(std::string_view bytes)
{
    bytes = bytes.substr(0, bytes.find('\0'));
    std::vector<SiteListEntry> entries;
    for (const std::string& line : SplitText(bytes, "\r\n")) {
        if (line.empty())
            continue;
        const std::vector<std::string> fields = SplitText(line, "|");
        entries.push_back({fields.empty() ? "" : fields[0], fields.size() > 1 ? fields[1] : ""});
    }
    return entries;
}

TEST(ParseSiteList, AgreesWithTheSplittingRuleOnRandomBytes)
{
    std::mt19937 random(11);
    for (int round = 0; round < 3000; ++round) {
        std::string bytes(random() % 60, '\0');
        for (char& byte : bytes) {
            static const char kInteresting[] = {'|', '|', '\r', '\n', 'a', '\x81', '\x7c', '\xd6', '\xff', '\0'};
            byte = random() % 4 ? kInteresting[random() % sizeof kInteresting] : static_cast<char>(random());
        }
        const std::vector<SiteListEntry> parsed = ParseSiteList(bytes);
        const std::vector<SiteListEntry> expected = ParseByTheRule(bytes);
        ASSERT_EQ(parsed.size(), expected.size()) << "round " << round;
        for (std::size_t i = 0; i < parsed.size(); ++i) {
            ASSERT_EQ(parsed[i].domain, expected[i].domain) << "round " << round << ", entry " << i;
            ASSERT_EQ(parsed[i].keywords, expected[i].keywords) << "round " << round << ", entry " << i;
        }
    }
}

TEST(ReadWholeFile, ReadsEveryByteOfFilesBigAndSmall)
{
    const auto path = std::filesystem::temp_directory_path()
        / ("tarvelo-read-" + std::to_string(std::random_device{}()));
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4096}, std::size_t{3'000'001}}) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>(i * 7 % 251);
        std::ofstream(path, std::ios::binary) << bytes;
        EXPECT_EQ(ReadWholeFile(path), bytes) << size << " bytes";
    }
    std::filesystem::remove(path);
    EXPECT_EQ(ReadWholeFile(path), "");
    EXPECT_EQ(ReadWholeFile(std::filesystem::temp_directory_path()), "");
}

TEST(LoadSiteList, MissingFileGivesNoRows)
{
    RowStore store;
    LoadSiteList(store, std::filesystem::temp_directory_path() / "tarvelo-no-such-dir" / "x.txt");
    EXPECT_EQ(store.RowCount(), 0);
}

TEST(LoadSiteList, DoesNotClearFirst)
{
    RowStore store;
    store.InsertRow(0);
    store.WriteCell(0, kColumnSite, "old.com");
    const auto path = std::filesystem::temp_directory_path() / "tarvelo-load-append.txt";
    std::ofstream(path, std::ios::binary) << "new.com|k\r\n";
    LoadSiteList(store, path);
    std::filesystem::remove(path);
    ASSERT_EQ(store.RowCount(), 2);
    EXPECT_EQ(store.ReadCell(0, kColumnSite), "new.com");
    EXPECT_EQ(store.ReadCell(1, kColumnSite), "old.com");
}

TEST(RunDirectory, IsTheExecutablesDirectoryWhateverTheCurrentOne)
{
    const std::filesystem::path startedIn = std::filesystem::current_path();
    struct BackToStart {
        std::filesystem::path path;
        ~BackToStart() { std::filesystem::current_path(path); }
    } backToStart{startedIn};
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    ASSERT_FALSE(std::filesystem::equivalent(std::filesystem::current_path(), TARVELO_TEST_BINARY_DIR));

    const std::filesystem::path directory = RunDirectory();
    ASSERT_FALSE(directory.empty());
    EXPECT_TRUE(std::filesystem::equivalent(directory, TARVELO_TEST_BINARY_DIR)) << directory;
    EXPECT_EQ(SiteListPath(), directory / std::filesystem::path(u8"配置.txt"));
}

TEST(ParseSiteList, ArbitraryBytesNeverCrash)
{
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        std::string bytes(random() % 400, '\0');
        for (char& byte : bytes) {
            // Favour the bytes the parser cares about.
            static const char kInteresting[] = {'|', '\r', '\n', ',', 'a', '\x80', '\xff', '\0'};
            byte = random() % 3 ? kInteresting[random() % sizeof kInteresting]
                                : static_cast<char>(random());
        }
        for (const SiteListEntry& entry : ParseSiteList(bytes)) {
            EXPECT_EQ(entry.domain.find('\0'), std::string::npos);
            EXPECT_EQ(entry.keywords.find("\r\n"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace tarvelo
