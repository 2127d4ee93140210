/*
 * Tests ExtractKeywordsForLine, which fetches the site named by one input line, cuts out the page
 * text between a start marker and an end marker, and returns "line|keywords" ended by CRLF. It
 * also tests SplitKeywordInput, which cuts input text into lines at each CRLF. A fixture server,
 * shared by the whole suite, serves one small page per host name, chosen by the Host header, and
 * down.example points at a closed local port. The cases pin down how encodings are handled, how
 * the markers match, and that the line is requested exactly as typed.
 */
#include "keywords/keyword_extraction.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/case_name.h"
#include "support/closed_port.h"
#include "support/fixture_server.h"
#include "support/gbk.h"
#include "web/host_routing.h"

namespace tarvelo {
namespace {

using test::Gbk;

constexpr std::string_view kStartMarker = R"(<meta name="keywords" content=")";
// The end marker includes the CR, so a tag closed by LF alone does not match it.
constexpr std::string_view kEndMarker = "\" />\r";

// Drops any port from the Host header; with no colon, find gives npos and the whole value is kept.
std::string HostOf(const httplib::Request& request)
{
    const std::string host = request.get_header_value("Host");
    return host.substr(0, host.find(':'));
}

// Home pages of a few sites, each served under its own host name.
class KeywordExtractionTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server_ = std::make_unique<test::FixtureServer>();
        // The pattern matches every path, so the page depends on the host alone and any typed path
        // gets the same body; an unknown host gets an empty page.
        server_->Http().Get(".*", [](const httplib::Request& request, httplib::Response& response) {
            const std::string host = HostOf(request);
            std::string body;
            if (host == "gbk.example")
                body = "<html><head><title>" + Gbk("首页") + "</title>\r\n<meta name=\"keywords\" content=\""
                       + Gbk("手机,电脑") + "\" />\r\n</head></html>";
            else if (host == "utf8.example")
                body = "<html><head>\r\n<meta name=\"keywords\" content=\"手机,电脑\" />\r\n</head></html>";
            else if (host == "lf.example")
                body = "<meta name=\"keywords\" content=\"k1,k2\" />\n";
            else if (host == "upper.example")
                body = "<META NAME=\"KEYWORDS\" CONTENT=\"k1,k2\" />\r\n";
            else if (host == "swapped.example")
                body = "<meta content=\"k1,k2\" name=\"keywords\" />\r\n";
            else if (host == "comma.example")
                body = R"(<meta name="keywords" content=")" + Gbk("k1，k2") + "\" />\r\n";
            response.set_content(body, "text/html");
        });
        server_->Start();
        for (const char* host :
             {"gbk.example", "utf8.example", "lf.example", "upper.example", "swapped.example", "comma.example"})
            server_->Route(host);
        // Connections to down.example fail, which gives the case of an unreachable site.
        RouteHostForTesting("down.example", test::ClosedLocalPort());
    }
    static void TearDownTestSuite() { server_.reset(); }

    static std::unique_ptr<test::FixtureServer> server_;
};

std::unique_ptr<test::FixtureServer> KeywordExtractionTest::server_;

struct ExtractCase {
    const char* name;
    std::string line;
    bool useGbk;
    std::string startMarker;
    std::string endMarker;
    std::string expected;
};

class ExtractKeywordsForLineTest : public KeywordExtractionTest, public testing::WithParamInterface<ExtractCase> {};

TEST_P(ExtractKeywordsForLineTest, GivesTheSiteListLine)
{
    const ExtractCase& c = GetParam();
    EXPECT_EQ(ExtractKeywordsForLine(c.line, c.useGbk, c.startMarker, c.endMarker), c.expected);
}

// String copies of the markers, because ExtractCase holds std::string.
const std::string kStart(kStartMarker);
const std::string kEnd(kEndMarker);

// With useGbk the page bytes are copied as they are; without it they are read as UTF-8 and written
// as GBK, so GBK bytes become question marks. Markers match whatever the case of the letters but
// only in their own attribute order, and #引号 in a marker stands for a double quote. A failed
// fetch, or a line that already carries a scheme, gives the line with empty keywords.
INSTANTIATE_TEST_SUITE_P(
    Sites, ExtractKeywordsForLineTest,
    testing::Values(
        ExtractCase{"GbkPageAsGbk", "gbk.example", true, kStart, kEnd, "gbk.example|" + Gbk("手机,电脑") + "\r\n"},
        ExtractCase{"Utf8PageAsUtf8", "utf8.example", false, kStart, kEnd, "utf8.example|" + Gbk("手机,电脑") + "\r\n"},
        ExtractCase{"Utf8PageAsGbkKeepsItsBytes", "utf8.example", true, kStart, kEnd,
                    std::string("utf8.example|") + "手机,电脑" + "\r\n"},
        ExtractCase{"GbkPageAsUtf8LosesTheChinese", "gbk.example", false, kStart, kEnd, "gbk.example|???,????\r\n"},
        ExtractCase{"UnreachableSiteGivesEmptyKeywords", "down.example", true, kStart, kEnd, "down.example|\r\n"},
        ExtractCase{"TagEndedByLfAloneMissesTheDefaultEndMarker", "lf.example", true, kStart, kEnd, "lf.example|\r\n"},
        ExtractCase{"EndMarkerWithoutCrMatchesIt", "lf.example", true, kStart, "\" />", "lf.example|k1,k2\r\n"},
        ExtractCase{"CapitalTagMatches", "upper.example", true, kStart, kEnd, "upper.example|k1,k2\r\n"},
        ExtractCase{"ContentBeforeNameDoesNotMatch", "swapped.example", true, kStart, kEnd, "swapped.example|\r\n"},
        ExtractCase{"QuoteWordInMarkers", "gbk.example", true, Gbk("<meta name=#引号keywords#引号 content=#引号"),
                    Gbk("#引号 />\r"), "gbk.example|" + Gbk("手机,电脑") + "\r\n"},
        ExtractCase{"FullWidthCommaIsCopied", "comma.example", true, kStart, kEnd,
                    "comma.example|" + Gbk("k1，k2") + "\r\n"},
        ExtractCase{"SchemeTypedTwiceFindsNothing", "http://gbk.example", true, kStart, kEnd,
                    "http://gbk.example|\r\n"}),
    test::CaseName());

TEST_F(KeywordExtractionTest, FetchesTheLineExactlyAsTyped)
{
    // The server lives for the whole suite, so requests left by earlier tests are cleared first.
    server_->ClearRequests();
    // The path, the query and %20 go out as typed, and the Host header carries the bare name
    // without the path.
    ExtractKeywordsForLine("gbk.example/about?x=1", true, kStartMarker, kEndMarker);
    ExtractKeywordsForLine("utf8.example/a%20b", false, kStartMarker, kEndMarker);
    const std::vector<test::RecordedRequest> requests = server_->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/about?x=1");
    EXPECT_EQ(requests[0].Header("Host"), "gbk.example");
    EXPECT_EQ(requests[1].target, "/a%20b");
    EXPECT_EQ(requests[1].Header("Host"), "utf8.example");
}

struct SplitCase {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
};

class SplitKeywordInputTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitKeywordInputTest, CutsAtCrLf)
{
    EXPECT_EQ(SplitKeywordInput(GetParam().text), GetParam().lines);
}

// An empty text gives no lines, and a trailing CRLF ends the last line without adding an empty
// one. Empty lines inside the text and spaces are kept.
INSTANTIATE_TEST_SUITE_P(Inputs, SplitKeywordInputTest,
                         testing::Values(SplitCase{"Empty", "", {}},
                                         SplitCase{"FinalCrLfAddsNoLine", "a\r\nb\r\n", {"a", "b"}},
                                         SplitCase{"InnerEmptyLineCounts", "a\r\n\r\nb", {"a", "", "b"}},
                                         SplitCase{"SpacesKept", " a \r\n", {" a "}}),
                         test::CaseName());

}  // namespace
}  // namespace tarvelo
