// The page rules from the command line: --pages names them, --check-pages asks one page
// per look-up with them, and a page they cannot read fails the row, never answers it.
#include <gtest/gtest.h>

#include <string>

#include "batch/batch_test_support.h"

namespace tarvelo::test {
namespace {

// WriteRules writes the text to rules.toml in the test's folder and returns its path; each call
// replaces the same file.
class BatchPagesTest : public BatchRunTest {
protected:
    std::filesystem::path WriteRules(const std::string& text)
    {
        const std::filesystem::path path = Path("rules.toml");
        WriteBytes(path, text);
        return path;
    }
};

// With the built-in rules, --check-pages prints one "读得懂" line per look-up on standard output and
// names the rules, site and keyword it used, here the first list line, which has a keyword.
TEST_F(BatchPagesTest, CheckPagesSaysOfEachLookUpWhetherItsPageReads)
{
    const std::filesystem::path list = WriteList({"good.example|goodkw", "plain.example|"});
    const ChildResult result = RunBatch({"--list", list.string(), "--check-pages"});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    for (const char* line :
         {"收录反链：读得懂", "快照：读得懂", "权重流量：读得懂", "网站ip：读得懂", "关键字排名：读得懂"})
        EXPECT_TRUE(Contains(result.out, line)) << line << "\n" << result.out;
    EXPECT_TRUE(Contains(result.out, "用规则“默认”检查页面：good.example，关键字“goodkw”")) << result.out;
    // One page per look-up: two counts, the snapshot, the rank page, the IP page, one result page.
    EXPECT_EQ(RequestKinds().size(), 6u);
}

TEST_F(BatchPagesTest, RulesThatCannotReadThePagesFailTheCheckAndThePass)
{
    const std::filesystem::path list = WriteList({"good.example|goodkw"});
    // The C++ escapes give TOML strings whose value holds quote marks, as in <li class="r">; the
    // [inclusion] start marker does not appear on the served pages.
    const std::filesystem::path rules = WriteRules(
        "name = \"改过的\"\n[inclusion]\nstart = \"收录总数\"\n[results]\nlisting = \"<li class=\\\"r\\\">\"\n"
        "needle = \"<li class=\\\"r\\\">\"\n");
    const ChildResult check = RunBatch({"--list", list.string(), "--pages", rules.string(), "--check-pages"});
    EXPECT_EQ(check.exitCode, 1) << check.out << check.err;
    // The inclusion and keyword-rank checks fail with "页面无法识别", while the IP check still reads,
    // and the status is 1.
    EXPECT_TRUE(Contains(check.out, "收录反链：页面无法识别：页面中没有“收录总数”")) << check.out;
    EXPECT_TRUE(Contains(check.out, "关键字排名：“goodkw”第 1 页 页面无法识别")) << check.out;
    EXPECT_TRUE(Contains(check.out, "页面已保存：")) << "the page that could not be read is kept\n" << check.out;
    EXPECT_TRUE(Contains(check.out, "网站ip：读得懂")) << check.out;

    const ChildResult pass = RunBatch({"--list", list.string(), "--pages", rules.string(), "--no-db"});
    // The same rules in a real pass fail the row rather than answering it, so the summary shows a
    // partial failure.
    EXPECT_EQ(pass.exitCode, 1) << "a page nobody could read is no answer\n" << pass.err;
    EXPECT_TRUE(Contains(pass.err, "部分失败")) << pass.err;
    EXPECT_TRUE(Contains(pass.err, "页面已保存：")) << "the site's line says where its pages went\n" << pass.err;
}

TEST_F(BatchPagesTest, ABadRulesFileStopsTheRunBeforeAnythingIsAsked)
{
    const std::filesystem::path list = WriteList({"good.example|goodkw"});
    // The third line of this file, begin = "a", is the one the error points to.
    const std::filesystem::path rules = WriteRules("name = \"x\"\n[inclusion]\nbegin = \"a\"\n");
    const ChildResult result = RunBatch({"--list", list.string(), "--pages", rules.string(), "--no-db"});
    EXPECT_EQ(result.exitCode, 2) << result.err;
    EXPECT_TRUE(Contains(result.err, "rules.toml 第 3 行")) << result.err;
    // The bad rules stop the run with status 2 before any look-up; a rules file that does not
    // exist also gives status 2.
    EXPECT_TRUE(services_.Described().empty()) << "nothing is looked up";

    const ChildResult missing =
        RunBatch({"--list", list.string(), "--pages", Path("no-such.toml").string(), "--no-db"});
    EXPECT_EQ(missing.exitCode, 2) << missing.err;
}

TEST_F(BatchPagesTest, TheSettingsNameTheRulesFileAndWhatTheCheckAsks)
{
    const std::filesystem::path list = WriteList({"plain.example|", "good.example|goodkw"});
    // This rules file is named only by the settings below, through [pages] file as a bare name, so
    // it is found beside the settings file.
    WriteRules("name = \"设置里的\"\n[inclusion]\nstart = \"收录总数\"\n");
    const std::filesystem::path settings = Path("with-pages.toml");
    WriteBytes(settings,
               "[backoff]\nenabled = false\n[pages]\nfile = \"rules.toml\"\n[check]\nsite = \"good.example\"\n");
    const ChildResult check = RunBatch({"--list", list.string(), "--settings", settings.string(), "--check-pages"});
    EXPECT_EQ(check.exitCode, 1) << check.out << check.err;
    // [check] site picks good.example even though it is the second line of the list, and its
    // keyword comes from its own list line.
    EXPECT_TRUE(Contains(check.out, "用规则“设置里的”检查页面：good.example，关键字“goodkw”"))
        << "the file beside the settings, the site the settings name and its own keyword\n"
        << check.out;

    WriteBytes(settings, "[pages]\nfile = \"missing.toml\"\n");
    // The count is taken first, so the comparison below shows that this run asked nothing.
    const std::size_t asked = services_.Described().size();
    const ChildResult missing = RunBatch({"--list", list.string(), "--settings", settings.string(), "--no-db"});
    EXPECT_EQ(missing.exitCode, 2) << missing.err;
    EXPECT_TRUE(Contains(missing.err, "missing.toml")) << missing.err;
    EXPECT_EQ(services_.Described().size(), asked) << "nothing is looked up";
}

TEST_F(BatchPagesTest, CheckPagesTakesNoOptionOfAPass)
{
    const std::filesystem::path list = WriteList({"good.example|goodkw"});
    // --check-pages refuses options that belong to a pass, such as --retry-failed, with status 2.
    const ChildResult result = RunBatch({"--list", list.string(), "--check-pages", "--retry-failed"});
    EXPECT_EQ(result.exitCode, 2) << result.err;
    EXPECT_TRUE(Contains(result.err, "--check-pages 不查询，不能与 --retry-failed 同时使用")) << result.err;
}

}  // namespace
}  // namespace tarvelo::test
