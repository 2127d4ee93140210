#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarvelo {

// Cuts the GBK `text` at every `separator`. Empty pieces between separators count; the
// piece after the last separator counts only when it is not empty; an empty text yields
// nothing. The site-list file (at CR LF), its lines (at "|") and keyword fields (at
// ",") are all cut by this one rule. A separator counts only where a character begins,
// so "|" never cuts a character whose second byte happens to be 0x7C.
std::vector<std::string> SplitText(std::string_view text, std::string_view separator);

}  // namespace tarvelo
