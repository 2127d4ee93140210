#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "query/fake_services.h"
#include "query/lookups.h"
#include "query/query_engine.h"
#include "query/thread_start.h"
#include "sitelist/row_store.h"
#include "sitelist/split_text.h"
#include "support/gbk.h"
#include "text/codepage.h"
#include "web/endpoints.h"
#include "web/fetch_limits.h"
#include "web/host_routing.h"

// What the engine suites share: the fake services, rows made from UTF-8 text, and a
// fixture with a store and an engine over it.
namespace tarvelo::query_test {

using test::FakeServices;
using test::Gbk;
using test::IpPage;
using test::NoResultsPage;
using test::RankServicePage;
using test::SearchPage;
using test::ServiceRequest;
using test::SiteAnswers;
using Kind = ServiceRequest::Kind;

inline constexpr auto kIdleTimeout = std::chrono::seconds(60);

// A row as the loader leaves it, with some result cells already filled (UTF-8 here).
inline SiteRow MakeRow(const std::string& domain, const std::string& keywords,
                       const std::map<int, std::string>& filled = {})
{
    SiteRow row;
    row[kColumnSite] = Gbk(domain);
    row[kColumnKeywordRanking] = Gbk(keywords);
    for (const auto& [column, text] : filled)
        row[column] = Gbk(text);
    return row;
}

// The cell as UTF-8, so a failed comparison reads plainly.
inline std::string Cell(const RowStore& store, int row, int column)
{
    return GbkToUtf8(store.ReadCell(row, column));
}

inline std::string RowDomain(int row)
{
    return "row" + std::to_string(row) + ".example";
}

class QueryEngineTest : public testing::Test {
protected:
    void TearDown() override
    {
        // Workers held at the gate would keep the engine's destructor waiting.
        services_.Open();
        engine_.reset();
    }

    void UntickEveryLookup()
    {
        for (const Lookup lookup : kAllLookups)
            engine_->Switches()[lookup] = false;
    }

    // Rows row0.example, row1.example, ...; each is listed on page 1 for its keyword,
    // so a row with every look-up makes six requests.
    void LoadSimpleRows(int count, const std::map<int, std::map<int, std::string>>& filled = {})
    {
        std::vector<SiteRow> rows;
        for (int i = 0; i < count; ++i) {
            const auto cells = filled.find(i);
            rows.push_back(MakeRow(RowDomain(i), "kw" + std::to_string(i),
                                   cells == filled.end() ? std::map<int, std::string>() : cells->second));
            services_.ListOn("kw" + std::to_string(i), 1,
                             "<span class=\"g\">  " + RowDomain(i) + "/&nbsp;2024-01-01</span>");
        }
        store_.InsertRows(0, std::move(rows));
    }

    // The row a request was made for, from its domain or its keyword; -1 when neither.
    int RowOf(const ServiceRequest& request) const
    {
        const std::string& subject = request.subject;
        for (int row = 0; row < static_cast<int>(domains_.size()); ++row) {
            if (request.kind == Kind::kKeyword ? keywordsOf_[row].count(subject) > 0 : domains_[row] == subject)
                return row;
        }
        return -1;
    }

    void RememberRows()
    {
        domains_.clear();
        keywordsOf_.clear();
        for (int row = 0; row < store_.RowCount(); ++row) {
            domains_.push_back(store_.ReadCell(row, kColumnSite));
            const std::vector<std::string> keywords = SplitText(store_.ReadCell(row, kColumnKeywordRanking), ",");
            keywordsOf_.emplace_back(keywords.begin(), keywords.end());
        }
    }

    std::vector<ServiceRequest> RequestsOfRow(int row) const
    {
        std::vector<ServiceRequest> mine;
        for (const ServiceRequest& request : services_.Described()) {
            if (RowOf(request) == row)
                mine.push_back(request);
        }
        return mine;
    }

    FakeServices services_;
    RowStore store_;
    std::unique_ptr<QueryEngine> engine_ = std::make_unique<QueryEngine>(store_);
    std::vector<std::string> domains_;
    std::vector<std::set<std::string>> keywordsOf_;
};

inline std::string RankBody(const std::string& weightHtml, const std::string& trafficHtml)
{
    return "<div class=\"ip\"><ul><li>百度权重：" + weightHtml + "</li>\n<li>" + trafficHtml + "IP</li></ul></div>";
}

}  // namespace tarvelo::query_test
