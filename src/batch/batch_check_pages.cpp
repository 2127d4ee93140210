/*
 * Runs a batch page check: CheckSubject picks the site and keyword from the site list and the
 * check settings, and CheckPagesOf reads that site's pages under the given rules and prints one
 * line per page. Pages are kept in the data folder's kept-pages folder when a data folder is set.
 * Site list entries hold GBK text, so UTF-8 settings are converted to GBK on the way in and back
 * to UTF-8 for printing.
 */
#include "batch/batch_check_pages.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "batch/batch_options.h"
#include "files/run_directory.h"
#include "pages/kept_pages.h"
#include "query/page_check.h"
#include "query/page_keeping.h"
#include "query/politeness.h"
#include "sitelist/split_text.h"
#include "text/codepage.h"

namespace tarvelo {

std::filesystem::path KeptPagesOfDataFolder()
{
    const std::filesystem::path& folder = CurrentDataFolder().directory;
    return folder.empty() ? std::filesystem::path() : KeptPagesFolder(folder);
}

SiteListEntry CheckSubject(const std::vector<SiteListEntry>& sites, const CheckSettings& check)
{
    // Needs a non-empty list: the first entry is the subject unless check.site names another.
    SiteListEntry subject = sites.front();
    if (!check.site.empty()) {
        subject.domain = Utf8ToGbk(check.site);
        const auto listed = std::find_if(sites.begin(), sites.end(),
                                         [&](const SiteListEntry& site) { return site.domain == subject.domain; });
        // A site that is not in the list starts with no keywords, so only check.keyword can give
        // it one.
        subject.keywords = listed == sites.end() ? std::string() : listed->keywords;
    }
    if (!check.keyword.empty())
        subject.keywords = Utf8ToGbk(check.keyword);
    return subject;
}

int CheckPagesOf(const SiteListEntry& site, const PageRules& rules, const Settings& settings,
                 const BatchStreams& streams)
{
    const std::vector<std::string> keywords = SplitText(site.keywords, ",");
    // Only the first keyword is checked; with none, the pages are checked with an empty keyword.
    const std::string keyword = keywords.empty() ? std::string() : keywords.front();
    PageReading reading;
    reading.rules = std::make_shared<const PageRules>(rules);
    if (const std::filesystem::path folder = KeptPagesOfDataFolder(); !folder.empty())
        reading.keep = KeepPagesIn(folder);
    std::string heading = "用规则“" + rules.name + "”检查页面：" + GbkToUtf8(site.domain);
    if (!keyword.empty())
        heading += "，关键字“" + GbkToUtf8(keyword) + "”";
    std::fprintf(streams.out, "%s\n", heading.c_str());
    bool allReadable = true;
    // A single Politeness built from the settings paces every request of this check.
    for (const PageCheck& check : CheckPages(site.domain, keyword, reading, std::make_shared<Politeness>(settings))) {
        allReadable = allReadable && check.Readable();
        std::fprintf(streams.out, "%s\n", DescribePageCheck(check).c_str());
    }
    std::fflush(streams.out);
    // One unreadable page is enough to make the exit status not-all-done.
    return allReadable ? kExitAllDone : kExitNotAllDone;
}

}  // namespace tarvelo
