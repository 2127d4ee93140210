/*
 * Cuts GBK text into pieces at each separator that starts on a character boundary.
 */
#include "sitelist/split_text.h"

#include "text/gbk_characters.h"

namespace tarvelo {

std::vector<std::string> SplitText(std::string_view text, std::string_view separator)
{
    std::vector<std::string> pieces;
    if (text.empty())
        return pieces;
    if (separator.empty()) {
        pieces.emplace_back(text);
        return pieces;
    }
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = FindGbkText(text, separator, from);
        if (at == std::string_view::npos)
            break;
        pieces.emplace_back(text.substr(from, at - from));
        from = at + separator.size();
    }
    // A trailing empty piece is dropped: "a||b|" at "|" gives "a", "", "b", since from ends at 5,
    // the text's size.
    if (from < text.size())
        pieces.emplace_back(text.substr(from));
    return pieces;
}

}  // namespace tarvelo
