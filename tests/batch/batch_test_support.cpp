#include "batch/batch_test_support.h"

#include <sqlite3.h>

#include <algorithm>

#include "history/sqlite_database.h"
#include "query/query_engine.h"
#include "sitelist/site_list_file.h"
#include "sitelist/table_export.h"
#include "support/gbk.h"
#include "web/endpoints.h"

namespace tarvelo::test {

const std::string& ShippedBatch()
{
    static const std::string path = TARVELO_BATCH_SHIPPED;
    return path;
}

const std::string& TestableBatch()
{
    static const std::string path = TARVELO_BATCH_TESTABLE;
    return path;
}

std::string Listing(const std::string& domain)
{
    return "<div class=\"result c-container\"><h3 class=\"t\"><a href=\"http://www.baidu.com/link?url=z\">"
           "关键词优化_排名服务</a></h3><div class=\"f13\"><span class=\"g\">  "
           + domain + "/&nbsp;2024-05-01&nbsp;</span></div></div>";
}

std::string IpAnswer(const std::string& domain, const std::string& ip)
{
    return IpPage("<h1><font color=\"blue\">" + domain + " >> " + ip + "</font></h1></td>");
}

SiteAnswers GoodAnswers()
{
    return {SearchPage("<div class=\"nums\">找到相关结果数约1,230个</div>"),
            SearchPage("<div class=\"nums\"><span class=\"nums_text\">百度为您找到相关结果约5,670个</span></div>"),
            SearchPage("<div class=\"result c-container\"><div class=\"f13\"><span class=\"c-showurl\">"
                       "<b>good.example</b>/ 2024-05-01 </span> - <a data-nolog "
                       "href=\"http://cache.baiducontent.com/c?m=9\">百度快照</a></div></div>"),
            RankServicePage("<div class=\"ip\"><ul><li>百度权重：<img "
                            "src=\"http://static.aizhan.com/images/brs/4.gif\" alt=\"4\"></li>\n<li>"
                            "预计百度来路:\n<span class=\"red\">1,234</span>\nIP</li></ul></div>"),
            IpAnswer("good.example", "1.2.3.4")};
}

std::vector<std::string> Lines(const std::string& text, const std::string& end)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t next; (next = text.find(end, start)) != std::string::npos; start = next + end.size())
        lines.push_back(text.substr(start, next - start));
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::vector<PassRecord> RecordedPasses(const std::filesystem::path& database)
{
    SqliteDatabase connection;
    EXPECT_EQ(connection.Open(database, SQLITE_OPEN_READONLY, 1000), SQLITE_OK);
    SqliteStatement query;
    EXPECT_EQ(connection.Prepare(
                  "SELECT ended_at_ms IS NOT NULL, thread_limit, lookups, rows_finished, rows_complete, "
                  "rows_failed, (SELECT count(*) FROM site_result WHERE pass_id = pass.id) FROM pass ORDER BY id",
                  query),
              SQLITE_OK);
    std::vector<PassRecord> passes;
    while (query.Step() == SQLITE_ROW)
        passes.push_back({query.Int64(0) != 0, query.Int64(1), query.Text(2), query.Int64(3), query.Int64(4),
                          query.Int64(6), query.Int64(5)});
    return passes;
}

void HeldRequest::HoldIpLookupOf(const std::string& domain)
{
    std::lock_guard lock(mutex_);
    domain_ = domain;
    held_ = false;
    released_ = false;
}

void HeldRequest::Observe(const ServiceRequest& request)
{
    std::unique_lock lock(mutex_);
    if (request.kind != ServiceRequest::Kind::kIp || request.subject != domain_)
        return;
    held_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, kRunLimit, [&] { return released_; });
}

bool HeldRequest::WaitUntilHeld()
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kEventLimit, [&] { return held_; });
}

void HeldRequest::Release()
{
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        domain_.clear();
    }
    changed_.notify_all();
}

void BatchRunTest::SetUp()
{
    services_.SetSite("good.example", GoodAnswers());
    services_.ListOn("goodkw", 1, Listing("good.example"));
    services_.SetSite("down.example", SiteAnswers{});
    services_.ListOn("downkw", 1, Listing("down.example"));
    services_.ListOn("blockedkw", 1, "<div>请输入验证码</div>");
    for (const auto& [domain, ip] : {std::pair{"one.example", "1.1.1.1"}, std::pair{"two.example", "2.2.2.2"},
                                     std::pair{"three.example", "3.3.3.3"}}) {
        SiteAnswers answers;
        answers.ipPage = IpAnswer(domain, ip);
        services_.SetSite(domain, answers);
    }
    services_.SetObserver([this](const ServiceRequest& request) { held_.Observe(request); });
    services_.Start();
    WriteBytes(QuietSettings(), "[backoff]\nenabled = false\n");
}

void BatchRunTest::TearDown()
{
    held_.Release();
}

std::filesystem::path BatchRunTest::WriteList(const std::vector<std::string>& lines, const std::string& name)
{
    std::string bytes;
    for (const std::string& line : lines)
        bytes += Gbk(line) + "\r\n";
    std::filesystem::path path = Path(name);
    WriteBytes(path, bytes);
    return path;
}

std::vector<std::string> BatchRunTest::Environment()
{
    const std::string port = std::to_string(services_.Server().Port());
    return {"TARVELO_TEST_ROUTE=" + std::string(kSearchHost) + "=" + port + "," + std::string(kRankHost) + "=" + port
            + "," + std::string(kIpLookupHost) + "=" + port};
}

ChildResult BatchRunTest::RunBatch(const std::vector<std::string>& arguments,
                                   const std::filesystem::path& workingDirectory)
{
    std::vector<std::string> withSettings = arguments;
    if (std::find(arguments.begin(), arguments.end(), "--settings") == arguments.end())
        withSettings.insert(withSettings.end(), {"--settings", QuietSettings().string()});
    ChildResult result = RunChild(TestableBatch(), withSettings, Environment(), kRunLimit, workingDirectory);
    EXPECT_FALSE(result.timedOut) << result.err;
    return result;
}

std::multiset<ServiceRequest::Kind> BatchRunTest::RequestKinds() const
{
    std::multiset<ServiceRequest::Kind> kinds;
    for (const ServiceRequest& request : services_.Described())
        kinds.insert(request.kind);
    return kinds;
}

std::string BatchRunTest::WindowExport(const std::filesystem::path& list)
{
    RowStore store;
    LoadSiteList(store, list);
    QueryEngine engine(store);
    engine.QueryAll(5);
    EXPECT_TRUE(engine.WaitUntilIdle(kRunLimit));
    std::vector<RowSnapshot> rows;
    rows.reserve(static_cast<std::size_t>(store.RowCount()));
    for (int row = 0; row < store.RowCount(); ++row)
        rows.push_back(store.Snapshot(row));
    return ResultsCsv(rows);
}

}  // namespace tarvelo::test
