#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "query/page_reading.h"
#include "query/page_rules.h"
#include "query/page_verdict.h"
#include "results/outcome.h"
#include "results/row_status.h"
#include "sitelist/row_store.h"
#include "web/fetch.h"
#include "web/shared_cookie_text.h"

namespace tarvelo {

class RowPoliteness;

// One row as a worker was handed it. Reads and writes go through the generation check,
// so once the list has been cleared or reloaded they read empty and write nothing.
struct RowRef {
    RowStore& store;
    RowStore::Generation generation;
    int row;
    // Set when the engine shuts down; a long look-up gives up between requests.
    const std::atomic<bool>* stop = nullptr;
    // The engine's stop count and its value when the row was handed out: a stop since
    // abandons the row too.
    const std::atomic<std::uint64_t>* stopEpoch = nullptr;
    std::uint64_t epoch = 0;

    std::string Read(int column) const { return store.ReadCell(generation, row, column); }
    bool Write(int column, std::string text) const { return store.WriteCell(generation, row, column, std::move(text)); }
    bool Write(int column, std::string text, CellOutcome outcome) const
    {
        return store.WriteCell(generation, row, column, std::move(text), std::move(outcome));
    }
    // The keyword field the row was loaded with, never a ranking's result.
    std::string Keywords() const { return store.ReadKeywords(generation, row); }
    // Whether further work on the row can still land anywhere.
    bool Live() const
    {
        return (stop == nullptr || !stop->load()) && (stopEpoch == nullptr || stopEpoch->load() == epoch)
               && store.CurrentGeneration() == generation;
    }
};

// A page a look-up could not read, for keeping.
struct UnreadablePage {
    std::string_view lookup;   // a short ASCII name: "inclusion", "ranking", ...
    std::string_view domain;   // GBK
    std::string_view keyword;  // GBK; empty for all but the ranking
    int page = 0;              // the result page, for the ranking; 0 otherwise
    std::string_view bytes;    // the body as it came
};

// How the look-ups read pages: the rules, and what keeps a page they could not read.
struct PageReading {
    std::shared_ptr<const PageRules> rules;
    // Keeps the page; gives the line to add to the cell's detail (where it was kept, or
    // why it could not be). Unset keeps nothing.
    std::function<std::string(const UnreadablePage& page)> keep;

    const PageRules& Rules() const { return rules ? *rules : BuiltInPageRules(); }
};

// The snapshot cell of a site the result page does not list.
inline constexpr std::string_view kNoSnapshot = "\xce\xde";  // 无

// The look-ups. Each reads the domain (and the ranking the row's kept keyword field)
// and writes only its own cells, each with its outcome. A page that did not come, or
// came as a refusal, leaves its cells empty: only a page that was read may say that a
// value is not there. Each returns the worst outcome of its cells.
// Every page goes through `row`, the row's politeness and fetch context.
// A page that came whole without the structure its rule reads leaves its cells empty as
// "页面无法识别", with the page kept through `reading`.
Outcome LookupInclusionBacklinks(const RowRef& ref, RowPoliteness& row, const PageReading& reading);  // cells 2, 3
Outcome LookupSnapshotDate(const RowRef& ref, RowPoliteness& row, const PageReading& reading);        // cell 4
Outcome LookupWeightTraffic(const RowRef& ref, RowPoliteness& row, SharedCookieText& rankCookies,
                            const PageReading& reading);                                          // cells 6, 5
Outcome LookupSiteIp(const RowRef& ref, RowPoliteness& row, const PageReading& reading);          // cell 7
Outcome LookupKeywordRanking(const RowRef& ref, RowPoliteness& row, const PageReading& reading);  // cell 8

// The URLs the look-ups fetch. The domain and the escaped keyword go in unchanged.
std::string InclusionUrl(std::string_view domain);
std::string BacklinksUrl(std::string_view domain);
std::string SnapshotUrl(std::string_view domain);
std::string RankPageUrl(std::string_view domain);
std::string SiteIpUrl(std::string_view domain);
// `page` counts from 1; the keyword's GBK bytes are escaped byte by byte.
std::string RankingUrl(std::string_view keyword, int page);

// The built-in marker rules' values, on pages already in GBK; each page ends at its
// first zero byte. The look-ups themselves read through page_reading.h.
std::string InclusionFromPage(std::string_view sitePage);
std::string BacklinksFromPage(std::string_view domainPage);
std::string SnapshotFromPage(std::string_view page, std::string_view domain);
std::string TrafficFromPage(std::string_view rankPage);
std::string WeightFromPage(std::string_view rankPage);
std::string SiteIpFromPage(std::string_view ipPage);
bool PageListsSite(std::string_view resultPage, std::string_view domain);
// The same answers for a result page as the search engine sent it, in UTF-8.
bool ResultPageListsSite(std::string_view utf8Page, std::string_view domain);
std::string SnapshotFromResultPage(std::string_view utf8Page, std::string_view domain);

// The ranking with cell 8's text made from it, and its outcome.
struct RankingResult {
    Ranking ranking;
    std::string text;
    CellOutcome outcome;
};

// Searches each keyword of `keywordField` on result pages 1 to 10 until a page lists
// `domain`. A keyword's search ends at its first page that failed or was blocked, since
// a later page could not prove its rank; the keyword then shows as keyword + "【失败】 ".
// "排名全部在10页以外" only when every keyword was read to page 10; a field without
// keywords gives the empty text. A page that shows no result in the form the rules read
// ends its keyword's search as "页面无法识别", kept through `reading`. `readPage` reads a
// result page, as the search engine sends it in UTF-8, with its verdict; returning false
// from `keepGoing` abandons the search and gives nothing.
std::optional<RankingResult> RankKeywords(std::string_view keywordField, std::string_view domain,
                                          const std::function<JudgedPage(const std::string& url)>& readPage,
                                          const std::function<bool()>& keepGoing = {}, const PageReading& reading = {});

}  // namespace tarvelo
