#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace tarvelo {

// What a kept page is named by.
struct PageLabel {
    std::chrono::system_clock::time_point time;
    // The look-up, a short ASCII name of the caller's: "ranking", "inclusion", "backlinks",
    // "snapshot", "weight", "siteip".
    std::string_view lookup;
    std::string_view domain;   // GBK, as in the site list
    std::string_view keyword;  // GBK; empty when the look-up has none
    int resultPage = 0;        // the result page, from 1; 0 when the look-up has none
};

// The longest name KeptPageName gives, before KeptPages adds a "-N" to keep it unique.
// It leaves room for that and for the temporary file's name beside it within the 255
// bytes a Linux file name may have.
inline constexpr std::size_t kKeptPageNameMaxBytes = 200;

// The file name of a kept page: local date and time to the millisecond, look-up, domain,
// keyword and result page where there are any, each cut to a bound, then ".html.gz":
//   20240131-142501-123_ranking_example.com_关键字_p2.html.gz
// Domain and keyword are shown as UTF-8. Whatever they hold, the name has no '/', no
// control or bidirectional formatting character, no leading '.', and nothing a shell or
// another system's file names would stumble on: such characters become '_'.
std::string KeptPageName(const PageLabel& label);

// The same name with "-N" before ".html.gz", N from 2, for a page kept when the plain
// name is taken.
std::string NumberedKeptPageName(std::string_view name, int number);

// Whether a file name is one KeptPageName or NumberedKeptPageName gives: only such files
// in the folder are counted and ever deleted.
bool IsKeptPageName(std::string_view name);

}  // namespace tarvelo
