// Where tarvelo-batch's second pass and its CSV go: nowhere it was not asked to.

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
using test::PassRecord;
using test::RecordedPasses;
using Kind = test::ServiceRequest::Kind;

// A retry takes the rows that did not end 完成; when there are none there is no second
// pass: nothing is asked again, nothing said about it, and the history holds one pass.
TEST_F(BatchRunTest, RetryFailedMakesNoSecondPassWhenEveryRowEndedDone)
{
    const std::filesystem::path list = WriteList({"good.example|goodkw", "plain.example|"});
    const ChildResult once = RunBatch({"--list", list.string(), "--db", Path("once.db").string()});
    ASSERT_EQ(once.exitCode, 0) << once.err;
    const std::multiset<Kind> asked = RequestKinds();
    ASSERT_FALSE(asked.empty());

    services_.Server().ClearRequests();
    const ChildResult retried =
        RunBatch({"--list", list.string(), "--db", Path("retried.db").string(), "--retry-failed"});
    EXPECT_EQ(retried.exitCode, 0) << retried.err;
    EXPECT_FALSE(Contains(retried.err, "重查")) << retried.err;
    EXPECT_EQ(RequestKinds(), asked) << "the same requests as a run without --retry-failed";
    const std::vector<PassRecord> passes = RecordedPasses(Path("retried.db"));
    ASSERT_EQ(passes.size(), 1u);
    EXPECT_EQ(passes[0].rowsFinished, 2);
    EXPECT_EQ(passes[0].rowsComplete, 2);
}

// A bare name, or one relative to no folder in particular, is taken from the folder the
// program was started in, as any command-line tool takes it, never from the list's.
TEST_F(BatchRunTest, ACsvNamedWithoutAFolderGoesIntoTheCurrentOne)
{
    std::filesystem::create_directories(Path("lists"));
    std::filesystem::create_directories(Path("work/sub"));
    const std::filesystem::path list = WriteList({"good.example|goodkw"}, "lists/list.txt");
    struct Case {
        const char* name;
        const char* csv;
        const char* landsAt;  // under the working folder
    };
    const Case cases[] = {
        {"BareName", "out.csv", "out.csv"},
        {"DotSlash", "./dot.csv", "dot.csv"},
        {"IntoASubfolder", "sub/deeper.csv", "sub/deeper.csv"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const ChildResult result = RunBatch({"--list", list.string(), "--no-db", "--csv", testCase.csv}, Path("work"));
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_TRUE(std::filesystem::is_regular_file(Path("work") / testCase.landsAt)) << result.err;
        EXPECT_FALSE(std::filesystem::exists(Path("lists") / testCase.landsAt)) << "written beside the list";
    }
    // The CSV is the same as one written to a full path.
    const ChildResult full = RunBatch({"--list", list.string(), "--no-db", "--csv", Path("full.csv").string()});
    ASSERT_EQ(full.exitCode, 0) << full.err;
    EXPECT_EQ(test::ReadBytes(Path("work/out.csv")), test::ReadBytes(Path("full.csv")));
}

}  // namespace
}  // namespace tarvelo
