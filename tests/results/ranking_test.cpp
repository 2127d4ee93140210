/*
 * Checks RankingText, which writes a ranking as one GBK text: each found keyword as its name and
 * page in 【】 plus a space, failed and blocked alike as 失败, not-ranked ones left out. A ranking of
 * only not-ranked keywords gives the beyond-ten-pages sentence instead; an empty ranking gives an
 * empty text, and a repeated keyword is written twice.
 */
#include "results/ranking.h"

#include <gtest/gtest.h>

#include "support/case_name.h"
#include "support/gbk.h"

namespace tarvelo {
namespace {

using test::Gbk;

struct TextCase {
    const char* name;
    Ranking ranking;
    std::string text;  // UTF-8
};

class RankingTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(RankingTextTest, WordsTheRankingAsCellEightShowsIt)
{
    EXPECT_EQ(RankingText(GetParam().ranking), Gbk(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RankingTextTest,
    testing::Values(
        TextCase{"NoKeywords", {}, ""},
        TextCase{
            "Found", {{"seo", RankState::kPage, 1}, {Gbk("优化"), RankState::kPage, 10}}, "seo【1】页 优化【10】页 "},
        TextCase{"NotRankedLeftOut", {{"seo", RankState::kNotRanked, 0}, {"b", RankState::kPage, 3}}, "b【3】页 "},
        TextCase{"FailedAndBlockedShowAlike",
                 {{"a", RankState::kFailed, 0}, {"b", RankState::kBlocked, 0}, {"c", RankState::kNotRanked, 0}},
                 "a【失败】 b【失败】 "},
        TextCase{"NoneFoundNorFailed",
                 {{"a", RankState::kNotRanked, 0}, {"b", RankState::kNotRanked, 0}},
                 "排名全部在10页以外"},
        TextCase{"AKeywordTwice", {{"a", RankState::kPage, 2}, {"a", RankState::kPage, 2}}, "a【2】页 a【2】页 "}),
    test::CaseName());

}  // namespace
}  // namespace tarvelo
