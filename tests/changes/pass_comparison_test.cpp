/*
 * Checks ComparePasses, which lines up two passes' rows by domain and yields one ComparisonLine
 * per metric or keyword. Each line's GBK texts are converted back to UTF-8 and rendered as one
 * string, so a whole result can be matched against a list in order. A value one pass did not
 * answer shows empty, with a word naming which pass lacked it, rather than as a change.
 */
#include "changes/pass_comparison.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "change_test_rows.h"
#include "text/codepage.h"

namespace tarvelo {
namespace {

using test::RowOf;

// A line as the window would list it, UTF-8: domain, caption, keyword, before, after, word.
std::string Shown(const ComparisonLine& line)
{
    std::string shown = line.domain + " " + std::string(MetricCaption(line.metric));
    if (!line.keyword.empty())
        shown += " " + line.keyword;
    return shown + " [" + line.before + "] [" + line.after + "] " + std::string(ComparisonWord(line));
}

std::vector<std::string> ShownLines(const std::vector<RowSnapshot>& earlier, const std::vector<RowSnapshot>& later)
{
    std::vector<std::string> shown;
    // The domain is left unconverted; these domains are ASCII, which reads the same in GBK and
    // UTF-8.
    for (ComparisonLine& line : ComparePasses(earlier, later)) {
        line.before = GbkToUtf8(line.before);
        line.after = GbkToUtf8(line.after);
        line.keyword = GbkToUtf8(line.keyword);
        shown.push_back(Shown(line));
    }
    return shown;
}

TEST(ComparePasses, ShowsMissingAndUnansweredSitesAsSuchNeverAsChanges)
{
    // Expected order: sites as in the later pass, then sites found only in the earlier one. Within
    // a site, metrics come before keywords, and keywords of the later pass come before those only
    // in the earlier one.
    const std::vector<RowSnapshot> earlier = {
        RowOf("a.example", {{Metric::kInclusion, "约1,120"}, {Metric::kSiteIp, "203.0.113.7"}},
              {{"seo", RankState::kPage, 2}, {"old", RankState::kPage, 5}}),
        RowOf("b.example", {{Metric::kInclusion, "约900"}}),
        RowOf("gone.example", {{Metric::kWeight, "2"}}),
    };
    const std::vector<RowSnapshot> later = {
        RowOf("a.example", {{Metric::kInclusion, "约1,230"}, {Metric::kSiteIp, "0", Outcome::kBlocked}},
              {{"seo", RankState::kNotRanked}, {"new", RankState::kPage, 1}}),
        RowOf("b.example", {{Metric::kInclusion, "0", Outcome::kFailed}, {Metric::kWeight, "3"}}),
        RowOf("fresh.example", {{Metric::kTraffic, "1,200"}}),
    };
    EXPECT_EQ(ShownLines(earlier, later), (std::vector<std::string>{
                                              "a.example 收录 [约1,120] [约1,230] 变大",
                                              "a.example 网站ip [203.0.113.7] [] 后一次未得到",
                                              "a.example 关键字排名 seo [第2页] [10页以外] 后退",
                                              "a.example 关键字排名 new [] [第1页] 前一次未得到",
                                              "a.example 关键字排名 old [第5页] [] 后一次未得到",
                                              "b.example 收录 [约900] [] 后一次未得到",
                                              "b.example 权重 [] [3] 前一次未得到",
                                              "fresh.example 流量 [] [1,200] 仅在后一次",
                                              "gone.example 权重 [2] [] 仅在前一次",
                                          }));
}

}  // namespace
}  // namespace tarvelo
