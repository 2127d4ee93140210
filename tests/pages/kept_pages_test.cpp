#include "pages/kept_pages.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "pages/gzip.h"
#include "support/bounded_wait.h"
#include "support/case_name.h"
#include "support/gbk.h"
#include "support/time_zone.h"

#define ZLIB_CONST
#include <zlib.h>

namespace tarvelo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 2024-01-31 14:25:01.123 in China's time (UTC+8).
constexpr std::chrono::system_clock::time_point kTime{std::chrono::seconds{1706682301} + 123ms};

std::string ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Put(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// The content of a gzip file, read by zlib; nothing when it is not one whole gzip stream.
std::optional<std::string> Gunzip(const std::string& bytes)
{
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK)
        return std::nullopt;
    stream.next_in = reinterpret_cast<const Bytef*>(bytes.data());
    stream.avail_in = static_cast<uInt>(bytes.size());
    std::string out;
    int status = Z_OK;
    while (status == Z_OK) {
        char chunk[16384];
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        status = inflate(&stream, Z_NO_FLUSH);
        out.append(chunk, sizeof chunk - stream.avail_out);
    }
    const bool whole = status == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    return whole ? std::optional(out) : std::nullopt;
}

// Bytes that do not compress, so every page of one length makes a file of one size.
std::string RandomPage(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string page(size, '\0');
    for (char& c : page)
        c = static_cast<char>(random());
    return page;
}

class KeptPagesTest : public testing::Test {
protected:
    void SetUp() override
    {
        directory_ = fs::temp_directory_path() / ("tarvelo-kept-" + std::to_string(std::random_device{}()));
        fs::create_directories(directory_);
        folder_ = directory_ / "pages";
    }
    void TearDown() override
    {
        std::error_code ignored;
        for (const fs::path& path : {directory_, folder_})
            fs::permissions(path, fs::perms::owner_all, ignored);
        fs::remove_all(directory_, ignored);
    }

    static PageLabel Label(std::chrono::milliseconds after = 0ms, std::string_view domain = "example.com")
    {
        return {kTime + after, "ranking", domain, "k", 1};
    }

    // The kept pages in the folder, by name.
    std::vector<std::string> KeptFiles() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            if (entry.is_regular_file() && !entry.is_symlink() && IsKeptPageName(entry.path().filename().string()))
                names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::uint64_t KeptBytesOnDisk() const
    {
        std::uint64_t total = 0;
        for (const std::string& name : KeptFiles())
            total += fs::file_size(folder_ / name);
        return total;
    }

    fs::path directory_;
    fs::path folder_;
};

TEST_F(KeptPagesTest, WritesAGzipFileThatDecompressesToThePage)
{
    const test::TimeZone zone("CST-8");
    const std::string page = "<html><title>" + test::Gbk("百度一下") + std::string("</title>\0\r\n", 11)
                             + RandomPage(5000, 1) + std::string(20000, 'a');
    KeptPages pages(folder_);

    const KeptPage kept = pages.Keep(page, {kTime, "ranking", "example.com", test::Gbk("关键字"), 2});

    ASSERT_EQ(kept.problem, "");
    EXPECT_FALSE(kept.cut);
    EXPECT_EQ(kept.path, folder_ / "20240131-142501-123_ranking_example.com_关键字_p2.html.gz");
    const std::string file = ReadBytes(kept.path);
    ASSERT_GE(file.size(), 3u);
    EXPECT_EQ(file.substr(0, 3), "\x1f\x8b\x08");  // gzip, deflate
    EXPECT_EQ(Gunzip(file), page);
    EXPECT_LT(file.size(), page.size());
    EXPECT_EQ(pages.TotalBytes(), file.size());
}

// What a user opens it with: the gzip program itself reads the file back.
TEST_F(KeptPagesTest, GzipReadsTheFileBack)
{
    if (!fs::exists("/usr/bin/gzip"))
        GTEST_SKIP() << "no /usr/bin/gzip";
    const std::string page = "<html>" + RandomPage(3000, 2) + "</html>";
    KeptPages pages(folder_);
    const KeptPage kept = pages.Keep(page, Label());
    ASSERT_EQ(kept.problem, "");

    // NOLINTNEXTLINE(cert-env33-c): the gzip program a user runs is the point of the test
    FILE* pipe = ::popen(("/usr/bin/gzip -dc '" + kept.path.string() + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char chunk[4096];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        out.append(chunk, got);
    EXPECT_EQ(::pclose(pipe), 0);
    EXPECT_EQ(out, page);
}

// Files and folder stay the user's alone even where new files would be open to all.
TEST_F(KeptPagesTest, FolderAndFilesAreTheUsersAloneUnderAnyUmask)
{
    const mode_t old = ::umask(0);
    KeptPages pages(folder_);
    const KeptPage kept = pages.Keep("<html></html>", Label());
    ::umask(old);

    ASSERT_EQ(kept.problem, "");
    EXPECT_EQ(fs::status(folder_).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(kept.path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

struct PageCapCase {
    const char* name;
    std::size_t pageBytes;
};

constexpr std::size_t kPageCap = 1000;

const PageCapCase kPageCapCases[] = {
    {"Empty", 0},
    {"OneBelowTheCap", kPageCap - 1},
    {"AtTheCap", kPageCap},
    {"OneAboveTheCap", kPageCap + 1},
    {"FiveTimesTheCap", 5 * kPageCap},
};

void PrintTo(const PageCapCase& c, std::ostream* out)
{
    *out << c.name;
}

class KeptPageCapTest : public KeptPagesTest, public testing::WithParamInterface<PageCapCase> {};

TEST_P(KeptPageCapTest, KeepsThePageUpToTheCap)
{
    const std::string page = RandomPage(GetParam().pageBytes, 3);
    KeptPages pages(folder_, {kPageCap, kKeptPagesMaxTotalBytes});

    const KeptPage kept = pages.Keep(page, Label());

    ASSERT_EQ(kept.problem, "");
    EXPECT_EQ(kept.cut, page.size() > kPageCap);
    EXPECT_EQ(Gunzip(ReadBytes(kept.path)), page.substr(0, kPageCap));
}

INSTANTIATE_TEST_SUITE_P(Sizes, KeptPageCapTest, testing::ValuesIn(kPageCapCases), test::CaseName());

TEST_F(KeptPagesTest, PagesKeptInOneMillisecondGetNamesOfTheirOwn)
{
    const PageLabel label = Label();
    fs::create_directories(folder_);
    // A folder of the user's holds the first name already; it is left alone.
    fs::create_directory(folder_ / KeptPageName(label));
    KeptPages pages(folder_);

    const KeptPage first = pages.Keep("first", label);
    const KeptPage second = pages.Keep("second", label);

    ASSERT_EQ(first.problem, "");
    ASSERT_EQ(second.problem, "");
    EXPECT_NE(first.path, second.path);
    EXPECT_NE(first.path.filename(), KeptPageName(label));
    EXPECT_TRUE(fs::is_directory(folder_ / KeptPageName(label)));
    EXPECT_EQ(Gunzip(ReadBytes(first.path)), "first");
    EXPECT_EQ(Gunzip(ReadBytes(second.path)), "second");
}

// Room is made by deleting the oldest kept pages, a page kept before the program started
// among them, and nothing else in the folder.
TEST_F(KeptPagesTest, TheTotalCapDeletesTheOldestKeptPagesOnly)
{
    std::vector<std::string> page;
    for (unsigned i = 0; i <= 5; ++i)
        page.push_back(RandomPage(1000, 10 + i));
    const std::size_t fileBytes = GzipBytes(page[0])->size();
    for (const std::string& each : page)
        ASSERT_EQ(GzipBytes(each)->size(), fileBytes);
    const KeptPagesLimits limits{kKeptPageMaxBytes, 3 * fileBytes + fileBytes / 2};

    // Page 0, kept by an earlier run; its name says it is the newest, its file that it is
    // the oldest, and the file is what counts.
    std::string name0;
    {
        KeptPages earlier(folder_, limits);
        const KeptPage kept = earlier.Keep(page[0], Label(999'999ms));
        ASSERT_EQ(kept.problem, "");
        name0 = kept.path.filename().string();
        fs::last_write_time(kept.path, fs::last_write_time(kept.path) - std::chrono::hours(24));
    }
    // What the folder holds besides kept pages, each larger than the cap.
    const std::string large(5 * limits.maxTotalBytes, 'x');
    Put(folder_ / "notes.txt", large);
    Put(folder_ / "report.html.gz", large);
    Put(folder_ / ".20240131-142501-123_ranking_example.com.html.gz.tmp7-0", large);
    fs::create_directory(folder_ / "20240101-000000-000_ranking_folder.html.gz");
    Put(directory_ / "outside.html.gz", large);
    fs::create_symlink(directory_ / "outside.html.gz", folder_ / "20240101-000000-000_ranking_link.html.gz");
    std::vector<std::string> others;
    for (const auto& entry : fs::directory_iterator(folder_)) {
        if (entry.path().filename() != name0)
            others.push_back(entry.path().filename().string());
    }
    std::sort(others.begin(), others.end());

    KeptPages pages(folder_, limits);
    std::vector<std::string> names{name0};
    // After pages 1 to 5: which are still kept.
    const std::vector<std::vector<int>> expected = {{0, 1}, {0, 1, 2}, {1, 2, 3}, {2, 3, 4}, {3, 4, 5}};
    for (int i = 1; i <= 5; ++i) {
        const KeptPage kept = pages.Keep(page[i], Label(std::chrono::milliseconds(i)));
        ASSERT_EQ(kept.problem, "") << "page " << i;
        names.push_back(kept.path.filename().string());

        std::vector<std::string> wanted;
        for (const int k : expected[i - 1])
            wanted.push_back(names[k]);
        std::sort(wanted.begin(), wanted.end());
        EXPECT_EQ(KeptFiles(), wanted) << "after page " << i;
        EXPECT_EQ(pages.TotalBytes(), KeptBytesOnDisk()) << "after page " << i;
        EXPECT_LE(pages.TotalBytes(), limits.maxTotalBytes);
    }

    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder_)) {
        if (!IsKeptPageName(entry.path().filename().string()) || !entry.is_regular_file() || entry.is_symlink())
            left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, others);
    EXPECT_EQ(fs::file_size(directory_ / "outside.html.gz"), large.size());
    for (int k = 3; k <= 5; ++k)
        EXPECT_EQ(Gunzip(ReadBytes(folder_ / names[k])), page[k]);
}

TEST_F(KeptPagesTest, APageLargerThanTheWholeFolderIsRefusedAndDeletesNothing)
{
    KeptPages pages(folder_, {kKeptPageMaxBytes, 600});
    const KeptPage small = pages.Keep("<html></html>", Label());
    ASSERT_EQ(small.problem, "");

    const KeptPage large = pages.Keep(RandomPage(1000, 4), Label(1ms));

    EXPECT_EQ(large.path, fs::path());
    EXPECT_NE(large.problem, "");
    EXPECT_TRUE(fs::exists(small.path));
}

TEST_F(KeptPagesTest, AFolderClearedAfterItsFirstUseIsMadeAgain)
{
    KeptPages pages(folder_);
    ASSERT_EQ(pages.Keep("first", Label()).problem, "");
    fs::remove_all(folder_);

    const KeptPage kept = pages.Keep("second", Label(1ms));

    ASSERT_EQ(kept.problem, "");
    EXPECT_EQ(Gunzip(ReadBytes(kept.path)), "second");
    EXPECT_EQ(KeptFiles(), std::vector<std::string>{kept.path.filename().string()});
    EXPECT_EQ(pages.TotalBytes(), KeptBytesOnDisk());
}

// Several look-ups keep pages at once, all under one name and past the total cap.
TEST_F(KeptPagesTest, ConcurrentKeepsGetTheirOwnFilesWithinTheCap)
{
    constexpr int kThreads = 4;
    constexpr int kPagesEach = 30;
    constexpr std::size_t kRoomFor = 20;
    const std::size_t fileBytes = GzipBytes(RandomPage(2000, 0))->size();
    KeptPages pages(folder_, {kKeptPageMaxBytes, kRoomFor * fileBytes});

    std::vector<std::vector<KeptPage>> kept(kThreads);
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&pages, &kept, t] {
            for (int i = 0; i < kPagesEach; ++i)
                kept[t].push_back(
                    pages.Keep(RandomPage(2000, static_cast<unsigned>(100 + t * kPagesEach + i)), Label()));
        });
    }
    test::JoinWithin(threads, std::chrono::seconds(120), "keeping pages on four threads");

    // A name is free again once its page has been deleted, so a later page of the same
    // millisecond may take it: a file holds one of the pages kept under its name.
    std::map<fs::path, std::vector<unsigned>> seedsOf;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kPagesEach; ++i) {
            ASSERT_EQ(kept[t][i].problem, "");
            seedsOf[kept[t][i].path].push_back(static_cast<unsigned>(100 + t * kPagesEach + i));
        }
    }
    // A page written over another still kept would leave fewer files than counted.
    const std::vector<std::string> left = KeptFiles();
    EXPECT_EQ(left.size(), kRoomFor);
    EXPECT_EQ(pages.TotalBytes(), KeptBytesOnDisk());
    for (const std::string& name : left) {
        const std::optional<std::string> content = Gunzip(ReadBytes(folder_ / name));
        ASSERT_TRUE(content) << name;
        const std::vector<unsigned>& seeds = seedsOf[folder_ / name];
        EXPECT_TRUE(std::any_of(seeds.begin(), seeds.end(), [&](unsigned seed) {
            return RandomPage(2000, seed) == *content;
        })) << name;
    }
}

// With room for two pages and four threads, room is often held by pages still being
// written; those are never deleted under their writer, and the count stays true.
TEST_F(KeptPagesTest, ATightCapHoldsWhilePagesAreBeingWritten)
{
    constexpr int kThreads = 4;
    constexpr int kPagesEach = 25;
    const std::size_t fileBytes = GzipBytes(RandomPage(2000, 0))->size();
    KeptPages pages(folder_, {kKeptPageMaxBytes, 2 * fileBytes});

    std::vector<int> keptCount(kThreads, 0);
    std::vector<std::string> otherProblems;
    std::mutex problemsLock;
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPagesEach; ++i) {
                const KeptPage kept =
                    pages.Keep(RandomPage(2000, static_cast<unsigned>(t * kPagesEach + i)), Label(1ms * i));
                if (kept.problem.empty()) {
                    ++keptCount[t];
                } else if (kept.problem.find("空间已被占满") == std::string::npos) {
                    const std::lock_guard lock(problemsLock);
                    otherProblems.push_back(kept.problem);
                }
            }
        });
    }
    test::JoinWithin(threads, std::chrono::seconds(120), "keeping pages on four threads");

    EXPECT_EQ(otherProblems, std::vector<std::string>{});
    EXPECT_GT(std::accumulate(keptCount.begin(), keptCount.end(), 0), 0);
    EXPECT_EQ(pages.TotalBytes(), KeptBytesOnDisk());
    EXPECT_LE(KeptBytesOnDisk(), 2 * fileBytes);
}

// Places where no page can be written. Root may write anything, so each case runs in a
// child process that first becomes "nobody", where the kernel itself refuses.
struct UnwritableCase {
    const char* name;
    void (*prepare)(const fs::path& directory, const fs::path& folder);
    const char* subfolder;  // the store's folder, below the scratch folder
    const char* reason;
};

const UnwritableCase kUnwritableCases[] = {
    {"ParentMissing", [](const fs::path&, const fs::path&) {}, "missing/pages", "目录不存在"},
    {"FolderIsAFile", [](const fs::path&, const fs::path& folder) { Put(folder, "x"); }, "pages", "不是文件夹"},
    {"FolderNotWritable",
     [](const fs::path&, const fs::path& folder) {
         fs::create_directory(folder);
         fs::permissions(
             folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read | fs::perms::others_exec);
     },
     "pages", "没有写入权限"},
    {"ParentNotWritable",
     [](const fs::path& directory, const fs::path&) {
         fs::permissions(directory, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read
                                        | fs::perms::others_exec);
     },
     "pages", "没有写入权限"},
};

void PrintTo(const UnwritableCase& c, std::ostream* out)
{
    *out << c.name;
}

constexpr uid_t kNobody = 65534;

[[noreturn]] void KeepAsNobody(const fs::path& folder, const char* reason)
{
    // Each way out has its own exit code; the notes only help whoever reads the log.
    if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
        static_cast<void>(std::fprintf(stderr, "could not become nobody\n"));
        std::_Exit(2);
    }
    KeptPages pages(folder);
    const KeptPage kept = pages.Keep("<html></html>", {kTime, "ranking", "example.com", "", 0});
    if (!kept.path.empty()) {
        static_cast<void>(std::fprintf(stderr, "kept at %s\n", kept.path.c_str()));
        std::_Exit(3);
    }
    if (!kept.problem.starts_with("无法保存页面到 ") || kept.problem.find(reason) == std::string::npos) {
        static_cast<void>(std::fprintf(stderr, "problem told: %s\n", kept.problem.c_str()));
        std::_Exit(4);
    }
    std::_Exit(0);
}

class UnwritableFolderDeathTest : public KeptPagesTest, public testing::WithParamInterface<UnwritableCase> {};

TEST_P(UnwritableFolderDeathTest, TellsTheProblemAndWritesNothing)
{
    // The child as "nobody" must reach the scratch folder.
    fs::permissions(directory_, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    const fs::path folder = directory_ / GetParam().subfolder;
    GetParam().prepare(directory_, folder);
    std::vector<fs::path> before;
    for (const auto& entry : fs::recursive_directory_iterator(directory_))
        before.push_back(entry.path());

    EXPECT_EXIT(KeepAsNobody(folder, GetParam().reason), testing::ExitedWithCode(0), "");

    std::vector<fs::path> after;
    for (const auto& entry : fs::recursive_directory_iterator(directory_))
        after.push_back(entry.path());
    EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(Places, UnwritableFolderDeathTest, testing::ValuesIn(kUnwritableCases), test::CaseName());

}  // namespace
}  // namespace tarvelo
