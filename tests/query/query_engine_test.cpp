// What a pass fills: every cell of every row, end to end, through the fake services.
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
#include "support/bounded_wait.h"

namespace tarvelo {
namespace {

using namespace query_test;
using namespace std::chrono_literals;

// What one row of the end-to-end list is served and must end with (UTF-8).
struct EndToEndRow {
    // The site as it goes in the site cell; the fake services are keyed by its GBK form.
    std::string domain;
    std::string keywords;
    // Cells set before the pass, by column; down.example fills these to prove that old results are
    // cleared.
    std::map<int, std::string> filled;
    // Pages the fake services serve for the site's own look-ups; left empty, as for down.example,
    // those services answer with an error and no body.
    SiteAnswers answers;
    // Each tuple places one result entry on one page of one keyword's search; the keyword is
    // matched as written, leading spaces included.
    std::vector<std::tuple<std::string, int, std::string>> listings;  // keyword, page, entry
    // Indexed by column minus kColumnInclusion, so expected[2] is the snapshot cell and
    // expected[3] the weight cell, as the observer below relies on.
    std::vector<std::string> expected;                                // cells 2 to 8
    // Rows where any look-up cannot be answered override this with "部分失败".
    std::string status = "完成";
};

// Builds one search result whose shown-URL span holds the given text before a cache link, e.g.
// "<b>full.example</b>/ 2024-05-01 " ends as the snapshot cell " 2024-05-01 ".
std::string SnapshotEntry(const std::string& shownUrl)
{
    return "<div class=\"result c-container\"><h3 class=\"t\"><a href=\"http://www.baidu.com/link?url=a\">"
           "首页 - 示例网站</a></h3><div class=\"f13\"><span class=\"c-showurl\">"
           + shownUrl + "</span> - <a data-nolog href=\"http://cache.baiducontent.com/c?m=9\">百度快照</a></div></div>";
}

// Builds one keyword-search result whose span starts with spanText and then a date. Only a span
// that opens with two spaces and the exact domain counts as a listing in ExpectedKeywordPages.
std::string Listing(const std::string& spanText)
{
    return "<div class=\"result c-container\"><h3 class=\"t\"><a href=\"http://www.baidu.com/link?url=z\">"
           "关键词优化_排名服务</a></h3><div class=\"f13\"><span class=\"g\">"
           + spanText + "&nbsp;2024-05-01&nbsp;</span></div></div>";
}

// One row per case, loaded in this order, so a row's index here is its row in the store and in
// rows[row] below.
std::vector<EndToEndRow> EndToEndRows()
{
    // A search page with none of the markers the readers look for, so the cells it feeds stay
    // empty or show "无".
    const std::string noMarkers = SearchPage("");
    return {
        {"full.example",
         "seo,优化",
         {},
         {SearchPage("<div class=\"nums\">找到相关结果数约1,230个</div>"),
          SearchPage("<div class=\"nums\"><span class=\"nums_text\">百度为您找到相关结果约5,670个</span></div>"),
          SearchPage(SnapshotEntry("<b>full.example</b>/ 2024-05-01 ")),
          RankServicePage(RankBody(R"(<img src="http://static.aizhan.com/images/brs/4.gif" alt="4">)",
                                   "预计百度来路:\n<span class=\"red\">1,234</span>\n")),
          IpPage("<h1><font color=\"blue\">full.example >> 1.2.3.4</font></h1></td>")},
         {{"seo", 1, Listing("  full.example/")}, {"优化", 3, Listing("  full.example/")}},
         {"约1,230", "5,670", " 2024-05-01 ", "4", "1,234", " 1.2.3.4", "seo【1】页 优化【3】页 "}},
        {"plain.example",
         "plainkw1,plainkw2",
         {},
         {SearchPage("<div class=\"nums\">找到相关结果数12,000个</div>"),
          SearchPage("<span class=\"nums_text\">百度为您找到相关结果12个</span>"),
          SearchPage(SnapshotEntry("plain.example/ 2024-05-01 ")),
          RankServicePage(RankBody("<img src=\"http://static.aizhan.com/images/brs/10.gif\">",
                                   "预计百度来路:\r\n<span class=\"red\">8</span>\r\n")),
          IpPage("<h1><font color=\"blue\">plain.example>>5.6.7.8</font></h1></td>")},
         {{"plainkw2", 7, Listing("  plain.example/")}},
         {"12,000", "12", "无", "10", "", "5.6.7.8", "plainkw2【7】页 "}},
        {"bare.example",
         "barekw",
         {},
         {noMarkers, SearchPage("<span class=\"nums_text\">百度为您找到相关结果约99个</div>"), noMarkers,
          RankServicePage(RankBody("", "")), IpPage("<h1><font>没有查询到记录</font></h1></td>")},
         {},
         // A count page without its phrase is not a count page: nobody could check.
         {"", "", "无", "", "", "", "排名全部在10页以外"},
         "部分失败"},
        {"Upper.Example",
         "upperkw",
         {},
         {SearchPage("找到相关结果数3个"), SearchPage("百度为您找到相关结果3个</span>"),
          SearchPage(SnapshotEntry("<b>upper.example</b>/ 2024-01-01 ")),
          RankServicePage(RankBody("<img src=\"http://static.aizhan.com/images/brs/1.gif\">",
                                   "预计百度来路:\n<span class=\"red\">7</span>\n")),
          IpPage("<H1><FONT>Upper.Example>>9.9.9.9</FONT></H1></TD>")},
         {{"upperkw", 1, Listing("  upper.example/")}},
         {"3", "3", "无", "1", "7", "9.9.9.9", "排名全部在10页以外"}},
        {"odd.example",
         "oddkw",
         {},
         {SearchPage("找到相关结果数约0个"), SearchPage("百度为您找到相关结果0个</span>"),
          // No end marker anywhere after the address: no filler results either.
          SearchPage("<span class=\"c-showurl\"><b>odd.example</b>/ 2024-02-02 </span></div>", 0),
          RankServicePage(RankBody(R"(<img src="http://static.aizhan.com/images/brs/5.png"><img src="/s.gif">)",
                                   "预计百度来路:\n<span class=\"red\"> <b>99</b> </span>\n")),
          IpPage("<a href=\"/\">首页>></a><h1><font>odd.example>>4.4.4.4</font></h1></td>")},
         {{"oddkw", 1, Listing(" odd.example/")}, {"oddkw", 2, Listing("   odd.example/")}},
         {"约0", "0", "", "5.png\"><img src=\"/s", " <b>99</b> ", "</a><h1><font>odd.example>>4.4.4.4",
          "排名全部在10页以外"}},
        {"case.example",
         "casekw",
         {},
         {SearchPage("找到相关结果数5个"), SearchPage("百度为您找到相关结果约6个</SPAN>"),
          SearchPage(SnapshotEntry("<B>CASE.EXAMPLE</B>/early") + SnapshotEntry("<b>case.example</b>/late")),
          RankServicePage(RankBody("<IMG SRC=\"HTTP://STATIC.AIZHAN.COM/IMAGES/BRS/2.GIF\">",
                                   "预计百度来路:\n<SPAN CLASS=\"RED\">55</SPAN>\n")),
          IpPage("<h1><font>case.example>>8.8.4.4</font></h1></td>")},
         {{"casekw", 1, Listing("  case.example/")}},
         {"5", "6", "early", "2", "55", "8.8.4.4", "casekw【1】页 "}},
        {"gaps.example",
         "gapkw,,gapkw2,",
         {},
         {NoResultsPage("site:gaps.example"), NoResultsPage("domain:gaps.example"), noMarkers, RankServicePage(""),
          IpPage("")},
         {{"gapkw2", 2, Listing("  gaps.example/")}},
         {"", "", "无", "", "", "", "gapkw2【2】页 "}},
        {"space.example",
         "spacekw, 空格词",
         {},
         {NoResultsPage("site:space.example"), NoResultsPage("domain:space.example"), noMarkers, RankServicePage(""),
          IpPage("")},
         {{" 空格词", 2, Listing("  space.example/")}},
         {"", "", "无", "", "", "", " 空格词【2】页 "}},
        {"prefix.example",
         "prefixkw",
         {},
         {NoResultsPage("site:prefix.example"), NoResultsPage("domain:prefix.example"), noMarkers, RankServicePage(""),
          IpPage("")},
         {{"prefixkw", 1, Listing("  prefix.example.cn/news/")}},
         {"", "", "无", "", "", "", "prefixkw【1】页 "}},
        {"nokw.example",
         "",
         {},
         {NoResultsPage("site:nokw.example"), NoResultsPage("domain:nokw.example"), noMarkers, RankServicePage(""),
          IpPage("")},
         {},
         {"", "", "无", "", "", "", ""}},
        // Every service but the keyword search answers with an error and no body: old
        // results are cleared, nothing claims the site lacks them, and the row says so.
        {"down.example",
         "downkw",
         {{kColumnInclusion, "旧1"},
          {kColumnBacklinks, "旧2"},
          {kColumnSnapshot, "旧3"},
          {kColumnWeight, "旧4"},
          {kColumnTraffic, "旧5"},
          {kColumnSiteIp, "旧6"}},
         {},
         {},
         {"", "", "", "", "", "", "排名全部在10页以外"},
         "部分失败"},
        {"weight.example",
         "weightkw",
         {},
         {NoResultsPage("site:weight.example"), NoResultsPage("domain:weight.example"), noMarkers,
          RankServicePage(RankBody("<img src=\"https://static.aizhan.com/images/brs/9.gif\">"
                                   "<img src=\"http://static.aizhan.com/images/brs/2.gif\">",
                                   "")),
          IpPage("")},
         {{"weightkw", 10, Listing("  weight.example")}},
         {"", "", "无", "2", "", "", "weightkw【10】页 "}},
    };
}

// The keyword pages a row must ask for, in order: each keyword up to the page that lists it.
std::vector<std::pair<std::string, int>> ExpectedKeywordPages(const EndToEndRow& row)
{
    // Built in the engine's order: all pages of the first keyword, then all pages of the next.
    std::vector<std::pair<std::string, int>> pages;
    // Keywords are not trimmed. The " 空格词" of space.example keeps its space, both here and in its
    // listing key.
    for (const std::string& keyword : SplitText(row.keywords, ",")) {
        // A keyword never listed for the site is searched through all ten pages.
        int last = 10;
        for (const auto& [listedKeyword, page, entry] : row.listings) {
            // The match is case-sensitive and needs exactly two spaces after the quote. So
            // Upper.Example never matches "  upper.example/", and odd.example's one- and
            // three-space entries never count; both rows expect "排名全部在10页以外". "
            // prefix.example.cn/news/" still contains "  prefix.example" and so counts.
            if (listedKeyword == keyword && entry.find("\">  " + row.domain) != std::string::npos)
                last = std::min(last, page);
        }
        // For example, 优化 listed on page 3 gives pages 1, 2 and 3, which the wire form below sends
        // as pn=0, 10 and 20.
        for (int page = 1; page <= last; ++page)
            pages.emplace_back(keyword, page);
    }
    return pages;
}

TEST_F(QueryEngineTest, QueryAllFillsEveryCellOfEveryRow)
{
    const std::vector<EndToEndRow> rows = EndToEndRows();
    std::vector<SiteRow> loaded;
    for (const EndToEndRow& row : rows) {
        // Preset cells go in with the row, so a look-up must overwrite or clear them.
        loaded.push_back(MakeRow(row.domain, row.keywords, row.filled));
        // Requests carry the GBK form of the domain, so the fake answers are keyed by it.
        services_.SetSite(Gbk(row.domain), row.answers);
        for (const auto& [keyword, page, entry] : row.listings)
            services_.ListOn(Gbk(keyword), page, entry);
    }
    store_.InsertRows(0, loaded);
    RememberRows();

    // What a row shows while its requests are in flight proves the order of the writes.
    std::mutex faultsMutex;
    std::vector<std::string> faults;
    // The observer sees each request as it arrives, so store reads here show what the row holds
    // mid-pass. Several rows run at once, so faults is guarded by a mutex.
    services_.SetObserver([&](const ServiceRequest& request) {
        // Requests that cannot be tied to a row are ignored.
        const int row = RowOf(request);
        if (row < 0)
            return;
        std::string fault;
        // Any request of a row means its status was set to "正在查找" before its first look-up
        // started.
        if (Cell(store_, row, kColumnStatus) != "正在查找")
            fault = "status is not 正在查找";
        // The ranking cell must show "正在查找" before any keyword page is fetched.
        if (request.kind == Kind::kKeyword && Cell(store_, row, kColumnKeywordRanking) != "正在查找")
            fault = "ranking cell is not 正在查找 while searching";
        // The rank request proves that the snapshot result was written before the next look-up
        // began.
        if (request.kind == Kind::kRank && Cell(store_, row, kColumnSnapshot) != rows[row].expected[2])
            fault = "snapshot not written before the rank page";
        // The same check one look-up later: weight must be stored before the IP request.
        if (request.kind == Kind::kIp && Cell(store_, row, kColumnWeight) != rows[row].expected[3])
            fault = "weight not written before the IP page";
        if (!fault.empty()) {
            std::lock_guard lock(faultsMutex);
            faults.push_back(rows[row].domain + ": " + fault);
        }
    });
    // The services start only after the observer is set, so no request escapes the checks.
    services_.Start();

    // Four workers share twelve rows.
    engine_->QueryAll(4);
    ASSERT_TRUE(engine_->WaitUntilIdle(kIdleTimeout));

    for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
        SCOPED_TRACE(rows[row].domain);
        EXPECT_EQ(Cell(store_, row, kColumnSite), rows[row].domain);
        EXPECT_EQ(Cell(store_, row, kColumnStatus), rows[row].status);
        // Inclusion through keyword ranking are contiguous columns, so expected is read at column
        // - kColumnInclusion.
        for (int column = kColumnInclusion; column <= kColumnKeywordRanking; ++column)
            EXPECT_EQ(Cell(store_, row, column), rows[row].expected[column - kColumnInclusion]) << "column " << column;

        // Exactly five non-keyword requests per row in this order, each sending the GBK domain as
        // subject.
        std::vector<std::tuple<Kind, std::string, std::string>> expectedRequests{
            {Kind::kSite, "www.baidu.com", Gbk(rows[row].domain)},
            {Kind::kDomain, "www.baidu.com", Gbk(rows[row].domain)},
            {Kind::kSnapshot, "www.baidu.com", Gbk(rows[row].domain)},
            {Kind::kRank, "baidurank.aizhan.com", Gbk(rows[row].domain)},
            {Kind::kIp, "www.ip138.com", Gbk(rows[row].domain)},
        };
        std::vector<std::tuple<Kind, std::string, std::string>> actualRequests;
        std::vector<std::pair<std::string, int>> actualPages;
        for (const ServiceRequest& request : RequestsOfRow(row)) {
            if (request.kind == Kind::kKeyword) {
                EXPECT_EQ(request.host, "www.baidu.com");
                // The subject is turned back into UTF-8 so it compares with ExpectedKeywordPages.
                actualPages.emplace_back(GbkToUtf8(request.subject), request.page);
            } else {
                // Once a keyword page is seen, no other look-up may follow: the ranking always
                // runs last.
                EXPECT_TRUE(actualPages.empty()) << "a look-up after the ranking";
                actualRequests.emplace_back(request.kind, request.host, request.subject);
            }
        }
        EXPECT_EQ(actualRequests, expectedRequests);
        EXPECT_EQ(actualPages, ExpectedKeywordPages(rows[row]));
    }
    // Compared with an empty vector so a failure prints every recorded fault.
    EXPECT_EQ(faults, std::vector<std::string>());
    EXPECT_EQ(engine_->RunningWorkers(), 0);

    // The exact wire form of one row's requests.
    std::vector<std::string> fullRow;
    for (const test::RecordedRequest& request : services_.Requests()) {
        // Describe maps a raw recorded request to its kind and subject, so RowOf can pick out row
        // 0, full.example.
        const ServiceRequest described = FakeServices::Describe(request);
        if (RowOf(described) == 0)
            fullRow.push_back(request.method + " " + request.Header("Host") + request.target);
    }
    // The rank look-up is the only POST. Each keyword page is one GET with pn = 10 × (page − 1)
    // and rsv_page = page − 1; the first keyword is listed on page 1 and sends one page, the
    // second sends three.
    EXPECT_EQ(fullRow, (std::vector<std::string>{
                           "GET www.baidu.com/s?wd=site:full.example",
                           "GET www.baidu.com/s?wd=domain:full.example",
                           "GET www.baidu.com/s?wd=full.example",
                           "POST baidurank.aizhan.com/baidu/full.example",
                           "GET www.ip138.com/ips138.asp?ip=full.example",
                           "GET www.baidu.com/s?wd=%73%65%6F&pn=0&rsv_page=0",
                           "GET www.baidu.com/s?wd=%D3%C5%BB%AF&pn=0&rsv_page=0",
                           "GET www.baidu.com/s?wd=%D3%C5%BB%AF&pn=10&rsv_page=1",
                           "GET www.baidu.com/s?wd=%D3%C5%BB%AF&pn=20&rsv_page=2",
                       }));
}

TEST_F(QueryEngineTest, UnreachableServicesLeaveEmptyResults)
{
    int closedPort;
    {
        // Started and stopped, so its socket is closed and connections are refused.
        test::FixtureServer gone;
        // Started and then stopped, its port is closed, so every connection to it is refused
        // rather than left hanging.
        gone.Start();
        gone.Stop();
        closedPort = gone.Port();
    }
    // All three service hosts point at the refused port, so every look-up fails to connect.
    for (std::string_view host : {kSearchHost, kRankHost, kIpLookupHost})
        RouteHostForTesting(std::string(host), closedPort);
    // Row a starts with old inclusion and IP values that must be cleared; row b has no keywords.
    store_.InsertRows(0, {MakeRow("a.example", "seo,优化", {{kColumnInclusion, "1"}, {kColumnSiteIp, "1.1.1.1"}}),
                          MakeRow("b.example", "")});

    engine_->QueryAll(2);
    ASSERT_TRUE(engine_->WaitUntilIdle(kIdleTimeout));
    // Routes are cleared once the pass is idle, so no worker still uses them and later tests reach
    // the fake services as usual.
    ClearHostRoutesForTesting();

    // Nothing was checked, so nothing is claimed: no "无", no "not in ten pages", and
    // each keyword's search ended at its first page.
    const std::vector<std::string> rankingCells{"seo【失败】 优化【失败】 ", ""};
    for (int row = 0; row < 2; ++row) {
        // Indexed directly by column number; the loop starts at kColumnStatus.
        const std::vector<std::string> expected{"", "部分失败", "", "", "", "", "", "", rankingCells[row]};
        for (int column = kColumnStatus; column < kColumnCount; ++column)
            EXPECT_EQ(Cell(store_, row, column), expected[column]) << "row " << row << " column " << column;
        // Every site look-up column records a failed outcome whose detail names the connection
        // failure.
        for (int column = kColumnInclusion; column <= kColumnSiteIp; ++column) {
            const CellOutcome outcome = store_.ReadOutcome(row, column);
            EXPECT_EQ(outcome.outcome, Outcome::kFailed) << "row " << row << " column " << column;
            EXPECT_NE(outcome.detail.find("失败：无法连接到"), std::string::npos) << outcome.detail;
        }
        EXPECT_EQ(store_.ReadOutcome(row, kColumnStatus).outcome, Outcome::kFailed);
    }
    // Only row 0 is checked here, since row 1 has no keyword to fail.
    EXPECT_EQ(store_.ReadOutcome(0, kColumnKeywordRanking).outcome, Outcome::kFailed);
}

TEST_F(QueryEngineTest, RankCookiesCarryFromRowToRow)
{
    // Each successive rank reply sets these cookies: sid, then visit, then a deleting sid, then
    // nothing.
    services_.SetRankReplyCookies({{"sid=1; path=/"}, {"visit=2; path=/; HttpOnly"}, {"sid=deleted; path=/"}, {}});
    services_.Start();
    LoadSimpleRows(4);
    RememberRows();
    // With every other look-up off, only the rank POSTs are sent, which the loop asserts.
    engine_->Switches()[Lookup::kInclusionBacklinks] = false;
    engine_->Switches()[Lookup::kSnapshotDate] = false;
    engine_->Switches()[Lookup::kSiteIp] = false;
    engine_->Switches()[Lookup::kKeywordRanking] = false;

    // One worker runs the rows one after another, so each reply's cookies reach the next row's
    // request.
    engine_->QueryAll(1);
    ASSERT_TRUE(engine_->WaitUntilIdle(kIdleTimeout));

    std::vector<std::string> sentCookies;
    std::vector<int> rows;
    for (const test::RecordedRequest& request : services_.Requests()) {
        ASSERT_EQ(request.method, "POST");
        sentCookies.push_back(request.HasHeader("Cookie") ? request.Header("Cookie") : "(none)");
        rows.push_back(RowOf(FakeServices::Describe(request)));
    }
    EXPECT_EQ(rows, (std::vector<int>{0, 1, 2, 3}));
    // Row 0 sends none and receives sid=1, and row 1 sends it. Row 1 receives visit=2, so row 2
    // sends both. Row 2's reply deletes sid, so row 3 sends only visit=2. The last reply sets
    // nothing, so visit=2 is what remains.
    EXPECT_EQ(sentCookies, (std::vector<std::string>{"(none)", "sid=1", "visit=2; sid=1", "visit=2"}));
    EXPECT_EQ(engine_->RankCookies().Snapshot(), "visit=2");
}

}  // namespace
}  // namespace tarvelo
