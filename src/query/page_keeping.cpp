/*
 * Keeps pages the look-ups could not read as files in a folder, and finds those files again from a
 * check's detail text. KeepPagesIn writes a line that starts with kKeptPageWords and runs to the
 * path's end; KeptPagesOf relies on exactly that shape.
 */
#include "query/page_keeping.h"

#include <chrono>
#include <memory>

#include "pages/kept_pages.h"

namespace tarvelo {

std::function<std::string(const UnreadablePage& page)> KeepPagesIn(std::filesystem::path folder)
{
    // One store for every worker of a pass, so the folder's total is counted once.
    auto pages = std::make_shared<KeptPages>(std::move(folder));
    // The lambda holds the shared store, so the store lives as long as any copy of the callback
    // does.
    return [pages](const UnreadablePage& page) {
        const KeptPage kept = pages->Keep(
            page.bytes, PageLabel{std::chrono::system_clock::now(), page.lookup, page.domain, page.keyword, page.page});
        // An empty path means the page was not kept; the line then carries no kKeptPageWords, so
        // KeptPagesOf finds nothing for it.
        if (kept.path.empty())
            return "页面没能保存：" + kept.problem;
        std::string line = std::string(kKeptPageWords) + kept.path.string();
        if (kept.cut)
            line += "（页面太长，只保存了开头）";
        return line;
    };
}

std::vector<std::string> KeptPagesOf(std::string_view detail)
{
    std::vector<std::string> paths;
    // The search resumes one byte past each match, so every kept-page line in the detail is found,
    // in order.
    for (std::size_t at = detail.find(kKeptPageWords); at != std::string_view::npos;
         at = detail.find(kKeptPageWords, at + 1)) {
        const std::size_t from = at + kKeptPageWords.size();
        // With no line feed after the path, find gives npos and the length overflows; substr
        // clamps it, so "页面已保存：/a/b" yields "/a/b".
        paths.emplace_back(detail.substr(from, detail.find('\n', from) - from));
    }
    return paths;
}

}  // namespace tarvelo
