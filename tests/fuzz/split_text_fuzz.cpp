// SplitText: the pieces joined with the separator give the text back (less one final
// separator), and no piece is longer than the text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "sitelist/split_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using tarvelo::fuzz::Check;
    tarvelo::fuzz::FuzzInput input(data, size);
    const std::string separator = input.Text(4);
    const std::string text(input.Rest());

    const std::vector<std::string> pieces = tarvelo::SplitText(text, separator);
    if (text.empty()) {
        Check(pieces.empty(), "an empty text has no pieces");
        return 0;
    }
    if (separator.empty()) {
        Check(pieces.size() == 1 && pieces[0] == text, "an empty separator cuts nothing");
        return 0;
    }
    Check(!pieces.empty(), "a text has a piece");
    Check(pieces.size() <= text.size() / separator.size() + 1, "no more pieces than separators fit");
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            joined += separator;
        joined += pieces[i];
    }
    Check(joined == text || joined + separator == text, "the pieces and separators give the text back");
    return 0;
}
