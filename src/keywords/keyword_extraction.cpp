#include "keywords/keyword_extraction.h"

#include "sitelist/split_text.h"
#include "text/codepage.h"
#include "text/extract_between.h"
#include "web/fetch.h"

namespace tarvelo {

std::vector<std::string> SplitKeywordInput(std::string_view text)
{
    return SplitText(text, "\r\n");
}

std::string ExtractKeywordsForLine(const std::string& line, bool useGbk, std::string_view startMarker,
                                   std::string_view endMarker, const FetchContext& context)
{
    // The line is used exactly as typed: no trimming, no check of its form.
    const std::string url = "http://" + line;
    const std::string page = useGbk ? HttpReadFile(url, context) : Utf8ToGbk(FetchPageText(url, context));
    return line + "|" + ExtractBetween(page, startMarker, endMarker) + "\r\n";
}

}  // namespace tarvelo
