/*
 * Checks the HTML report that ReportHtml builds and the file that WriteReportHtml writes. Each
 * document is parsed by the markup reader into a node tree and searched by element name. A
 * parameterized suite runs the same structural checks over four reports: a normal one, one with
 * hostile text, an empty one and one with a site never checked. Single tests check escaping, the
 * summary links and the classes on changed cells. Each write test gets a fresh temporary folder
 * that is removed afterwards, and compares the file's bytes with ReportHtml's output or, when the
 * write fails, with the old content it kept.
 */
#include "report/report_html.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "report_fixture.h"
#include "support/case_name.h"
#include "support/gbk.h"
#include "support/markup_reader.h"

namespace tarvelo {
namespace {

namespace fs = std::filesystem;

// Markup, a quote of each kind and an ampersand: each must come back as text.
constexpr const char* kHostileDomain = "<script>alert(\"x\")</script>&'a'.example";
constexpr const char* kHostileKeyword = "\"><img src=x onerror=alert(1)>&amp;'";

// Takes the two-site fixture and puts the hostile texts into the first site's domain and its first
// keyword, passed through test::Gbk as the model's texts are; the tests then look for the plain
// literals in the output.
ReportData HostileReport()
{
    ReportData report = test::TwoSitesReport();
    report.sites[0].domain = test::Gbk(kHostileDomain);
    report.sites[0].keywords[0].keyword = test::Gbk(kHostileKeyword);
    return report;
}

// Uses EXPECT rather than ASSERT so that it can still return a value: on a failed parse it records
// the reader's problem and returns an empty node, and the caller's own checks then fail instead of
// reading a missing tree.
test::MarkupNode Parsed(const std::string& html)
{
    test::MarkupRead read = test::ReadMarkup(html);
    EXPECT_TRUE(read.root) << read.problem;
    return read.root ? std::move(*read.root) : test::MarkupNode{};
}

// Collects the whole text of every element with the given name anywhere under root, in the order
// Find returns them.
std::vector<std::string> TextsOf(const test::MarkupNode& root, std::string_view element)
{
    std::vector<std::string> texts;
    for (const test::MarkupNode* node : root.Find(element))
        texts.push_back(node->AllText());
    return texts;
}

// Matches whole texts only: a text that merely contains the wanted string does not count.
bool Holds(const std::vector<std::string>& texts, const std::string& text)
{
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// The name is used for the test name and for printing; the function builds the report fresh for
// each run.
struct DocumentCase {
    const char* name;
    ReportData (*report)();
};

// Lets gtest print a case by its name instead of dumping its bytes.
void PrintTo(const DocumentCase& c, std::ostream* out)
{
    *out << c.name;
}

class ReportDocumentTest : public testing::TestWithParam<DocumentCase> {};

TEST_P(ReportDocumentTest, IsWellFormedAndFetchesNothing)
{
    const std::string html = ReportHtml(GetParam().report());
    // The doctype must be the very first bytes of the document, followed by a newline.
    ASSERT_TRUE(html.starts_with("<!DOCTYPE html>\n"));
    const test::MarkupNode root = Parsed(html);
    ASSERT_EQ(root.name, "html");
    ASSERT_NE(root.Attribute("lang"), nullptr);
    EXPECT_EQ(*root.Attribute("lang"), "zh-CN");

    bool utf8 = false;
    bool viewport = false;
    for (const test::MarkupNode* meta : root.Find("meta")) {
        utf8 = utf8 || (meta->Attribute("charset") != nullptr && *meta->Attribute("charset") == "utf-8");
        viewport = viewport || (meta->Attribute("name") != nullptr && *meta->Attribute("name") == "viewport");
    }
    EXPECT_TRUE(utf8);
    EXPECT_TRUE(viewport);

    // Exactly one style block is allowed, and nothing in it may load from elsewhere: url( and
    // @import are the CSS ways to fetch. The @page rule and max-width: 100% must both be present.
    const std::vector<const test::MarkupNode*> styles = root.Find("style");
    ASSERT_EQ(styles.size(), 1U);
    const std::string style = styles[0]->AllText();
    for (const char* fetching : {"url(", "@import"})
        EXPECT_EQ(style.find(fetching), std::string::npos) << fetching;
    EXPECT_NE(style.find("@page"), std::string::npos);
    EXPECT_NE(style.find("max-width: 100%"), std::string::npos);

    std::set<std::string> ids;
    std::vector<std::string> targets;
    // An empty name visits every element. Each one is checked against the element names that load
    // or run content, against on* handlers and src, for unique ids, and for in-page links.
    for (const test::MarkupNode* element : root.Find("")) {
        for (const char* refused : {"script", "link", "iframe", "object", "embed", "img", "base", "use"})
            EXPECT_NE(element->name, refused);
        for (const auto& [name, value] : element->attributes) {
            EXPECT_FALSE(name.starts_with("on")) << name;
            EXPECT_NE(name, "src");
            if (name == "id") {
                EXPECT_TRUE(ids.insert(value).second) << value;
            }
            // Any attribute with href in its name counts, so an SVG xlink:href is held to the same
            // rule.
            if (name.find("href") != std::string::npos) {
                EXPECT_TRUE(value.starts_with("#")) << value;
                targets.push_back(value.substr(1));
            }
        }
    }
    // Targets are checked after the walk because a link may come before the element it points to.
    for (const std::string& target : targets)
        EXPECT_TRUE(ids.contains(target)) << target;
}

ReportData EmptyReport()
{
    return {};
}

ReportData SiteNeverChecked()
{
    ReportData report;
    report.sites.push_back(test::EmptySite("new.example"));
    return report;
}

INSTANTIATE_TEST_SUITE_P(Reports, ReportDocumentTest,
                         testing::Values(DocumentCase{"TwoSites", test::TwoSitesReport},
                                         DocumentCase{"Hostile", HostileReport}, DocumentCase{"Empty", EmptyReport},
                                         DocumentCase{"SiteNeverChecked", SiteNeverChecked}),
                         test::CaseName());

TEST(ReportHtmlTest, ShowsADomainAndAKeywordOnlyAsText)
{
    const test::MarkupNode root = Parsed(ReportHtml(HostileReport()));
    EXPECT_TRUE(root.Find("script").empty());
    EXPECT_TRUE(root.Find("img").empty());
    // The section heading and the summary link both show the domain; the table cell shows the
    // keyword.
    EXPECT_TRUE(Holds(TextsOf(root, "h2"), kHostileDomain));
    EXPECT_TRUE(Holds(TextsOf(root, "a"), kHostileDomain));
    EXPECT_TRUE(Holds(TextsOf(root, "td"), kHostileKeyword));
    // The keyword chart's legend names it in the SVG too.
    EXPECT_TRUE(Holds(TextsOf(root, "text"), kHostileKeyword));
}

TEST(ReportHtmlTest, LinksEachSiteOfTheSummaryToItsSection)
{
    const ReportData report = test::TwoSitesReport();
    const test::MarkupNode root = Parsed(ReportHtml(report));
    const std::vector<const test::MarkupNode*> links = root.Find("a");
    const std::vector<const test::MarkupNode*> sections = root.Find("section");
    // There must be as many links as sites, so the document may hold no other a element.
    ASSERT_EQ(links.size(), report.sites.size());
    for (const test::MarkupNode* link : links) {
        ASSERT_NE(link->Attribute("href"), nullptr);
        const auto section = std::find_if(sections.begin(), sections.end(), [&](const test::MarkupNode* node) {
            // A link matches the section whose id, with # in front, equals its href. That section
            // must have exactly one h2, with the same text as the link.
            return node->Attribute("id") != nullptr && "#" + *node->Attribute("id") == *link->Attribute("href");
        });
        ASSERT_NE(section, sections.end()) << *link->Attribute("href");
        const std::vector<const test::MarkupNode*> headings = (*section)->Find("h2");
        ASSERT_EQ(headings.size(), 1U);
        EXPECT_EQ(headings[0]->AllText(), link->AllText());
    }
}

TEST(ReportHtmlTest, MarksMovesWithAShapeBesideTheColour)
{
    const test::MarkupNode root = Parsed(ReportHtml(test::TwoSitesReport()));
    std::set<std::string> seen;
    for (const test::MarkupNode* cell : root.Find("td")) {
        const std::string* kind = cell->Attribute("class");
        // Cells without a class are not moves and are skipped.
        if (kind == nullptr)
            continue;
        seen.insert(*kind);
        const std::string text = cell->AllText();
        if (*kind == "up") {
            EXPECT_TRUE(text.starts_with("▲ ")) << text;
        } else if (*kind == "down") {
            EXPECT_TRUE(text.starts_with("▼ ")) << text;
        } else if (*kind == "gap") {
            EXPECT_EQ(text, "—");
        }
    }
    // The fixture must yield all four classes and no other class on any cell; a changed cell has
    // no text check of its own.
    EXPECT_EQ(seen, (std::set<std::string>{"up", "down", "changed", "gap"}));
}

class WriteReportHtmlTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The random number in the folder name keeps separate runs from sharing a folder.
        // create_directories also makes any missing parent folders.
        directory_ = fs::temp_directory_path() / ("tarvelo-report-" + std::to_string(std::random_device{}()));
        fs::create_directories(directory_);
    }
    // remove_all deletes the folder together with whatever a test left in it.
    void TearDown() override { fs::remove_all(directory_); }

    static std::string Read(const fs::path& file)
    {
        // Reads the file as raw bytes so nothing is translated, and the test can compare it with
        // the exact string.
        std::ifstream in(file, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    fs::path directory_;
};

TEST_F(WriteReportHtmlTest, WritesTheWholeDocument)
{
    // A non-ASCII file name, given as a u8 literal, checks that the path reaches the file system
    // intact.
    const fs::path file = directory_ / fs::path(u8"报告.html");
    const ReportData report = test::TwoSitesReport();
    // nullopt means the write succeeded; the file's bytes must then equal the in-memory document
    // exactly.
    EXPECT_EQ(WriteReportHtml(report, file), std::nullopt);
    EXPECT_EQ(Read(file), ReportHtml(report));
}

TEST_F(WriteReportHtmlTest, KeepsAFileItMayNotWriteAndNamesIt)
{
    const fs::path file = directory_ / "kept.html";
    // Writes "old", then makes the file read-only for everyone. The write must fail, quote the
    // path in curly quotes, carry the read-only message, and leave "old" in place.
    std::ofstream(file, std::ios::binary) << "old";
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::optional<std::string> problem = WriteReportHtml(test::TwoSitesReport(), file);
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find("“" + file.string() + "”"), std::string::npos) << *problem;
    EXPECT_NE(problem->find("原有文件没有改动：文件是只读的。"), std::string::npos) << *problem;
    EXPECT_EQ(Read(file), "old");
}

TEST_F(WriteReportHtmlTest, SaysSoWhenTheFolderIsMissing)
{
    const fs::path file = directory_ / "missing" / "report.html";
    const std::optional<std::string> problem = WriteReportHtml(test::TwoSitesReport(), file);
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find("“" + file.string() + "”"), std::string::npos) << *problem;
    EXPECT_NE(problem->find("目录不存在。"), std::string::npos) << *problem;
    // The missing folder must not be created as a side effect of the write.
    EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace tarvelo
