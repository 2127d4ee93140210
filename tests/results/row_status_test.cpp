/*
 * Checks row status wording. UnfitSiteReason takes a GBK domain and gives a UTF-8 reason it can't
 * go into a look-up URL, or empty when it can; StatusCellOf pairs a status with its GBK cell text,
 * RowEndOf sorts a status into how the row ended, and RowStatusOfText reads a cell text back.
 * Every status is round-tripped through StatusCellOf and RowStatusOfText, so the two must change
 * together.
 */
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

// Spaces around a domain are kept and allowed, while one of only spaces counts as empty. An
// upper-case scheme is not caught by the scheme check and falls to the slash rule. Control
// characters are named by their byte in hex. Bytes are read by character, so a pair straddling two
// double-byte characters is not taken for the full-width comma.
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

struct StatusCase {
    const char* name;
    RowStatus status;
    // Put after the unfit prefix only for kUnfitSite; with kDone it is left out.
    std::string unfitReason;  // UTF-8
    std::string text;         // GBK, as the status cell shows it
    RowEnd end;
};

class RowStatusTest : public testing::TestWithParam<StatusCase> {};

TEST_P(RowStatusTest, WordsEachStatusAndCountsItsEnd)
{
    const StatusCase& c = GetParam();
    const StatusCell cell = StatusCellOf(c.status, c.unfitReason);
    EXPECT_EQ(cell.status, c.status);
    EXPECT_EQ(cell.text, c.text);
    EXPECT_EQ(RowEndOf(c.status), c.end);
    // An older history keeps only the text: it must read back as the same status.
    EXPECT_EQ(RowStatusOfText(cell.text), c.status);
}

// Rows not run or still searching end unfinished, and an unfit site counts as partly failed.
INSTANTIATE_TEST_SUITE_P(
    Cases, RowStatusTest,
    testing::Values(StatusCase{"None", RowStatus::kNone, "", "", RowEnd::kUnfinished},
                    StatusCase{"Searching", RowStatus::kSearching, "", "\xd5\xfd\xd4\xda\xb2\xe9\xd5\xd2",
                               RowEnd::kUnfinished},
                    StatusCase{"Done", RowStatus::kDone, "", "\xcd\xea\xb3\xc9", RowEnd::kDone},
                    StatusCase{"PartlyFailed", RowStatus::kPartlyFailed, "", "\xb2\xbf\xb7\xd6\xca\xa7\xb0\xdc",
                               RowEnd::kPartlyFailed},
                    StatusCase{"Blocked", RowStatus::kBlocked, "", "\xb1\xbb\xc0\xb9\xbd\xd8", RowEnd::kBlocked},
                    StatusCase{"UnfitSiteCountsAsPartlyFailed", RowStatus::kUnfitSite, "含有“/”",
                               Gbk("网址不合格式：含有“/”"), RowEnd::kPartlyFailed},
                    StatusCase{"ReasonOnlyForAnUnfitSite", RowStatus::kDone, "含有“/”", Gbk("完成"), RowEnd::kDone}),
    test::CaseName());

struct TextCase {
    const char* name;
    std::string text;  // GBK
    RowStatus status;
};

class RowStatusOfTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(RowStatusOfTextTest, ReadsOnlyTheWholeWords)
{
    EXPECT_EQ(RowStatusOfText(GetParam().text), GetParam().status);
}

// Texts must match a status's words exactly; the unfit status is read from its prefix through the
// colon, with or without a reason after it.
INSTANTIATE_TEST_SUITE_P(Cases, RowStatusOfTextTest,
                         testing::Values(TextCase{"MoreAfterTheWords", Gbk("完成了"), RowStatus::kNone},
                                         TextCase{"LessThanTheWords", Gbk("完"), RowStatus::kNone},
                                         TextCase{"UnfitWithoutAReason", Gbk("网址不合格式："), RowStatus::kUnfitSite},
                                         TextCase{"UnfitPrefixCut", Gbk("网址不合格式"), RowStatus::kNone},
                                         TextCase{"Other", "x", RowStatus::kNone}),
                         test::CaseName());

}  // namespace
}  // namespace tarvelo
