// What the engine does with rows: hand-out, limits, retries, the cells each pass fills.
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
    std::string domain;
    std::string keywords;
    std::map<int, std::string> filled;
    SiteAnswers answers;
    std::vector<std::tuple<std::string, int, std::string>> listings;  // keyword, page, entry
    std::vector<std::string> expected;                                // cells 2 to 8
    std::string status = "完成";
};

std::string SnapshotEntry(const std::string& shownUrl)
{
    return "<div class=\"result c-container\"><h3 class=\"t\"><a href=\"http://www.baidu.com/link?url=a\">"
           "首页 - 示例网站</a></h3><div class=\"f13\"><span class=\"c-showurl\">"
        + shownUrl + "</span> - <a data-nolog href=\"http://cache.baiducontent.com/c?m=9\">百度快照</a></div></div>";
}


std::string Listing(const std::string& spanText)
{
    return "<div class=\"result c-container\"><h3 class=\"t\"><a href=\"http://www.baidu.com/link?url=z\">"
           "关键词优化_排名服务</a></h3><div class=\"f13\"><span class=\"g\">"
        + spanText + "&nbsp;2024-05-01&nbsp;</span></div></div>";
}

std::vector<EndToEndRow> EndToEndRows()
{
    const std::string noMarkers = SearchPage("");
    return {
        {"full.example", "seo,优化", {},
         {SearchPage("<div class=\"nums\">找到相关结果数约1,230个</div>"),
          SearchPage("<div class=\"nums\"><span class=\"nums_text\">百度为您找到相关结果约5,670个</span></div>"),
          SearchPage(SnapshotEntry("<b>full.example</b>/ 2024-05-01 ")),
          RankServicePage(RankBody("<img src=\"http://static.aizhan.com/images/brs/4.gif\" alt=\"4\">",
                                   "预计百度来路:\n<span class=\"red\">1,234</span>\n")),
          IpPage("<h1><font color=\"blue\">full.example >> 1.2.3.4</font></h1></td>")},
         {{"seo", 1, Listing("  full.example/")}, {"优化", 3, Listing("  full.example/")}},
         {"约1,230", "5,670", " 2024-05-01 ", "4", "1,234", " 1.2.3.4", "seo【1】页 优化【3】页 "}},
        {"plain.example", "plainkw1,plainkw2", {},
         {SearchPage("<div class=\"nums\">找到相关结果数12,000个</div>"),
          SearchPage("<span class=\"nums_text\">百度为您找到相关结果12个</span>"),
          SearchPage(SnapshotEntry("plain.example/ 2024-05-01 ")),
          RankServicePage(RankBody("<img src=\"http://static.aizhan.com/images/brs/10.gif\">",
                                   "预计百度来路:\r\n<span class=\"red\">8</span>\r\n")),
          IpPage("<h1><font color=\"blue\">plain.example>>5.6.7.8</font></h1></td>")},
         {{"plainkw2", 7, Listing("  plain.example/")}},
         {"12,000", "12", "无", "10", "", "5.6.7.8", "plainkw2【7】页 "}},
        {"bare.example", "barekw", {},
         {noMarkers, SearchPage("<span class=\"nums_text\">百度为您找到相关结果约99个</div>"), noMarkers,
          RankServicePage(RankBody("", "")), IpPage("<h1><font>没有查询到记录</font></h1></td>")},
         {},
         {"", "", "无", "", "", "", "排名全部在10页以外"}},
        {"Upper.Example", "upperkw", {},
         {SearchPage("找到相关结果数3个"), SearchPage("百度为您找到相关结果3个</span>"),
          SearchPage(SnapshotEntry("<b>upper.example</b>/ 2024-01-01 ")),
          RankServicePage(RankBody("<img src=\"http://static.aizhan.com/images/brs/1.gif\">",
                                   "预计百度来路:\n<span class=\"red\">7</span>\n")),
          IpPage("<H1><FONT>Upper.Example>>9.9.9.9</FONT></H1></TD>")},
         {{"upperkw", 1, Listing("  upper.example/")}},
         {"3", "3", "无", "1", "7", "9.9.9.9", "排名全部在10页以外"}},
        {"odd.example", "oddkw", {},
         {SearchPage("找到相关结果数约0个"), SearchPage("百度为您找到相关结果0个</span>"),
          // No end marker anywhere after the address: no filler results either.
          SearchPage("<span class=\"c-showurl\"><b>odd.example</b>/ 2024-02-02 </span></div>", 0),
          RankServicePage(RankBody("<img src=\"http://static.aizhan.com/images/brs/5.png\"><img src=\"/s.gif\">",
                                   "预计百度来路:\n<span class=\"red\"> <b>99</b> </span>\n")),
          IpPage("<a href=\"/\">首页>></a><h1><font>odd.example>>4.4.4.4</font></h1></td>")},
         {{"oddkw", 1, Listing(" odd.example/")}, {"oddkw", 2, Listing("   odd.example/")}},
         {"约0", "0", "", "5.png\"><img src=\"/s", " <b>99</b> ",
          "</a><h1><font>odd.example>>4.4.4.4", "排名全部在10页以外"}},
        {"case.example", "casekw", {},
         {SearchPage("找到相关结果数5个"), SearchPage("百度为您找到相关结果约6个</SPAN>"),
          SearchPage(SnapshotEntry("<B>CASE.EXAMPLE</B>/early") + SnapshotEntry("<b>case.example</b>/late")),
          RankServicePage(RankBody("<IMG SRC=\"HTTP://STATIC.AIZHAN.COM/IMAGES/BRS/2.GIF\">",
                                   "预计百度来路:\n<SPAN CLASS=\"RED\">55</SPAN>\n")),
          IpPage("<h1><font>case.example>>8.8.4.4</font></h1></td>")},
         {{"casekw", 1, Listing("  case.example/")}},
         {"5", "6", "early", "2", "55", "8.8.4.4", "casekw【1】页 "}},
        {"gaps.example", "gapkw,,gapkw2,", {}, {noMarkers, noMarkers, noMarkers, RankServicePage(""), IpPage("")},
         {{"gapkw2", 2, Listing("  gaps.example/")}},
         {"", "", "无", "", "", "", "gapkw2【2】页 "}},
        {"space.example", "spacekw, 空格词", {}, {noMarkers, noMarkers, noMarkers, RankServicePage(""), IpPage("")},
         {{" 空格词", 2, Listing("  space.example/")}},
         {"", "", "无", "", "", "", " 空格词【2】页 "}},
        {"prefix.example", "prefixkw", {}, {noMarkers, noMarkers, noMarkers, RankServicePage(""), IpPage("")},
         {{"prefixkw", 1, Listing("  prefix.example.cn/news/")}},
         {"", "", "无", "", "", "", "prefixkw【1】页 "}},
        {"nokw.example", "", {}, {noMarkers, noMarkers, noMarkers, RankServicePage(""), IpPage("")}, {},
         {"", "", "无", "", "", "", ""}},
        // Every service but the keyword search answers with an error and no body: old
        // results are cleared, nothing claims the site lacks them, and the row says so.
        {"down.example", "downkw",
         {{kColumnInclusion, "旧1"}, {kColumnBacklinks, "旧2"}, {kColumnSnapshot, "旧3"},
          {kColumnWeight, "旧4"}, {kColumnTraffic, "旧5"}, {kColumnSiteIp, "旧6"}},
         {}, {},
         {"", "", "", "", "", "", "排名全部在10页以外"},
         "部分失败"},
        {"weight.example", "weightkw", {},
         {noMarkers, noMarkers, noMarkers,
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
    std::vector<std::pair<std::string, int>> pages;
    for (const std::string& keyword : SplitText(row.keywords, ",")) {
        int last = 10;
        for (const auto& [listedKeyword, page, entry] : row.listings) {
            if (listedKeyword == keyword && entry.find("\">  " + row.domain) != std::string::npos)
                last = std::min(last, page);
        }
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
        loaded.push_back(MakeRow(row.domain, row.keywords, row.filled));
        services_.SetSite(Gbk(row.domain), row.answers);
        for (const auto& [keyword, page, entry] : row.listings)
            services_.ListOn(Gbk(keyword), page, entry);
    }
    store_.InsertRows(0, loaded);
    RememberRows();

    // What a row shows while its requests are in flight proves the order of the writes.
    std::mutex faultsMutex;
    std::vector<std::string> faults;
    services_.SetObserver([&](const ServiceRequest& request) {
        const int row = RowOf(request);
        if (row < 0)
            return;
        std::string fault;
        if (Cell(store_, row, kColumnStatus) != "正在查找")
            fault = "status is not 正在查找";
        if (request.kind == Kind::kKeyword && Cell(store_, row, kColumnKeywordRanking) != "正在查找")
            fault = "ranking cell is not 正在查找 while searching";
        if (request.kind == Kind::kRank && Cell(store_, row, kColumnSnapshot) != rows[row].expected[2])
            fault = "snapshot not written before the rank page";
        if (request.kind == Kind::kIp && Cell(store_, row, kColumnWeight) != rows[row].expected[3])
            fault = "weight not written before the IP page";
        if (!fault.empty()) {
            std::lock_guard lock(faultsMutex);
            faults.push_back(rows[row].domain + ": " + fault);
        }
    });
    services_.Start();

    engine_->QueryAll(4);
    ASSERT_TRUE(engine_->WaitUntilIdle(kIdleTimeout));

    for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
        SCOPED_TRACE(rows[row].domain);
        EXPECT_EQ(Cell(store_, row, kColumnSite), rows[row].domain);
        EXPECT_EQ(Cell(store_, row, kColumnStatus), rows[row].status);
        for (int column = kColumnInclusion; column <= kColumnKeywordRanking; ++column)
            EXPECT_EQ(Cell(store_, row, column), rows[row].expected[column - kColumnInclusion]) << "column " << column;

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
                actualPages.emplace_back(GbkToUtf8(request.subject), request.page);
            } else {
                EXPECT_TRUE(actualPages.empty()) << "a look-up after the ranking";
                actualRequests.emplace_back(request.kind, request.host, request.subject);
            }
        }
        EXPECT_EQ(actualRequests, expectedRequests);
        EXPECT_EQ(actualPages, ExpectedKeywordPages(rows[row]));
    }
    EXPECT_EQ(faults, std::vector<std::string>());
    EXPECT_EQ(engine_->RunningWorkers(), 0);

    // The exact wire form of one row's requests.
    std::vector<std::string> fullRow;
    for (const test::RecordedRequest& request : services_.Requests()) {
        const ServiceRequest described = FakeServices::Describe(request);
        if (RowOf(described) == 0)
            fullRow.push_back(request.method + " " + request.Header("Host") + request.target);
    }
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
        gone.Start();
        gone.Stop();
        closedPort = gone.Port();
    }
    for (std::string_view host : {SearchHost, RankHost, IpLookupHost})
        RouteHostForTesting(std::string(host), closedPort);
    store_.InsertRows(0, {MakeRow("a.example", "seo,优化", {{kColumnInclusion, "1"}, {kColumnSiteIp, "1.1.1.1"}}),
                          MakeRow("b.example", "")});

    engine_->QueryAll(2);
    ASSERT_TRUE(engine_->WaitUntilIdle(kIdleTimeout));
    ClearHostRoutesForTesting();

    // Nothing was checked, so nothing is claimed: no "无", no "not in ten pages", and
    // each keyword's search ended at its first page.
    const std::vector<std::string> rankingCells{"seo【失败】 优化【失败】 ", ""};
    for (int row = 0; row < 2; ++row) {
        const std::vector<std::string> expected{"", "部分失败", "", "", "", "", "", "", rankingCells[row]};
        for (int column = kColumnStatus; column < kColumnCount; ++column)
            EXPECT_EQ(Cell(store_, row, column), expected[column]) << "row " << row << " column " << column;
        for (int column = kColumnInclusion; column <= kColumnSiteIp; ++column) {
            const CellOutcome outcome = store_.ReadOutcome(row, column);
            EXPECT_EQ(outcome.outcome, Outcome::kFailed) << "row " << row << " column " << column;
            EXPECT_NE(outcome.detail.find("失败：无法连接到"), std::string::npos) << outcome.detail;
        }
        EXPECT_EQ(store_.ReadOutcome(row, kColumnStatus).outcome, Outcome::kFailed);
    }
    EXPECT_EQ(store_.ReadOutcome(0, kColumnKeywordRanking).outcome, Outcome::kFailed);
}

TEST_F(QueryEngineTest, RankCookiesCarryFromRowToRow)
{
    services_.SetRankReplyCookies({{"sid=1; path=/"}, {"visit=2; path=/; HttpOnly"}, {"sid=deleted; path=/"}, {}});
    services_.Start();
    LoadSimpleRows(4);
    RememberRows();
    engine_->Switches()[Lookup::kInclusionBacklinks] = false;
    engine_->Switches()[Lookup::kSnapshotDate] = false;
    engine_->Switches()[Lookup::kSiteIp] = false;
    engine_->Switches()[Lookup::kKeywordRanking] = false;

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
    EXPECT_EQ(sentCookies, (std::vector<std::string>{"(none)", "sid=1", "visit=2; sid=1", "visit=2"}));
    EXPECT_EQ(engine_->RankCookies().Snapshot(), "visit=2");
}

TEST_F(QueryEngineTest, LimitTwoNeverHasMoreThanTwoRowsInFlight)
{
    services_.SetDelay(10ms);
    services_.Start();
    LoadSimpleRows(12);
    RememberRows();

    engine_->QueryAll(2);
    ASSERT_TRUE(engine_->WaitUntilIdle(kIdleTimeout));

    EXPECT_LE(services_.PeakInFlight(), 2);
    EXPECT_EQ(services_.PeakInFlight(), 2) << "the two slots were never used together";
    for (int row = 0; row < 12; ++row) {
        EXPECT_EQ(Cell(store_, row, kColumnStatus), "完成");
        EXPECT_EQ(Cell(store_, row, kColumnKeywordRanking), "kw" + std::to_string(row) + "【1】页 ");
        EXPECT_EQ(RequestsOfRow(row).size(), 6u) << "row " << row;
    }
}

TEST_F(QueryEngineTest, LimitOneLooksRowsUpOneAfterAnotherFromTheTop)
{
    std::mutex faultsMutex;
    std::vector<std::string> faults;
    services_.SetObserver([&](const ServiceRequest& request) {
        if (request.kind != Kind::kSite)
            return;
        const int row = RowOf(request);
        for (int other = 0; other < store_.RowCount(); ++other) {
            const std::string expected = other < row ? "完成" : other == row ? "正在查找" : "";
            if (Cell(store_, other, kColumnStatus) != expected) {
                std::lock_guard lock(faultsMutex);
                faults.push_back("row " + std::to_string(other) + " while row " + std::to_string(row) + " starts");
            }
        }
    });
    services_.Start();
    LoadSimpleRows(6);
    RememberRows();

    engine_->QueryAll(1);
    ASSERT_TRUE(engine_->WaitUntilIdle(kIdleTimeout));

    std::vector<int> order;
    for (const ServiceRequest& request : services_.Described()) {
        const int row = RowOf(request);
        if (order.empty() || order.back() != row)
            order.push_back(row);
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(faults, std::vector<std::string>());
}

TEST_F(QueryEngineTest, LimitFiveHandsOutTheTopFiveRowsAtOnce)
{
    services_.Start();
    services_.Hold();
    LoadSimpleRows(12);

    engine_->StartQueryAll(5);
    ASSERT_TRUE(services_.WaitUntilWaiting(5, kIdleTimeout));
    EXPECT_EQ(engine_->RunningWorkers(), 5);
    for (int row = 0; row < 12; ++row)
        EXPECT_EQ(Cell(store_, row, kColumnStatus), row < 5 ? "正在查找" : "") << "row " << row;

    services_.Open();
    ASSERT_TRUE(engine_->WaitUntilIdle(kIdleTimeout));
    EXPECT_LE(services_.PeakInFlight(), 5);
    for (int row = 0; row < 12; ++row)
        EXPECT_EQ(Cell(store_, row, kColumnStatus), "完成") << "row " << row;
}

TEST_F(QueryEngineTest, TwoPassesAtOnceShareTheLimit)
{
    services_.SetDelay(5ms);
    services_.Start();
    services_.Hold();
    LoadSimpleRows(8);
    RememberRows();

    engine_->StartQueryAll(2);
    ASSERT_TRUE(services_.WaitUntilWaiting(2, kIdleTimeout));
    // The first pass's two workers count against the second pass's three.
    engine_->StartQueryAll(3);
    ASSERT_TRUE(services_.WaitUntilWaiting(3, kIdleTimeout));
    EXPECT_EQ(engine_->RunningWorkers(), 3);
    services_.Open();
    ASSERT_TRUE(engine_->WaitUntilIdle(kIdleTimeout));

    EXPECT_LE(services_.PeakInFlight(), 3);
    std::map<int, int> siteRequests;
    for (const ServiceRequest& request : services_.Described()) {
        if (request.kind == Kind::kSite)
            ++siteRequests[RowOf(request)];
    }
    for (int row = 0; row < 8; ++row) {
        EXPECT_EQ(Cell(store_, row, kColumnStatus), "完成");
        EXPECT_EQ(siteRequests[row], 2) << "row " << row << " not looked up by both passes";
    }
}

TEST_F(QueryEngineTest, ClearingTheListDuringAPassDropsEveryLaterResult)
{
    services_.Start();
    services_.Hold();
    LoadSimpleRows(6);

    engine_->StartQueryAll(2);
    ASSERT_TRUE(services_.WaitUntilWaiting(2, kIdleTimeout));
    // The editor's save: clear, then load a list of other sites.
    store_.ClearRows();
    std::vector<SiteRow> reloaded;
    for (int i = 0; i < 6; ++i)
        reloaded.push_back(MakeRow("new" + std::to_string(i) + ".example", "newkw"));
    store_.InsertRows(0, reloaded);
    services_.Open();
    ASSERT_TRUE(engine_->WaitUntilIdle(kIdleTimeout));

    for (int row = 0; row < 6; ++row) {
        for (int column = kColumnStatus; column <= kColumnSiteIp; ++column)
            EXPECT_EQ(Cell(store_, row, column), "") << "row " << row << " column " << column;
        EXPECT_EQ(Cell(store_, row, kColumnKeywordRanking), "newkw");
    }
    // Only the two rows in flight were ever asked for, and they stopped within their
    // first look-up.
    std::set<std::string> asked;
    for (const ServiceRequest& request : services_.Described()) {
        asked.insert(request.subject);
        EXPECT_TRUE(request.kind == Kind::kSite || request.kind == Kind::kDomain);
    }
    EXPECT_EQ(asked, (std::set<std::string>{RowDomain(0), RowDomain(1)}));
    EXPECT_EQ(engine_->RunningWorkers(), 0);
}

TEST_F(QueryEngineTest, AnEngineClosedAsAPassStartsLeavesNoRowSearching)
{
    // Workers with nothing ticked end at once, so slots are free whenever the pass looks:
    // only the engine's shutdown can stop it.
    std::vector<SiteRow> rows(3000);
    store_.InsertRows(0, std::move(rows));
    UntickEveryLookup();

    engine_->StartQueryAll(5);
    engine_.reset();

    for (int row = 0; row < store_.RowCount(); ++row)
        ASSERT_NE(Cell(store_, row, kColumnStatus), "正在查找") << "row " << row << " left searching";
}

TEST_F(QueryEngineTest, RowsAbandonedAtShutdownShowTheirEarlierStatus)
{
    services_.Start();
    services_.Hold();
    LoadSimpleRows(6, {{1, {{kColumnStatus, "完成"}}}});

    engine_->StartQueryAll(3);
    ASSERT_TRUE(services_.WaitUntilWaiting(3, kIdleTimeout));
    // The engine waits for its held workers, so it is closed from another thread; the
    // gate may open before or after it begins to shut down, and either way no row may
    // be left searching.
    std::thread closer([this] { engine_.reset(); });
    services_.Open();
    test::FinishesWithin(std::chrono::seconds(30), [&] { closer.join(); }, "closing the engine");

    for (int row = 0; row < 6; ++row)
        EXPECT_NE(Cell(store_, row, kColumnStatus), "正在查找") << "row " << row;
    EXPECT_EQ(Cell(store_, 1, kColumnStatus), "完成");
}

TEST_F(QueryEngineTest, SingleRowRerunLeavesRunningWorkersAsItWas)
{
    std::mutex seenMutex;
    std::set<int> runningSeen;
    std::set<std::string> statusSeen;
    services_.SetObserver([&](const ServiceRequest&) {
        std::lock_guard lock(seenMutex);
        runningSeen.insert(engine_->RunningWorkers());
        statusSeen.insert(Cell(store_, 1, kColumnStatus));
    });
    services_.Start();
    LoadSimpleRows(3);
    RememberRows();

    engine_->RunRow(1);

    EXPECT_EQ(engine_->RunningWorkers(), 0);
    EXPECT_EQ(runningSeen, std::set<int>{1});
    EXPECT_EQ(statusSeen, std::set<std::string>{""}) << "the re-run writes no 正在查找";
    EXPECT_EQ(Cell(store_, 1, kColumnStatus), "完成");
    EXPECT_EQ(Cell(store_, 1, kColumnKeywordRanking), "kw1【1】页 ");
    EXPECT_EQ(Cell(store_, 0, kColumnStatus), "");
    EXPECT_EQ(RequestsOfRow(1).size(), 6u);

    engine_->RunRow(-1);
    engine_->RunRow(3);
    EXPECT_EQ(services_.Requests().size(), 6u);
    EXPECT_EQ(engine_->RunningWorkers(), 0);
}

TEST_F(QueryEngineTest, RetryFailedRerunsOnlyRowsWithAnEmptyResultCell)
{
    const std::map<int, std::string> allFilled{{2, "1"}, {3, "2"}, {4, "3"}, {5, "4"}, {6, "5"}, {7, "6"}};
    auto without = [&](int column) {
        std::map<int, std::string> cells = allFilled;
        cells.erase(column);
        return cells;
    };
    auto with = [&](int column, const std::string& text) {
        std::map<int, std::string> cells = allFilled;
        cells[column] = text;
        return cells;
    };
    services_.Start();
    LoadSimpleRows(7, {{0, allFilled},
                       {1, without(kColumnWeight)},
                       {2, with(kColumnSnapshot, "无")},
                       {3, with(kColumnSiteIp, " ")},
                       {4, {}},
                       {5, without(kColumnInclusion)},
                       {6, with(kColumnKeywordRanking, "")}});
    RememberRows();

    engine_->RetryFailed(2);
    ASSERT_TRUE(engine_->WaitUntilIdle(kIdleTimeout));

    std::set<int> rerun;
    for (const ServiceRequest& request : services_.Described())
        rerun.insert(RowOf(request));
    EXPECT_EQ(rerun, (std::set<int>{1, 4, 5}));
    for (int row = 0; row < 7; ++row) {
        const bool expectRerun = rerun.count(row) > 0;
        EXPECT_EQ(Cell(store_, row, kColumnStatus), expectRerun ? "完成" : "") << "row " << row;
    }
    // A re-run is a whole run: filled cells are overwritten too.
    EXPECT_EQ(Cell(store_, 1, kColumnInclusion), "");
    EXPECT_EQ(Cell(store_, 1, kColumnSnapshot), "无");
    EXPECT_EQ(Cell(store_, 2, kColumnInclusion), "1");
}

TEST_F(QueryEngineTest, RetryWaitsForAFreeSlotBeforeTestingEachRow)
{
    const std::map<int, std::string> allFilled{{2, "1"}, {3, "2"}, {4, "3"}, {5, "4"}, {6, "5"}, {7, "6"}};
    services_.Start();
    services_.Hold();
    LoadSimpleRows(2, {{0, allFilled}, {1, allFilled}});
    RememberRows();
    // Only the first step runs, and the services list nothing: a row whose worker has
    // ended has empty cells 2 and 3.
    LookupSwitches& switches = engine_->Switches();
    switches[Lookup::kSnapshotDate] = false;
    switches[Lookup::kWeightTraffic] = false;
    switches[Lookup::kSiteIp] = false;
    switches[Lookup::kKeywordRanking] = false;

    engine_->StartQueryAll(2);
    ASSERT_TRUE(services_.WaitUntilWaiting(2, kIdleTimeout));
    std::promise<void> retryStarted;
    std::promise<void> retryEnded;
    std::future<void> ended = retryEnded.get_future();
    std::thread retry([&] {
        retryStarted.set_value();
        engine_->RetryFailed(2);
        retryEnded.set_value();
    });
    retryStarted.get_future().wait();
    // Both slots are held, so the retry pass may not test even its first row. One that
    // skipped the wait would walk both filled rows and end well within this window;
    // the right one cannot end before the gate opens, however long it is watched.
    EXPECT_EQ(ended.wait_for(100ms), std::future_status::timeout) << "the pass ended with both slots held";
    services_.Open();
    test::FinishesWithin(std::chrono::seconds(30), [&] { retry.join(); }, "the retry pass");
    ASSERT_TRUE(engine_->WaitUntilIdle(kIdleTimeout));

    // Each row was tested only after a slot came free, and a slot comes free only once a
    // worker has emptied its row's cells: whichever ended first, one row at least was
    // found wanting and looked up again.
    int siteRequests = 0;
    for (const ServiceRequest& request : services_.Described())
        siteRequests += request.kind == Kind::kSite ? 1 : 0;
    EXPECT_GT(siteRequests, 2);
}

TEST_F(QueryEngineTest, RetryReRunsARowWhoseEmptyCellBelongsToAnUntickedLookUp)
{
    services_.Start();
    LoadSimpleRows(1, {{0, {{2, "1"}, {3, "2"}, {4, "3"}, {6, "5"}, {7, "6"}}}});
    RememberRows();
    engine_->Switches()[Lookup::kWeightTraffic] = false;
    engine_->Switches()[Lookup::kKeywordRanking] = false;

    for (int pass = 0; pass < 2; ++pass) {
        engine_->RetryFailed(1);
        ASSERT_TRUE(engine_->WaitUntilIdle(kIdleTimeout));
        EXPECT_EQ(Cell(store_, 0, kColumnStatus), "完成");
        EXPECT_EQ(Cell(store_, 0, kColumnWeight), "");
    }
    // The first retry runs every ticked look-up, since none has run on this row yet
    // (site:, domain:, the snapshot, the IP page). The services list nothing, so the
    // second runs again only those that left a cell empty: the two counts and the IP;
    // the snapshot's "无" came from a page that was read.
    EXPECT_EQ(services_.Requests().size(), 7u);
}

TEST_F(QueryEngineTest, NoSwitchTickedOnlyMarksRowsDone)
{
    services_.Start();
    LoadSimpleRows(4, {{2, {{kColumnSnapshot, "旧"}}}});
    UntickEveryLookup();

    engine_->QueryAll(2);
    ASSERT_TRUE(engine_->WaitUntilIdle(kIdleTimeout));

    EXPECT_TRUE(services_.Requests().empty());
    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(Cell(store_, row, kColumnStatus), "完成");
        EXPECT_EQ(Cell(store_, row, kColumnKeywordRanking), "kw" + std::to_string(row));
    }
    EXPECT_EQ(Cell(store_, 2, kColumnSnapshot), "旧");
}

TEST_F(QueryEngineTest, AnUntickedSwitchStopsOnlyStepsNotYetReached)
{
    services_.SetObserver([&](const ServiceRequest& request) {
        if (request.kind == Kind::kSite && request.subject == RowDomain(1))
            engine_->Switches()[Lookup::kSnapshotDate] = false;
    });
    services_.Start();
    LoadSimpleRows(3, {{0, {{kColumnSnapshot, "旧"}}}, {1, {{kColumnSnapshot, "旧"}}}, {2, {{kColumnSnapshot, "旧"}}}});

    engine_->QueryAll(1);
    ASSERT_TRUE(engine_->WaitUntilIdle(kIdleTimeout));

    EXPECT_EQ(Cell(store_, 0, kColumnSnapshot), "无");
    EXPECT_EQ(Cell(store_, 1, kColumnSnapshot), "旧");
    EXPECT_EQ(Cell(store_, 2, kColumnSnapshot), "旧");
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(Cell(store_, row, kColumnKeywordRanking), "kw" + std::to_string(row) + "【1】页 ");
}

TEST_F(QueryEngineTest, AWorkerThatCannotStartGivesItsSlotBack)
{
    services_.Start();
    LoadSimpleRows(4, {{0, {{kColumnStatus, "完成"}}}});
    RememberRows();

    FailThreadStartsForTesting(2);
    engine_->QueryAll(1);
    ASSERT_TRUE(engine_->WaitUntilIdle(kIdleTimeout));
    FailThreadStartsForTesting(0);

    // The two rows whose worker never started show what they showed before.
    EXPECT_EQ(Cell(store_, 0, kColumnStatus), "完成");
    EXPECT_EQ(Cell(store_, 1, kColumnStatus), "");
    EXPECT_EQ(Cell(store_, 2, kColumnStatus), "完成");
    EXPECT_EQ(Cell(store_, 3, kColumnStatus), "完成");
    EXPECT_TRUE(RequestsOfRow(0).empty());
    EXPECT_TRUE(RequestsOfRow(1).empty());
    EXPECT_EQ(RequestsOfRow(3).size(), 6u);
    EXPECT_EQ(engine_->RunningWorkers(), 0);
}

TEST_F(QueryEngineTest, APassThatCannotGetAThreadRunsOnTheCaller)
{
    services_.Start();
    LoadSimpleRows(2);

    FailThreadStartsForTesting(1);
    engine_->StartQueryAll(1);
    // Returned only after handing out both rows itself.
    EXPECT_NE(Cell(store_, 1, kColumnStatus), "");
    ASSERT_TRUE(engine_->WaitUntilIdle(kIdleTimeout));
    FailThreadStartsForTesting(0);
    EXPECT_EQ(Cell(store_, 1, kColumnStatus), "完成");
}

TEST_F(QueryEngineTest, AnEmptyListStartsNothing)
{
    services_.Start();
    engine_->QueryAll(3);
    engine_->RetryFailed(3);
    EXPECT_TRUE(engine_->WaitUntilIdle(kIdleTimeout));
    EXPECT_EQ(engine_->RunningWorkers(), 0);
    EXPECT_TRUE(services_.Requests().empty());
}

}  // namespace
}  // namespace tarvelo
