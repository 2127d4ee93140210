/*
 * Escapes text for markup byte by byte. Bytes 0x80 and above are UTF-8 sequence bytes and pass
 * unchanged, so multi-byte characters survive whole.
 */
#include "report/markup_text.h"

namespace tarvelo {

void AppendEscaped(std::string& markup, std::string_view utf8)
{
    for (const char c : utf8) {
        switch (c) {
        case '&':
            markup += "&amp;";
            break;
        case '<':
            markup += "&lt;";
            break;
        case '>':
            markup += "&gt;";
            break;
        case '"':
            markup += "&quot;";
            break;
        case '\'':
            markup += "&#39;";
            break;
        case '\t':
        case '\n':
        case '\r':
            markup += c;
            break;
        default:
            // Only C0 control bytes reach this test; tab, line feed and carriage return were kept
            // above.
            if (static_cast<unsigned char>(c) < 0x20)
                markup += "\xEF\xBF\xBD";
            else
                markup += c;
        }
    }
}

}  // namespace tarvelo
