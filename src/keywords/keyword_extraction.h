#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "web/fetch_context.h"

namespace tarvelo {

// The domains of the keyword window's text (GBK), one per line: cut at CR LF by the
// splitting rule, so a final CR LF adds no line and an inner empty line counts.
std::vector<std::string> SplitKeywordInput(std::string_view text);

// The site-list line for one typed `line`: the line, "|", the text between the two
// markers on the home page "http://" + line, and CR LF. With `useGbk` the page's bytes
// are taken as they come; otherwise the page is read as UTF-8 and converted to GBK.
// Markers are searched without regard to ASCII case, "#引号" standing for a double
// quote. An unreachable site or a missing marker gives an empty keyword text.
// Blocks while the page is fetched, as `context` says.
std::string ExtractKeywordsForLine(const std::string& line, bool useGbk, std::string_view startMarker,
                                   std::string_view endMarker, const FetchContext& context = {});

}  // namespace tarvelo
