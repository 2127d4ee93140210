/*
 * Checks the site-list file layer: reading the file, decoding it as GBK or as UTF-8 with a byte
 * order mark, splitting it into site, keywords and kept tail, and loading the entries into a
 * RowStore. LoadSiteList does one of two things. It inserts every line's row above the existing
 * rows, last line on top, or it refuses the whole file with a one-based line and a reason and
 * leaves the store as it was. ReadSiteList checks the file block by block and must agree with
 * DecodeSiteList run on the whole bytes. Further tests cover non-regular files, file stamps, the
 * run directory and randomized parsing.
 */
#include "sitelist/site_list_file.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <random>

#include "files/run_directory.h"
#include "sitelist/split_text.h"
#include "support/bounded_wait.h"
#include "support/case_name.h"
#include "support/gbk.h"

namespace tarvelo {
namespace {

using test::Gbk;

// The tail defaults to empty, so most cases name only the two fields.
struct Expected {
    std::string domain;
    std::string keywords;
    std::string tail = {};
};

// A refused file: the line named and a part of the reason.
struct Refusal {
    int line;
    const char* reasonPart;
};

// An unset refusal means the file must load; when one is set, rows is not looked at.
struct LoadCase {
    const char* name;
    std::string bytes;
    std::vector<Expected> rows;  // top row first
    std::optional<Refusal> refusal = std::nullopt;
};

// Each case gets its own randomly named temporary folder, removed afterwards, so one case's file
// never meets another's.
class LoadSiteListTest : public testing::TestWithParam<LoadCase> {
protected:
    void SetUp() override
    {
        directory_ =
            std::filesystem::temp_directory_path() / ("tarvelo-load-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(directory_);
    }
    void TearDown() override { std::filesystem::remove_all(directory_); }

    std::filesystem::path Write(const std::string& bytes)
    {
        // The file takes the same non-ASCII name that SiteListPath uses, so opening a path with
        // such a name is exercised too.
        auto path = directory_ / std::filesystem::path(u8"配置.txt");
        // Written in binary, so CR, LF and zero bytes reach the file unchanged.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::filesystem::path directory_;
};

TEST_P(LoadSiteListTest, RowsShowTheLinesLastOnTopOrTheFileIsRefusedNamingTheLine)
{
    // One row is in place before loading. A refused file must leave it alone, and loaded rows must
    // go in above it, which is why the count is the expected rows plus one.
    RowStore store;
    store.InsertRows(0, std::vector<SiteListEntry>{{"kept.com", "k"}});
    const std::optional<SiteListRefusal> refusal = LoadSiteList(store, Write(GetParam().bytes));
    if (const std::optional<Refusal>& expected = GetParam().refusal) {
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(refusal->line, expected->line) << refusal->reason;
        EXPECT_NE(refusal->reason.find(expected->reasonPart), std::string::npos) << refusal->reason;
        // Not a row of a refused file is loaded.
        ASSERT_EQ(store.RowCount(), 1);
        EXPECT_EQ(store.ReadCell(0, kColumnSite), "kept.com");
        return;
    }
    ASSERT_FALSE(refusal.has_value()) << refusal->reason;
    const auto& expected = GetParam().rows;
    ASSERT_EQ(store.RowCount(), static_cast<int>(expected.size()) + 1);
    for (int row = 0; row < static_cast<int>(expected.size()); ++row) {
        SCOPED_TRACE("row " + std::to_string(row));
        EXPECT_EQ(store.ReadCell(row, kColumnSite), expected[row].domain);
        EXPECT_EQ(store.ReadCell(row, kColumnKeywordRanking), expected[row].keywords);
        EXPECT_EQ(store.ReadLineTail(row), expected[row].tail);
        // Every column from the status column up to, but not including, the keyword-ranking column
        // must be empty after a load.
        for (int column = kColumnStatus; column < kColumnKeywordRanking; ++column)
            EXPECT_EQ(store.ReadCell(row, column), "") << "column " << column;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadSiteListTest,
    testing::Values(
        LoadCase{"TwoLinesWithFinalCrLf",
                 "a.com|k1,k2\r\nb.com|" + Gbk("空") + "\r\n",
                 {{"b.com", Gbk("空")}, {"a.com", "k1,k2"}}},
        LoadCase{"TwoLinesWithoutFinalCrLf",
                 "a.com|k1,k2\r\nb.com|" + Gbk("空"),
                 {{"b.com", Gbk("空")}, {"a.com", "k1,k2"}}},
        LoadCase{"ThirdFieldKeptAsTheTail", "a.com|k1|k2|x\r\n", {{"a.com", "k1", "|k2|x"}}},
        LoadCase{"SpacesKept", "a.com | k1\r\n", {{"a.com ", " k1"}}},
        LoadCase{"LfLines", "a.com|k1\nb.com|k2\n", {{"b.com", "k2"}, {"a.com", "k1"}}},
        LoadCase{"LfLinesWithoutFinalLf", "a.com|k1\nb.com|k2", {{"b.com", "k2"}, {"a.com", "k1"}}},
        LoadCase{
            "MixedLineEnds", "a.com|k1\r\nb.com|k2\nc.com|k3\r\n", {{"c.com", "k3"}, {"b.com", "k2"}, {"a.com", "k1"}}},
        // A lone CR ends no line: it stays in the text, where the look-ups refuse it
        // in a domain and escape it in a keyword.
        LoadCase{"LoneCrStaysInTheLine", "a.com|k1\rb.com|k2\r\n", {{"a.com", "k1\rb.com", "|k2"}}},
        LoadCase{"CrBeforeCrLfKept", "a|b\r\r\n", {{"a", "b\r"}}}, LoadCase{"Empty", "", {}},
        LoadCase{"EmptyLinesSkipped", "\r\na.com|k\r\n\n\r\n", {{"a.com", "k"}}},
        LoadCase{"OnlyEmptyLines", "\r\n\n\r\n", {}},
        LoadCase{"LineWithoutBarShownWhole", "just text\r\na.com|k\r\n", {{"a.com", "k"}, {"just text", ""}}},
        LoadCase{"EmptyKeywordField", "a.com|\r\n", {{"a.com", ""}}}, LoadCase{"BarAlone", "|\r\n", {{"", ""}}},
        LoadCase{"GbkBytesKeptAsTheyAre", Gbk("中文.com|优化,排名") + "\r\n", {{Gbk("中文.com"), Gbk("优化,排名")}}},
        LoadCase{"EuroSignIsGbk", "a.com|\x80\r\n", {{"a.com", "\x80"}}},
        LoadCase{"Utf8WithByteOrderMarkIsConverted",
                 "\xef\xbb\xbf"
                 "a.com|\xe4\xbc\x98\xe5\x8c\x96\nb.com|seo\n",
                 {{"b.com", "seo"}, {"a.com", Gbk("优化")}}},
        LoadCase{"ByteOrderMarkKeepsTheFirstLetter",
                 "\xef\xbb\xbf"
                 "a.com|k\r\n",
                 {{"a.com", "k"}}},
        LoadCase{"ByteOrderMarkAlone", "\xef\xbb\xbf", {}},
        LoadCase{"Utf8QuestionMarkIsNoLostCharacter",
                 "\xef\xbb\xbf"
                 "a.com|?,\xe4\xbc\x98\n",
                 {{"a.com", "?," + Gbk("优")}}},
        LoadCase{"ByteOrderMarkAndACharacterWithoutGbkForm",
                 "\xef\xbb\xbf"
                 "a.com|k\r\nb.com|\xf0\x9f\x98\x80\r\n",
                 {},
                 Refusal{2, "U+1F600"}},
        LoadCase{"ByteOrderMarkAndBrokenUtf8",
                 "\xef\xbb\xbf"
                 "a.com|k\nb|\xe4\xbc\n",
                 {},
                 Refusal{2, "UTF-8"}},
        LoadCase{"ByteOrderMarkAndAZeroByte",
                 std::string("\xef\xbb\xbf"
                             "a|k\n\0",
                             8),
                 {},
                 Refusal{2, "NUL"}},
        LoadCase{"Utf8WithoutByteOrderMark", "a.com|k\r\nb.com|\xe4\xbc\x98\xe5\x8c\x96\r\n", {}, Refusal{2, "BOM"}},
        LoadCase{"ZeroByteRefusesTheFile", std::string("a.com|k\r\nb.c\0om|x\r\nc.com|y", 24), {}, Refusal{2, "NUL"}},
        LoadCase{"ZeroByteOnAnLfLine", std::string("a|k\nb|k\n\0", 9), {}, Refusal{3, "NUL"}},
        LoadCase{"ByteFFIsNoGbk", "a.com|k\r\n\r\nb|\xff\r\n", {}, Refusal{3, "GBK"}},
        LoadCase{"LeadByteWithoutItsSecondByte", "a.com|\x81\r\nb|c", {}, Refusal{1, "GBK"}},
        LoadCase{"LeadByteAtTheEnd", "a.com|k\x81", {}, Refusal{1, "GBK"}}),
    test::CaseName());

struct ParseCase {
    const char* name;
    std::string bytes;
    std::vector<Expected> entries;  // in file order
};

class ParseSiteListTest : public testing::TestWithParam<ParseCase> {};

// ParseSiteList only splits, with no decoding or checks, and keeps everything from the second bar
// onward whole, leading bar included.
TEST_P(ParseSiteListTest, SplitsTheFirstTwoFieldsOfEachLineAndKeepsTheRest)
{
    const std::vector<SiteListEntry> entries = ParseSiteList(GetParam().bytes);
    const auto& expected = GetParam().entries;
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        EXPECT_EQ(entries[i].domain, expected[i].domain);
        EXPECT_EQ(entries[i].keywords, expected[i].keywords);
        EXPECT_EQ(entries[i].tail, expected[i].tail);
    }
}

// OnlyBars is 100000 bars: the domain is the empty text before the first, the keywords the empty
// text between the first and second, and the tail the 99999 bars from the second on. A lead byte
// joins the next byte into one character, so a bar right after it cuts nothing. A CR LF or LF
// after a lead byte still ends the line.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseSiteListTest,
    testing::Values(ParseCase{"ManyBarsAfterTheKeywords",
                              "a.com|k|" + std::string(100000, '|') + "\r\nb.com|j",
                              {{"a.com", "k", "|" + std::string(100000, '|')}, {"b.com", "j"}}},
                    ParseCase{"OnlyBars", std::string(100000, '|') + "\r\n", {{"", "", std::string(99999, '|')}}},
                    ParseCase{"TwoBarsAlone", "||", {{"", "", "|"}}},
                    ParseCase{"LongLine", "a.com|" + std::string(100000, 'k'), {{"a.com", std::string(100000, 'k')}}},
                    // 亅 is 81 7C: a bar that is a second byte cuts nothing.
                    ParseCase{"BarInsideACharacterOfTheDomain", "\x81\x7c.com|k\r\n", {{"\x81\x7c.com", "k"}}},
                    ParseCase{"BarInsideACharacterOfTheKeywords", "a.com|\x81\x7c|x", {{"a.com", "\x81\x7c", "|x"}}},
                    ParseCase{"LeadByteTakesTheBar", "\x81|k\r\n", {{"\x81|k", ""}}},
                    ParseCase{"LeadByteBeforeCrLf", "a.com|\x81\r\nb|c", {{"a.com", "\x81"}, {"b", "c"}}},
                    ParseCase{"LeadByteBeforeLf", "a.com|\x81\nb|c", {{"a.com", "\x81"}, {"b", "c"}}},
                    ParseCase{"LeadByteAtTheEnd", "a.com|k\x81", {{"a.com", "k\x81"}}},
                    ParseCase{"CrBeforeCrLfKept", "a|b\r\r\n", {{"a", "b\r"}}},
                    ParseCase{"LoneCrIsNoLineEnd", "\r", {{"\r", ""}}}, ParseCase{"OnlyCrLfs", "\r\n\r\n", {}},
                    ParseCase{"OnlyLfs", "\n\n", {}}, ParseCase{"CrAloneBeforeLf", "\r\n", {}}),
    test::CaseName());

// The splitting rule as the list applies it, written plainly: lines at LF, less a CR
// just before it; fields at "|", the third on kept whole with its bar.
std::vector<SiteListEntry> ParseByTheRule(std::string_view bytes)
{
    // Lines are the pieces between LFs; a line left empty after its CR is dropped yields no entry.
    std::vector<SiteListEntry> entries;
    std::vector<std::string> lines = SplitText(bytes, "\n");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string& line = lines[i];
        // A CR ends a line only as part of CR LF; the last line may have no LF.
        const bool endsInLf = i + 1 < lines.size() || (!bytes.empty() && bytes.back() == '\n');
        if (endsInLf && !line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        const std::vector<std::string> fields = SplitText(line, "|");
        // The tail is rebuilt from the third piece on, each piece with the bar that came before
        // it. For ||, the pieces are two empty ones, and 0 + 0 + 0 + 1 = 1 is less than the line's
        // 2 bytes. The dropped bar is therefore put back and the tail is one bar, as TwoBarsAlone
        // expects.
        std::string tail;
        for (std::size_t field = 2; field < fields.size(); ++field)
            tail += "|" + fields[field];
        // SplitText drops one empty last piece: a line ending in its third bar.
        if (fields.size() >= 2 && line.back() == '|'
            && tail.size() + fields[0].size() + fields[1].size() + 1 < line.size())
            tail += "|";
        entries.push_back({fields.empty() ? "" : fields[0], fields.size() > 1 ? fields[1] : "", tail});
    }
    return entries;
}

// ParseSiteList must give the same entries as the plain rule for 3000 random strings of 0 to 59
// bytes. Three bytes in four come from a list weighted toward bars, line ends, a lead byte, 0xFF
// and a zero byte; the fourth is any byte.
TEST(ParseSiteList, AgreesWithTheSplittingRuleOnRandomBytes)
{
    // A fixed seed, so that a failure comes back on every run.
    std::mt19937 random(11);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
    for (int round = 0; round < 3000; ++round) {
        std::string bytes(random() % 60, '\0');
        for (char& byte : bytes) {
            static const char kInteresting[] = {'|', '|', '\r', '\n', 'a', '\x81', '\x7c', '\xd6', '\xff', '\0'};
            byte = random() % 4 ? kInteresting[random() % sizeof kInteresting] : static_cast<char>(random());
        }
        const std::vector<SiteListEntry> parsed = ParseSiteList(bytes);
        const std::vector<SiteListEntry> expected = ParseByTheRule(bytes);
        // An ASSERT stops at the first round that differs, with its round and entry in the
        // message.
        ASSERT_EQ(parsed.size(), expected.size()) << "round " << round;
        for (std::size_t i = 0; i < parsed.size(); ++i) {
            ASSERT_EQ(parsed[i].domain, expected[i].domain) << "round " << round << ", entry " << i;
            ASSERT_EQ(parsed[i].keywords, expected[i].keywords) << "round " << round << ", entry " << i;
            ASSERT_EQ(parsed[i].tail, expected[i].tail) << "round " << round << ", entry " << i;
        }
    }
}

// The sizes cover an empty file, one byte, exactly 4096 bytes and an odd size of about 3 MB. The
// pattern i times 7 mod 251 varies the bytes and includes zeros. After the file is removed, both a
// missing file and a directory read as empty.
TEST(ReadWholeFile, ReadsEveryByteOfFilesBigAndSmall)
{
    const auto path =
        std::filesystem::temp_directory_path() / ("tarvelo-read-" + std::to_string(std::random_device{}()));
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

// A list that does not exist is no error: there is no refusal and there are no rows.
TEST(LoadSiteList, MissingFileGivesNoRowsAndNoRefusal)
{
    RowStore store;
    EXPECT_FALSE(LoadSiteList(store, std::filesystem::temp_directory_path() / "tarvelo-no-such-dir" / "x.txt"));
    EXPECT_EQ(store.RowCount(), 0);
}

// A FIFO with no writer would hold a plain open() forever, and a device such as
// /dev/zero never ends: both must be refused as a whole, at once.
TEST(LoadSiteList, RefusesAnythingButARegularFileWithoutWaitingOnIt)
{
    const auto folder =
        std::filesystem::temp_directory_path() / ("tarvelo-odd-list-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder / "folder");
    // The named pipe, a symlink to /dev/zero and a symlink to the pipe show that a link is
    // followed before the file type is judged. A folder is refused as well.
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", folder / "zero");
    std::filesystem::create_symlink(folder / "fifo", folder / "link-to-fifo");
    // Each case names the file and a phrase its refusal must contain.
    const struct {
        const char* name;
        const char* says;
    } cases[] = {{"fifo", "管道"}, {"link-to-fifo", "管道"}, {"zero", "设备"}, {"folder", "文件夹"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path file = folder / c.name;
        // Loading runs on another thread under a 10-second bound, so a blocked open fails the test
        // instead of hanging the run.
        auto load = std::async(std::launch::async, [file] {
            RowStore store;
            std::optional<SiteListRefusal> refusal = LoadSiteList(store, file);
            return std::make_pair(refusal, store.RowCount());
        });
        test::ReadyWithin(load, std::chrono::seconds(10), "loading a list that is not a file");
        const auto [refusal, rows] = load.get();
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->line, 0);
        EXPECT_NE(DescribeRefusal(*refusal).find(c.says), std::string::npos) << DescribeRefusal(*refusal);
        EXPECT_EQ(DescribeRefusal(*refusal).find("第"), std::string::npos);
        EXPECT_EQ(rows, 0);
        EXPECT_EQ(ReadWholeFile(file), "");
    }
    std::filesystem::remove_all(folder);
}

// The file is read in blocks and checked as it comes: a character cut by a block's end
// reads whole, and the first bad byte is named by its line wherever the blocks fall.
TEST(ReadSiteList, ChecksTheFileBlockByBlockAndNamesTheFirstBadByte)
{
    const auto folder =
        std::filesystem::temp_directory_path() / ("tarvelo-blocks-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder);
    // 64 KiB, the block size the cases below are laid out around.
    constexpr std::size_t kBlock = std::size_t{64} << 10;
    // Lines of 16 bytes ("a0000001.com|k\r\n"), as many as reach past `bytes`.
    const auto lines = [](std::size_t bytes) {
        std::string text;
        for (int line = 1; text.size() < bytes; ++line) {
            char name[16];
            static_cast<void>(std::snprintf(name, sizeof name, "a%07d", line));
            text += std::string(name) + ".com|k\r\n";
        }
        return text;
    };
    const std::string word = Gbk("优化");
    const std::string bom = "\xef\xbb\xbf";
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<Refusal> refusal;
        std::size_t rows;
    };
    // Each bad byte is put on a line of its own after `before` bytes of good lines.
    const std::string before = lines(kBlock * 3);
    const int badLine = static_cast<int>(before.size() / 16) + 1;
    // The first keyword's first byte is the block's last.
    const std::string gbkAcross = lines(kBlock - 16) + "bbbbbbbbbb.com|" + word + "\r\n";
    // 4095 good lines fill 65520 bytes and the 15-byte line start puts the keyword at byte 65535,
    // so its two bytes straddle the first block's end.
    ASSERT_EQ(gbkAcross.find(word), kBlock - 1);
    const std::string utf8Across = bom + lines(kBlock - 16) + "bbbbbbb.com|优化\r\n";
    // The mark's 3 bytes plus 65520 plus 12 place the first UTF-8 character's first byte at 65535.
    ASSERT_EQ(utf8Across.find("优"), kBlock - 1);
    // Every line ends in LF, so counting LFs counts entries.
    const auto rowsOf = [](const std::string& text) {
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    };
    // Each bad line follows 12288 good ones, and in most cases at least another block follows it,
    // so the refusal must come from where the bad byte lies. The mark adds bytes but no line, so
    // badLine also holds with it. Refused files give no entries.
    const std::vector<Case> cases = {
        {"GbkCharacterAcrossTheBlocks", gbkAcross, std::nullopt, rowsOf(gbkAcross)},
        {"Utf8CharacterAcrossTheBlocks", utf8Across, std::nullopt, rowsOf(utf8Across)},
        {"ZeroByteLater", before + std::string("x.com|\0\r\n", 9) + lines(kBlock), Refusal{badLine, "零字节"}, 0},
        {"NotGbkLater", before + "x.com|\xff\r\n" + lines(kBlock), Refusal{badLine, "GBK"}, 0},
        {"LeadByteAtTheEnd", before + "x.com|\x81", Refusal{badLine, "GBK"}, 0},
        {"NotUtf8Later", bom + before + "x.com|\xc3\r\n" + lines(kBlock), Refusal{badLine, "UTF-8"}, 0},
        {"ZeroByteInUtf8Later", bom + before + std::string("x\0\r\n", 4), Refusal{badLine, "零字节"}, 0},
        // The first bad byte names the file, whatever follows it.
        {"BadGbkBeforeAZero", before + "x.com|\xff\r\n" + std::string(kBlock, '\0'), Refusal{badLine, "GBK"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path file = folder / c.name;
        std::ofstream(file, std::ios::binary) << c.bytes;
        const SiteListContent read = ReadSiteList(file);
        // Whether there is a refusal, its line, its reason part and the entry count must all
        // match: every row for a good file, none for a refused one.
        ASSERT_EQ(read.refusal.has_value(), c.refusal.has_value());
        if (read.refusal) {
            EXPECT_EQ(read.refusal->line, c.refusal->line);
            EXPECT_NE(read.refusal->reason.find(c.refusal->reasonPart), std::string::npos) << read.refusal->reason;
        }
        EXPECT_EQ(read.entries.size(), c.rows);
        // Read whole at once, the bytes say the same.
        const SiteListContent whole = DecodeSiteList(c.bytes);
        EXPECT_EQ(whole.refusal.has_value(), c.refusal.has_value());
        EXPECT_EQ(whole.entries.size(), c.rows);
    }
    std::filesystem::remove_all(folder);
}

// A list of a gigabyte of zero bytes is refused at its first block: nothing near its
// size is ever held (it used to be read whole first, or not at all under a memory limit).
TEST(ReadSiteList, AGigabyteOfZeroBytesIsRefusedWithoutBeingHeld)
{
    const auto file =
        std::filesystem::temp_directory_path() / ("tarvelo-zeros-" + std::to_string(std::random_device{}()));
    // Sparse: no disk is taken for it.
    std::ofstream(file, std::ios::binary).close();
    // Growing an empty file to 1 GiB gives a file that reads as zeros throughout.
    std::filesystem::resize_file(file, std::uintmax_t{1} << 30);
    // The bound of 64 × 1024 KiB is 64 MiB, one sixteenth of the file.
    rusage before{};
    ASSERT_EQ(getrusage(RUSAGE_SELF, &before), 0);
    const SiteListContent read = ReadSiteList(file);
    rusage after{};
    ASSERT_EQ(getrusage(RUSAGE_SELF, &after), 0);
    std::filesystem::remove(file);
    ASSERT_TRUE(read.refusal);
    EXPECT_EQ(read.refusal->line, 1);
    EXPECT_NE(read.refusal->reason.find("零字节"), std::string::npos);
    EXPECT_TRUE(read.entries.empty());
    // The peak resident size, in KiB, grew by far less than the file.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);
}

// A numbered line is described by prefixing the number to the reason, in the form the expected
// string shows.
TEST(DescribeRefusal, NamesTheLine)
{
    EXPECT_EQ(DescribeRefusal({12, "含有零字节（NUL）"}), "第 12 行含有零字节（NUL）");
}

// A missing file has exists false, and an unchanged file gives equal stamps. Once another file of
// the same size is renamed over it, the stamp differs.
TEST(StampOf, ChangesWhenAnotherProgramRewritesTheFile)
{
    const auto path =
        std::filesystem::temp_directory_path() / ("tarvelo-stamp-" + std::to_string(std::random_device{}()));
    EXPECT_FALSE(StampOf(path).exists);
    std::ofstream(path, std::ios::binary) << "a|k\r\n";
    const FileStamp first = StampOf(path);
    EXPECT_TRUE(first.exists);
    EXPECT_EQ(StampOf(path), first);
    // Same size, another file in its place: the identity tells them apart.
    const auto other = path.string() + ".new";
    std::ofstream(other, std::ios::binary) << "b|k\r\n";
    std::filesystem::rename(other, path);
    EXPECT_NE(StampOf(path), first);
    std::filesystem::remove(path);
}

// Loading adds above what is already there: the new line becomes row 0 and the earlier row moves
// to row 1.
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
    // Restores the starting directory when the test leaves, even through a failed ASSERT, so later
    // tests run where they started.
    struct BackToStart {
        std::filesystem::path path;
        ~BackToStart() { std::filesystem::current_path(path); }
    } backToStart{startedIn};
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    // The current directory must differ from the binary's, so the check below cannot pass by
    // coincidence.
    ASSERT_FALSE(std::filesystem::equivalent(std::filesystem::current_path(), TARVELO_TEST_BINARY_DIR));

    const std::filesystem::path directory = RunDirectory();
    ASSERT_FALSE(directory.empty());
    EXPECT_TRUE(std::filesystem::equivalent(directory, TARVELO_TEST_BINARY_DIR)) << directory;
    // The list path is the run directory joined with the list's fixed file name.
    EXPECT_EQ(SiteListPath(), directory / std::filesystem::path(u8"配置.txt"));
}

// Runs 200 random strings of up to 399 bytes, two bytes in three drawn from the listed bytes.
// Parsed fields never hold an LF, because LF always ends a line.
TEST(ParseSiteList, ArbitraryBytesNeverCrash)
{
    // A fixed seed, so that a failure comes back on every run.
    std::mt19937 random(7);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
    for (int round = 0; round < 200; ++round) {
        std::string bytes(random() % 400, '\0');
        for (char& byte : bytes) {
            // Favour the bytes the parser cares about.
            static const char kInteresting[] = {'|', '\r', '\n', ',', 'a', '\x80', '\xff', '\0'};
            byte = random() % 3 ? kInteresting[random() % sizeof kInteresting] : static_cast<char>(random());
        }
        for (const SiteListEntry& entry : ParseSiteList(bytes)) {
            EXPECT_EQ(entry.domain.find('\n'), std::string::npos);
            EXPECT_EQ(entry.keywords.find('\n'), std::string::npos);
            EXPECT_EQ(entry.tail.find('\n'), std::string::npos);
        }
        // Decoding refuses or gives entries, never both, and nothing with a zero byte.
        const SiteListContent content = DecodeSiteList(bytes);
        EXPECT_TRUE(!content.refusal || content.entries.empty());
        if (content.refusal) {
            EXPECT_GE(content.refusal->line, 1);
        }
        for (const SiteListEntry& entry : content.entries)
            EXPECT_EQ((entry.domain + entry.keywords + entry.tail).find('\0'), std::string::npos);
    }
}

}  // namespace
}  // namespace tarvelo
