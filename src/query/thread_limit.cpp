#include "query/thread_limit.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <system_error>

#include "text/ascii.h"

namespace tarvelo {

int ParseThreadLimit(std::string_view text)
{
    std::size_t begin = 0;
    while (begin < text.size() && IsAsciiBlank(text[begin]))
        ++begin;
    if (begin < text.size() && text[begin] == '+')
        ++begin;
    const char* first = text.data() + begin;
    const char* last = text.data() + text.size();
    double value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error == std::errc::invalid_argument)
        return 1;
    if (error == std::errc::result_out_of_range) {
        // Too large or too close to zero for a double; the text says which.
        const std::string_view number(first, static_cast<std::size_t>(end - first));
        const bool negative = number.front() == '-';
        const bool tiny = number.find("e-") != std::string_view::npos || number.find("E-") != std::string_view::npos;
        return negative || tiny ? 1 : kThreadLimitCap;
    }
    // Also catches NaN; trailing text after the number is ignored.
    if (!(value >= 1))
        return 1;
    if (value >= kThreadLimitCap)
        return kThreadLimitCap;
    return static_cast<int>(value);
}

int ClampThreadLimit(int limit)
{
    return std::clamp(limit, 1, kThreadLimitCap);
}

}  // namespace tarvelo
