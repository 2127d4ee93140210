// Cookie parsing and merging on any header text: pairs are clean and bounded, a merge
// keeps within the limits, and merging the same reply twice changes nothing more.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "web/shared_cookie_text.h"
#include "web/site_cookie_jar.h"

namespace {

// Control bytes here are those below 0x20 except tab, and DEL.
bool HasControlByte(std::string_view text)
{
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && b != '\t') || b == 0x7f)
            return true;
    }
    return false;
}

// Counts pairs in text joined by "; ", one more than the number of separators: "a=1; b=2; c=3"
// gives 3, and empty text gives 0. The search resumes two bytes past each hit, after the
// separator.
std::size_t PairCount(std::string_view text)
{
    if (text.empty())
        return 0;
    std::size_t count = 1;
    for (std::size_t at = text.find("; "); at != std::string_view::npos; at = text.find("; ", at + 2))
        ++count;
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tarvelo;
    using fuzz::Check;
    fuzz::FuzzInput input(data, size);
    // The input is cut into up to 200 bytes of existing cookie text, up to 60 bytes of URL, and
    // the rest as the reply headers.
    const std::string current = input.Text(200);
    const std::string url = input.Text(60);
    const std::string_view headers = input.Rest();

    const std::vector<std::string> pairs = SetCookiePairs(headers);
    for (const std::string& pair : pairs) {
        Check(!pair.empty(), "no empty pair");
        Check(!HasControlByte(pair), "no control byte in a pair");
        Check(pair.find(';') == std::string::npos, "a pair ends at its semicolon");
        Check(pair.front() != ' ' && pair.back() != ' ', "a pair is trimmed");
        Check(CookiePairName(pair).size() <= pair.size(), "a name lies within its pair");
    }

    const std::string merged = MergeCookiePairs(current, pairs);
    Check(PairCount(merged) <= kMaxCookiePairs, "a merge keeps at most the pair limit");
    // Merging is idempotent: a second merge of the same pairs must return the merged text
    // unchanged.
    Check(MergeCookiePairs(merged, pairs) == merged, "merging the same reply again changes nothing");

    SharedCookieText shared;
    // The same pairs are merged three times through both entry points, and repetition must not
    // push past the limit.
    shared.MergeReplies({pairs, pairs});
    shared.MergeReply(pairs);
    Check(PairCount(shared.Snapshot()) <= kMaxCookiePairs, "shared text keeps at most the pair limit");

    SiteCookieJar jar;
    const std::string site = CookieSiteOfUrl(url);
    jar.Store(site, pairs);
    // Storing the same pairs twice for one site must stay within the limit too.
    jar.Store(site, pairs);
    Check(PairCount(jar.CookieHeader(site)) <= kMaxCookiePairs, "a site keeps at most the pair limit");
    return 0;
}
