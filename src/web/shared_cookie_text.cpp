#include "web/shared_cookie_text.h"

#include <algorithm>

#include "text/ascii.h"

namespace tarvelo {

namespace {

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && IsAsciiBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsAsciiBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool EndsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The pair's value inside a "Set-Cookie" header line, or nothing when the line is another
// header: only the header's own name counts, so a value that merely mentions the name
// cannot plant a cookie.
std::optional<std::string_view> SetCookieValue(std::string_view line)
{
    constexpr std::string_view name = "Set-Cookie";
    if (!StartsWithIgnoringAsciiCase(line, name))
        return std::nullopt;
    line.remove_prefix(name.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    if (line.empty() || line.front() != ':')
        return std::nullopt;
    line.remove_prefix(1);
    return line.substr(0, line.find(';'));
}

// A control byte has no place in a cookie; a bare carriage return in particular would
// end the Cookie header line early when the pair is sent back.
bool HoldsControlByte(std::string_view pair)
{
    return std::any_of(pair.begin(), pair.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\t') || byte == 0x7f;
    });
}

std::vector<std::string_view> SplitPairs(std::string_view text)
{
    std::vector<std::string_view> pairs;
    while (!text.empty()) {
        const std::size_t end = text.find(';');
        pairs.push_back(Trimmed(text.substr(0, end)));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return pairs;
}

}  // namespace

std::string_view CookiePairName(std::string_view pair)
{
    return Trimmed(pair.substr(0, pair.find('=')));
}

std::vector<std::string> SetCookiePairs(std::string_view rawHeaders)
{
    std::vector<std::string> pairs;
    while (!rawHeaders.empty()) {
        const std::size_t end = rawHeaders.find('\n');
        const std::string_view line = rawHeaders.substr(0, end);
        if (const auto value = SetCookieValue(line)) {
            const std::string_view pair = Trimmed(*value);
            if (!pair.empty() && !HoldsControlByte(pair))
                pairs.emplace_back(pair);
        }
        if (end == std::string_view::npos)
            break;
        rawHeaders.remove_prefix(end + 1);
    }
    return pairs;
}

std::string MergeCookiePairs(std::string_view current, const std::vector<std::string>& replyPairs)
{
    std::vector<std::string_view> kept;
    std::vector<std::string_view> namesSet;
    const auto keep = [&kept](std::string_view pair) {
        // Empty pieces carry nothing and would only put a stray "; ; " on the wire.
        if (pair.empty() || pair.size() > kMaxCookiePairBytes || EndsWith(pair, "=deleted"))
            return;
        if (kept.size() < kMaxCookiePairs && std::find(kept.begin(), kept.end(), pair) == kept.end())
            kept.push_back(pair);
    };
    for (const std::string& reply : replyPairs) {
        const std::string_view pair = Trimmed(reply);
        if (pair.size() > kMaxCookiePairBytes)
            continue;
        namesSet.push_back(CookiePairName(pair));
        keep(pair);
    }
    for (const std::string_view pair : SplitPairs(current)) {
        if (std::find(namesSet.begin(), namesSet.end(), CookiePairName(pair)) == namesSet.end())
            keep(pair);
    }
    std::string merged;
    for (const std::string_view pair : kept) {
        if (!merged.empty())
            merged += "; ";
        merged += pair;
    }
    return merged;
}

std::string SharedCookieText::Snapshot() const
{
    std::lock_guard guard(lock_);
    return text_;
}

void SharedCookieText::MergeReply(const std::vector<std::string>& replyPairs)
{
    std::lock_guard guard(lock_);
    text_ = MergeCookiePairs(text_, replyPairs);
}

void SharedCookieText::MergeReplies(const std::vector<std::vector<std::string>>& replies)
{
    std::lock_guard guard(lock_);
    for (const auto& reply : replies)
        text_ = MergeCookiePairs(text_, reply);
}

void SharedCookieText::Clear()
{
    std::lock_guard guard(lock_);
    text_.clear();
}

}  // namespace tarvelo
