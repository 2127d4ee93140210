#include "results/row_status.h"

#include <gtest/gtest.h>

#include "support/case_name.h"
#include "support/gbk.h"

namespace tarvelo {
namespace {

using test::Gbk;

struct DomainCase {
    const char* name;
    std::string domain;  // GBK
    std::string reason;  // UTF-8; empty when the domain may be looked up
};

class UnfitSiteReasonTest : public testing::TestWithParam<DomainCase> {};

TEST_P(UnfitSiteReasonTest, SaysWhyADomainCannotGoIntoAUrl)
{
    EXPECT_EQ(UnfitSiteReason(GetParam().domain), GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnfitSiteReasonTest,
    testing::Values(DomainCase{"Plain", "example.com", ""}, DomainCase{"SpacesAroundKept", " example.com ", ""},
                    DomainCase{"ChineseDomain", Gbk("中文.com"), ""},
                    DomainCase{"CapitalSchemeIsCaughtByItsSlash", "HTTP://a.com", "含有“/”"},
                    DomainCase{"Empty", "", "网址是空的"}, DomainCase{"OnlySpaces", "   ", "网址是空的"},
                    DomainCase{"Scheme", "http://a.com", "不要添加http://"}, DomainCase{"Slash", "a.com/x", "含有“/”"},
                    DomainCase{"Question", "a.com?x", "含有“?”"}, DomainCase{"Hash", "a.com#x", "含有“#”"},
                    DomainCase{"Ampersand", "a&b.com", "含有“&”"}, DomainCase{"Percent", "a%2e.com", "含有“%”"},
                    DomainCase{"At", "u@a.com", "含有“@”"}, DomainCase{"Tab", "a\tb.com", "含有控制字符（0x09）"},
                    DomainCase{"LoneCr", "a.com\r", "含有控制字符（0x0D）"},
                    DomainCase{"Delete", "a\x7f.com", "含有控制字符（0x7F）"},
                    DomainCase{"FullWidthComma", Gbk("a，b.com"), "含有“，”"},
                    // 0x40 is "@" only where a character begins: here it is the second
                    // byte of a double-byte character.
                    DomainCase{"AtInsideACharacter", "\x81\x40.com", ""},
                    DomainCase{"CommaBytesAcrossCharacters", Gbk("埃瑎.com"), ""}),
    test::CaseName());

TEST(RowEndOfStatus, CountsAnUnfitSiteAsPartlyFailed)
{
    EXPECT_EQ(RowEndOfStatus(Gbk("完成")), RowEnd::kDone);
    EXPECT_EQ(RowEndOfStatus(Gbk("部分失败")), RowEnd::kPartlyFailed);
    EXPECT_EQ(RowEndOfStatus(Gbk("被拦截")), RowEnd::kBlocked);
    EXPECT_EQ(RowEndOfStatus(Gbk("网址不合格式：含有“/”")), RowEnd::kPartlyFailed);
    EXPECT_EQ(RowEndOfStatus(Gbk("正在查找")), RowEnd::kUnfinished);
    EXPECT_EQ(RowEndOfStatus(""), RowEnd::kUnfinished);
    EXPECT_EQ(RowEndOfStatus(Gbk("完成了")), RowEnd::kUnfinished);
}

}  // namespace
}  // namespace tarvelo
