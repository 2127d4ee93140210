// How tarvelo-batch reads its list: the lines it refuses, naming the line, and the
// sites it takes but never asks for.

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "batch/batch_test_support.h"

namespace tarvelo {
namespace {

using test::BatchRunTest;
using test::ChildResult;
using test::Contains;
using test::Lines;
using test::PassRecord;
using test::RecordedPasses;
using Kind = test::ServiceRequest::Kind;

// Each case writes a list that must be refused as a whole: exit status 2, nothing on standard
// output, and one error line naming the problem and the list's path in Chinese quotes. The
// ZeroByte string is built with an explicit length of 38 so the embedded NUL is kept: 19 bytes for
// the first line, 2 for CRLF, 14 for "plain.example|", 1 NUL and 2 more for CRLF.
TEST_F(BatchRunTest, AListThatCannotBeReadAsMeantIsRefusedNamingTheLine)
{
    const std::string database = Path("never.db").string();
    struct Case {
        const char* name;
        std::string bytes;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"ZeroByte", std::string("good.example|goodkw\r\nplain.example|\0\r\n", 38), "第 2 行含有零字节（NUL）"},
        {"NotGbk", "good.example|goodkw\n\nplain.example|\xff\n", "第 3 行含有不是 GBK 编码的字节"},
        {"Utf8WithoutMark", "good.example|\xe4\xbc\x98\xe5\x8c\x96\r\n", "第 1 行是 UTF-8 编码的文字"},
        {"CharacterWithoutGbkForm", "\xef\xbb\xbfgood.example|goodkw\nplain.example|\xf0\x9f\x98\x80\n",
         "第 2 行含有 GBK 无法表示的字符“😀”（U+1F600）"},
        {"Empty", "", "里没有网址，没有什么可查的"},
        {"OnlyEmptyLines", "\r\n\n\r\n", "里没有网址，没有什么可查的"},
        {"OnlyAByteOrderMark", "\xef\xbb\xbf\r\n", "里没有网址，没有什么可查的"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const std::filesystem::path list = Path("list.txt");
        test::WriteBytes(list, testCase.bytes);
        // --db names a file that must not exist afterwards, which shows the list is refused before
        // the history is created.
        const ChildResult result = RunBatch({"--list", list.string(), "--db", database});
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(Contains(result.err, testCase.says)) << result.err;
        EXPECT_TRUE(Contains(result.err, "“" + list.string() + "”")) << result.err;
        // One line, and nothing asked or recorded.
        EXPECT_EQ(Lines(result.err).size(), 1u) << result.err;
        // No service was asked anything, so the list is judged before any site is looked up.
        EXPECT_TRUE(services_.Requests().empty());
        EXPECT_FALSE(std::filesystem::exists(database));
        // The list is left byte for byte as it was written.
        EXPECT_EQ(test::ReadBytes(list), testCase.bytes);
    }
}

// LF, CRLF, a blank line between sites, a missing final line end and a leading UTF-8 byte order
// mark must all give the same two sites; --no-db keeps the runs from recording anything.
TEST_F(BatchRunTest, EveryLineIsASiteWhateverItsLineEndOrMark)
{
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"Lf", "good.example|goodkw\nplain.example|\n"},
        {"Mixed", "good.example|goodkw\r\n\nplain.example|"},
        {"ByteOrderMarkAndLf", "\xef\xbb\xbfgood.example|goodkw\nplain.example|\n"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Without this, keyword requests from earlier cases would pile up in the multiset below.
        services_.Server().ClearRequests();
        const std::filesystem::path list = Path("list.txt");
        test::WriteBytes(list, testCase.bytes);
        const ChildResult result = RunBatch({"--list", list.string(), "--no-db"});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        // "共 2 个网址" in Mixed shows the blank line is not counted as a site.
        EXPECT_TRUE(Contains(result.err, "共 2 个网址：完成 2")) << result.err;
        std::multiset<std::string> keywords;
        for (const test::ServiceRequest& request : services_.Described()) {
            // Only keyword look-ups are gathered; plain.example has an empty second field and adds
            // none.
            if (request.kind == Kind::kKeyword)
                keywords.insert(request.subject);
        }
        // The keyword is the second field of the first line, not the lines after it.
        EXPECT_EQ(keywords, std::multiset<std::string>{"goodkw"});
    }
}

// Each unfit address follows one good site, and its status names the character or prefix that
// makes it unfit. None of them reaches a service, and each counts as partly failed.
TEST_F(BatchRunTest, ASiteThatWouldChangeTheUrlIsNeverAskedAndCountsAsFailed)
{
    struct Unfit {
        const char* line;
        const char* status;
    };
    const std::vector<Unfit> unfit = {
        {"http://x|k", "网址不合格式：不要添加http://"},
        {"|k", "网址不合格式：网址是空的"},
        {"  |k", "网址不合格式：网址是空的"},
        {"a&b.example|k", "网址不合格式：含有“&”"},
        {"a.example/x|k", "网址不合格式：含有“/”"},
        {"a.example?x|k", "网址不合格式：含有“?”"},
        {"a.example#x|k", "网址不合格式：含有“#”"},
        {"a%2e.example|k", "网址不合格式：含有“%”"},
        {"user@a.example|k", "网址不合格式：含有“@”"},
        {"a\tb.example|k", "网址不合格式：含有控制字符（0x09）"},
        {"a，b.example|k", "网址不合格式：含有“，”"},
    };
    std::vector<std::string> lines = {"good.example|goodkw"};
    for (const Unfit& row : unfit)
        lines.emplace_back(row.line);
    const std::filesystem::path list = WriteList(lines);
    const ChildResult result = RunBatch({"--list", list.string(), "--db", Path("h.db").string()});
    EXPECT_EQ(result.exitCode, 1) << result.err;
    for (const Unfit& row : unfit)
        EXPECT_TRUE(Contains(result.err, row.status)) << row.line << "\n" << result.err;
    // 12 = 1 good site + 11 unfit ones. The unfit sites count as partly failed (部分失败), not blocked
    // and not unfinished.
    EXPECT_TRUE(Contains(result.err, "共 12 个网址：完成 1，部分失败 11，被拦截 0，未查完 0")) << result.err;
    // Only the good site reached any service.
    for (const test::ServiceRequest& request : services_.Described()) {
        EXPECT_TRUE(request.subject == "good.example" || request.subject == "goodkw")
            << "asked for “" << request.subject << "”";
    }
    EXPECT_FALSE(services_.Described().empty());
    // The one recorded pass in h.db holds the same counts: 12 finished, 1 complete, 11 failed.
    const std::vector<PassRecord> passes = RecordedPasses(Path("h.db"));
    ASSERT_EQ(passes.size(), 1u);
    EXPECT_EQ(passes[0].rowsFinished, 12);
    EXPECT_EQ(passes[0].rowsComplete, 1);
    EXPECT_EQ(passes[0].rowsFailed, 11);

    // A retry takes them again, and again asks nothing for them.
    services_.Server().ClearRequests();
    // With --retry-failed, the progress shows a retry phase ("重查 ["), and the 11 unfit sites fail
    // again without any new request.
    const ChildResult retried = RunBatch({"--list", list.string(), "--no-db", "--retry-failed"});
    EXPECT_EQ(retried.exitCode, 1) << retried.err;
    EXPECT_TRUE(Contains(retried.err, "重查 [")) << retried.err;
    EXPECT_TRUE(Contains(retried.err, "完成 1，部分失败 11")) << retried.err;
    for (const test::ServiceRequest& request : services_.Described()) {
        EXPECT_TRUE(request.subject == "good.example" || request.subject == "goodkw")
            << "asked for “" << request.subject << "”";
    }
}

}  // namespace
}  // namespace tarvelo
