// What a row ends with when pages fail or are refused, and what a retry asks for again.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "query/query_engine_fixture.h"

namespace tarvelo {
namespace {

using namespace query_test;
using namespace std::chrono_literals;

// A site whose every page answers, but for the rank page, which fails with a 500.
SiteAnswers AnswersWithoutRankPage(const std::string& domain)
{
    return {SearchPage("找到相关结果数7个"), SearchPage("百度为您找到相关结果8个</span>"),
            SearchPage("<b>" + domain + "</b>/ 2024-01-01 </span> - <a data-nolog href=\"x\">"), "",
            IpPage("<h1><font>" + domain + ">>1.2.3.4</font></h1></td>")};
}

// The first pass fills every cell except the weight, whose page fails, leaving the status partly
// failed. The retry then re-asks only for the rank page, and a second retry finds nothing missing
// and sends no request.
TEST_F(QueryEngineTest, RetryAsksOnlyForTheLookUpsThatFailed)
{
    services_.SetSite("a.example", AnswersWithoutRankPage("a.example"));
    // The keyword is listed on page 2, which is where the cell's expected "seo【2】页 " comes from;
    // the ranking is not run again on retry, yet its text survives.
    services_.ListOn("seo", 2, "<span class=\"g\">  a.example/</span>");
    services_.Start();
    store_.InsertRows(0, {MakeRow("a.example", "seo")});

    engine_->QueryAll(1);
    ASSERT_TRUE(engine_->WaitUntilIdle(kIdleTimeout));
    EXPECT_EQ(Cell(store_, 0, kColumnStatus), "部分失败");
    EXPECT_EQ(Cell(store_, 0, kColumnWeight), "");
    EXPECT_EQ(store_.ReadOutcome(0, kColumnWeight).outcome, Outcome::kFailed);
    EXPECT_NE(GbkToUtf8(store_.ReadCell(0, kColumnKeywordRanking)), "seo") << "the ranking wrote its result";
    // The request count after the first pass marks where the retry's requests begin in
    // Described(), so the slice from this index holds only what the retry asked for.
    const std::size_t firstPass = services_.Requests().size();

    // The rank page now answers; the retry must ask for it alone.
    SiteAnswers fixed = AnswersWithoutRankPage("a.example");
    // The expected weight below is "3", matching the number in this image's file name.
    fixed.rankPage = RankServicePage(RankBody("<img src=\"http://static.aizhan.com/images/brs/3.gif\">",
                                              "预计百度来路:\n<span class=\"red\">40</span>\n"));
    services_.SetSite("a.example", fixed);
    engine_->RetryFailed(1);
    ASSERT_TRUE(engine_->WaitUntilIdle(kIdleTimeout));

    const std::vector<ServiceRequest> all = services_.Described();
    std::vector<Kind> retried;
    for (std::size_t i = firstPass; i < all.size(); ++i)
        retried.push_back(all[i].kind);
    // A single kRank request means that the site, domain, snapshot, IP and keyword pages, which
    // all answered the first time, were not fetched again.
    EXPECT_EQ(retried, std::vector<Kind>{Kind::kRank});
    EXPECT_EQ(Cell(store_, 0, kColumnStatus), "完成");
    EXPECT_EQ(Cell(store_, 0, kColumnWeight), "3");
    EXPECT_EQ(Cell(store_, 0, kColumnInclusion), "7") << "answers kept";
    EXPECT_EQ(Cell(store_, 0, kColumnKeywordRanking), "seo【2】页 ");

    // Nothing is missing any more: a further retry asks for nothing.
    engine_->RetryFailed(1);
    ASSERT_TRUE(engine_->WaitUntilIdle(kIdleTimeout));
    // The count is unchanged from the second pass, so the third retry made no request at all.
    EXPECT_EQ(services_.Requests().size(), all.size());
}

// The ranking cell holds result text after a run, yet each later run (two QueryAll passes and one
// RunRow) searches the original "seo" again, three searches in all, and ReadKeywords still returns
// the loaded list.
TEST_F(QueryEngineTest, EveryRunSearchesTheKeywordsTheRowWasLoadedWith)
{
    services_.ListOn("seo", 1, "<span class=\"g\">  k.example/</span>");
    services_.Start();
    store_.InsertRows(0, {MakeRow("k.example", "seo")});
    UntickEveryLookup();
    engine_->Switches()[Lookup::kKeywordRanking] = true;

    engine_->QueryAll(1);
    ASSERT_TRUE(engine_->WaitUntilIdle(kIdleTimeout));
    EXPECT_EQ(Cell(store_, 0, kColumnKeywordRanking), "seo【1】页 ");
    engine_->QueryAll(1);
    ASSERT_TRUE(engine_->WaitUntilIdle(kIdleTimeout));
    // RunRow is read back without any wait, so the row's look-ups must be finished when it
    // returns.
    engine_->RunRow(0);
    EXPECT_EQ(Cell(store_, 0, kColumnKeywordRanking), "seo【1】页 ");

    std::vector<std::string> searched;
    for (const ServiceRequest& request : services_.Described())
        searched.push_back(request.subject);
    EXPECT_EQ(searched, (std::vector<std::string>{"seo", "seo", "seo"}));
    EXPECT_EQ(store_.ReadKeywords(0), "seo");
}

TEST_F(QueryEngineTest, ABlockedPageEndsTheRowAsBlocked)
{
    // A page asking for a code where the result page should be: the search stops there.
    services_.ListOn("seo", 1, "<div>请输入验证码</div>");
    // The keyword is GBK-encoded to match the row's cell, which MakeRow converts; ASCII "seo" is
    // the same in either encoding.
    services_.ListOn(Gbk("优化"), 1, "<span class=\"g\">  b.example/</span>");
    services_.Start();
    store_.InsertRows(0, {MakeRow("b.example", "seo,优化")});
    UntickEveryLookup();
    engine_->Switches()[Lookup::kKeywordRanking] = true;

    engine_->QueryAll(1);
    ASSERT_TRUE(engine_->WaitUntilIdle(kIdleTimeout));
    EXPECT_EQ(Cell(store_, 0, kColumnStatus), "被拦截");
    // The blocked keyword shows 【失败】, while the second keyword is still searched and ranked.
    EXPECT_EQ(Cell(store_, 0, kColumnKeywordRanking), "seo【失败】 优化【1】页 ");
    const CellOutcome ranking = store_.ReadOutcome(0, kColumnKeywordRanking);
    EXPECT_EQ(ranking.outcome, Outcome::kBlocked);
    EXPECT_NE(ranking.detail.find("被拦截：搜索引擎要求输入验证码"), std::string::npos) << ranking.detail;
    EXPECT_NE(store_.ReadOutcome(0, kColumnStatus).detail.find("关键字排名："), std::string::npos);
    EXPECT_EQ(services_.Requests().size(), 2u) << "one page per keyword";
}

}  // namespace
}  // namespace tarvelo
