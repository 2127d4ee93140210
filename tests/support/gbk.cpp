/*
 * Forwards to the program's own UTF-8 to GBK conversion.
 */
#include "support/gbk.h"

#include "text/codepage.h"

namespace tarvelo::test {

std::string Gbk(std::string_view utf8)
{
    return Utf8ToGbk(utf8);
}

}  // namespace tarvelo::test
