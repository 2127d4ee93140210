/*
 * Builds a made-up site-list history for the benches. ReadHistorySize takes the pass and site
 * counts from the command line. SiteRow works out each row's cells, keywords, rankings and
 * outcomes from the site and pass numbers alone. WriteHistory feeds those rows through a
 * HistoryStore, one pass per day. Since every value comes from (site, pass), the same arguments
 * and start time write the same rows, and each row's values shift a little from one pass to the
 * next.
 */
#include "bench_history.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "history/history_store.h"
#include "results/ranking.h"
#include "text/codepage.h"

namespace tarvelo::bench {

bool ReadHistorySize(int argc, char** argv, const char* program, int& passes, int& sites)
{
    // Options come in pairs, so i steps by two; any option left unset keeps the value the caller
    // passed in.
    for (int i = 1; i < argc; i += 2) {
        const std::string_view option = argv[i];
        // A missing value, text that is not a number, or zero all give 0, which falls through to
        // the usage branch; for example "--passes 0" and a trailing "--sites" with no value are
        // both rejected.
        const auto value = i + 1 < argc ? static_cast<int>(std::strtol(argv[i + 1], nullptr, 10)) : 0;
        if (option == "--passes" && value > 0) {
            passes = value;
        } else if (option == "--sites" && value > 0) {
            sites = value;
        } else {
            static_cast<void>(std::fprintf(stderr, "usage: %s [--passes P] [--sites S]\n", program));
            return false;
        }
    }
    return true;
}

std::string SiteDomain(int site)
{
    return "site" + std::to_string(site) + ".example.cn";
}

RowSnapshot SiteRow(int site, int pass, RowShape shape)
{
    RowSnapshot row;
    row.cells[kColumnSite] = SiteDomain(site);
    // The three keywords are "seo", kw(site mod 97) and kw(site mod 89), in the same order as the
    // three ranking entries pushed below; for site 100 that is seo,kw3,kw11.
    row.keywords = "seo,kw" + std::to_string(site % 97) + ",kw" + std::to_string(site % 89);
    // Status and inclusion text are stored GBK-encoded, unlike the ASCII cells around them.
    row.cells[kColumnStatus] = Utf8ToGbk("完成");
    row.cells[kColumnInclusion] = Utf8ToGbk("约" + std::to_string(1000 + (site + pass) % 300));
    row.cells[kColumnBacklinks] = std::to_string(5000 + (site * pass) % 700);
    row.cells[kColumnSnapshot] = "2026-12-" + std::to_string(10 + pass % 18);
    row.cells[kColumnWeight] = std::to_string((site + pass) % 10);
    row.cells[kColumnTraffic] = std::to_string(1200 + pass);
    row.cells[kColumnSiteIp] = "203.0.113." + std::to_string(site % 250);
    Ranking ranking;
    // Worked example for site 100, pass 3: seo ranks on page 1 + 103 mod 10 = 4, kw3 is not
    // ranked, and kw11 ranks on page 1 + 3 mod 10 = 4.
    ranking.push_back({"seo", RankState::kPage, 1 + (site + pass) % 10});
    ranking.push_back({"kw" + std::to_string(site % 97), RankState::kNotRanked, 0});
    ranking.push_back({"kw" + std::to_string(site % 89), RankState::kPage, 1 + pass % 10});
    if (shape.moreKeywords) {
        // Adds site mod 3 extra keywords (0 to 2), so a row has 3 to 5 in all.
        for (int extra = 0; extra < site % 3; ++extra) {
            const std::string keyword = "kx" + std::to_string(site % 83) + "-" + std::to_string(extra);
            row.keywords += "," + keyword;
            // Some weeks on the first pages, some not.
            const int page = 1 + (pass / 7 + site + extra) % 12;
            ranking.push_back({keyword, page > 10 ? RankState::kNotRanked : RankState::kPage, page > 10 ? 0 : page});
        }
    }
    // Marks every column from status onward as answered first, so the unchecked shape below only
    // has to overwrite the ones it spoils.
    for (int column = kColumnStatus; column < kColumnCount; ++column)
        row.outcomes[static_cast<std::size_t>(column)] = {Outcome::kAnswered, {}};
    if (shape.someUnchecked) {
        // Hits about one pass in 17 for each site, for example site 17 at pass 0; the cleared
        // cells leave no stale value beside the failed outcome.
        if ((site + pass) % 17 == 0) {
            for (const int column : {kColumnInclusion, kColumnBacklinks}) {
                row.cells[static_cast<std::size_t>(column)].clear();
                row.outcomes[static_cast<std::size_t>(column)] = {Outcome::kFailed, "失败：连接超时（15000 毫秒）"};
            }
        }
        if ((site * 7 + pass) % 23 == 0) {
            // Index 1 is always the kw(site mod 97) entry pushed above.
            ranking[1].state = RankState::kBlocked;
            row.outcomes[kColumnKeywordRanking] = {Outcome::kBlocked, "被拦截：返回了验证页面"};
        }
        if ((site + pass * 3) % 29 == 0) {
            row.cells[kColumnWeight].clear();
            row.outcomes[kColumnWeight] = {Outcome::kBlocked, "被拦截：返回了验证页面"};
        }
    }
    // The ranking text is built after the blocked state is set, so the text reflects it, and
    // before the move, which would leave `ranking` unusable here.
    row.cells[kColumnKeywordRanking] = RankingText(ranking);
    row.ranking = std::move(ranking);
    return row;
}

bool WriteHistory(const std::filesystem::path& database, int passes, int sites,
                  std::chrono::system_clock::time_point first, RowShape shape)
{
    const auto day = std::chrono::hours(24);
    auto store = HistoryStore::Open(database);
    for (int pass = 0; pass < passes; ++pass) {
        // Each pass starts exactly one day after the previous one.
        const auto startedAt = first + day * pass;
        const auto id = store->BeginPass({startedAt, 8, {}, {}, {}});
        for (int site = 0; site < sites; ++site)
            store->RecordRow(id, site, SiteRow(site, pass, shape), startedAt + std::chrono::milliseconds(site));
        store->EndPass(id, startedAt + std::chrono::hours(1));
        // Waits, for up to ten minutes, after each pass before the next one begins.
        store->WaitUntilWritten(std::chrono::minutes(10));
    }
    store->Close();
    // The store's problem is read only after Close, and it turns the whole run into a failure.
    if (const std::optional<std::string> problem = store->TakeProblem()) {
        static_cast<void>(std::fprintf(stderr, "history: %s\n", problem->c_str()));
        return false;
    }
    return true;
}

}  // namespace tarvelo::bench
