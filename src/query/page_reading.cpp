#include "query/page_reading.h"

#include <algorithm>
#include <optional>

#include "text/ascii.h"
#include "text/codepage.h"
#include "text/extract_between.h"
#include "text/zero_terminated.h"

namespace tarvelo {

namespace {

using State = PageRead::State;

// How far the engine's "no results" sentence may reach from its start to its end: the
// query stands between them.
constexpr std::size_t kNoResultsReach = 2048;

// A page and which form of the markers it is searched with.
struct Page {
    std::string_view text;
    bool gbk = true;

    const std::string& Of(const Marker& marker) const { return gbk ? marker.gbk : marker.utf8; }
};

std::string Quoted(const Marker& marker)
{
    return "“" + marker.utf8 + "”";
}

PageRead Found(std::string value)
{
    if (value.size() > kLongestValue)
        return {State::kUnreadable, {}, "取到的值过长（" + std::to_string(value.size()) + " 字节）"};
    return {State::kFound, std::move(value), {}};
}

PageRead Unreadable(std::string lacks)
{
    return {State::kUnreadable, {}, "页面中没有" + std::move(lacks)};
}

bool SaysNoResults(const Page& page, const PageRules& rules)
{
    const std::ptrdiff_t at = FindText(page.text, page.Of(rules.noResultsStart));
    if (at == -1)
        return false;
    const std::size_t from = static_cast<std::size_t>(at - 1) + page.Of(rules.noResultsStart).size();
    const std::string_view rest = page.text.substr(from, kNoResultsReach);
    return rest.find(page.Of(rules.noResultsEnd)) != std::string_view::npos;
}

// A count cut from its phrase: absent only where the phrase begins without a number (or
// its end) after it, or the engine says it found nothing.
PageRead ReadCount(const Page& page, const PageRules& rules, const Marker& start, const Marker& end,
                   std::string_view name)
{
    std::string value = ExtractBetween(page.text, page.Of(start), page.Of(end));
    if (!value.empty())
        return Found(std::move(value));
    if (FindText(page.text, page.Of(start), 1, LetterCase::kIgnoreAscii) != -1)
        return {State::kAbsent, {}, "页面中没有" + std::string(name)};
    if (SaysNoResults(page, rules))
        return {State::kAbsent, {}, "搜索引擎没有找到相关网页"};
    return Unreadable(Quoted(start) + "……" + Quoted(end));
}

// Drops what is left of the tag a cut began inside, then every tag, then the spaces
// around: the address or date as a reader sees it.
std::string TextOf(std::string_view cut)
{
    const std::size_t close = cut.find('>');
    if (close != std::string_view::npos && close < cut.find('<'))
        cut.remove_prefix(close + 1);
    std::string text;
    bool inTag = false;
    for (const char c : cut) {
        if (c == '<')
            inTag = true;
        else if (c == '>')
            inTag = false;
        else if (!inTag)
            text += c;
    }
    for (std::size_t at; (at = text.find("&nbsp;")) != std::string::npos;)
        text.replace(at, 6, " ");
    const auto blank = [](char c) { return IsAsciiBlank(c); };
    text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), blank));
    text.erase(std::find_if_not(text.rbegin(), text.rend(), blank).base(), text.end());
    return text;
}

bool AddressNamesSite(std::string_view address, std::string_view domain)
{
    for (const std::string_view scheme : {"http://", "https://"}) {
        if (address.size() >= scheme.size()
            && FindText(address.substr(0, scheme.size()), scheme, 1, LetterCase::kIgnoreAscii) == 1) {
            address.remove_prefix(scheme.size());
            break;
        }
    }
    // The same prefix match as the needle's: a longer host or a path still counts.
    return !domain.empty() && address.starts_with(domain);
}

// The blocks of a GBK result page, each up to the next block's start; the whole page
// when no block start is set.
template <class Visit>
void ForEachBlock(std::string_view page, const PageRules& rules, const Visit& visit)
{
    if (!rules.blockStart.Set()) {
        visit(page);
        return;
    }
    const std::string& start = rules.blockStart.gbk;
    std::ptrdiff_t at = FindText(page, start, 1, LetterCase::kIgnoreAscii);
    while (at != -1) {
        const std::ptrdiff_t next =
            FindText(page, start, at + static_cast<std::ptrdiff_t>(start.size()), LetterCase::kIgnoreAscii);
        const std::size_t from = static_cast<std::size_t>(at - 1);
        const std::size_t to = next == -1 ? page.size() : static_cast<std::size_t>(next - 1);
        if (visit(page.substr(from, to - from)))
            return;
        at = next;
    }
}

// Every address a block shows or carries, until `take` says it has what it wanted.
template <class Take>
bool ForEachAddress(std::string_view block, const PageRules& rules, const Take& take)
{
    if (rules.addressStart.Set() && rules.addressEnd.Set()) {
        const std::string& start = rules.addressStart.gbk;
        std::ptrdiff_t at = FindText(block, start, 1, LetterCase::kIgnoreAscii);
        while (at != -1) {
            const std::ptrdiff_t after = at + static_cast<std::ptrdiff_t>(start.size());
            const std::ptrdiff_t end = FindText(block, rules.addressEnd.gbk, after, LetterCase::kIgnoreAscii);
            if (end == -1)
                break;
            const std::string address =
                TextOf(block.substr(static_cast<std::size_t>(after - 1), static_cast<std::size_t>(end - after)));
            if (!address.empty() && take(address))
                return true;
            at = FindText(block, start, end, LetterCase::kIgnoreAscii);
        }
    }
    if (rules.addressAttribute.Set()) {
        // ` mu="…"`: the name stands alone, so data-mu does not count.
        for (const char before : {' ', '\t', '\n'}) {
            const std::string attribute = std::string(1, before) + rules.addressAttribute.gbk + "=\"";
            for (std::size_t at = block.find(attribute); at != std::string_view::npos;
                 at = block.find(attribute, at + 1)) {
                const std::size_t from = at + attribute.size();
                const std::size_t quote = block.find('"', from);
                if (quote == std::string_view::npos)
                    break;
                if (quote > from && take(block.substr(from, quote - from)))
                    return true;
            }
        }
    }
    return false;
}

// The block of the first result whose address names the site, in a GBK page.
std::optional<std::string_view> BlockListing(std::string_view page, std::string_view domain, const PageRules& rules)
{
    std::optional<std::string_view> found;
    ForEachBlock(page, rules, [&](std::string_view block) {
        if (ForEachAddress(block, rules, [&](std::string_view address) { return AddressNamesSite(address, domain); }))
            found = block;
        return found.has_value();
    });
    return found;
}

// Whether a result page shows at least one result in the form the rules read.
bool ShowsResults(const Page& page, const PageRules& rules)
{
    const std::string& listing = page.Of(rules.listing);
    for (std::ptrdiff_t at = FindText(page.text, listing, 1, LetterCase::kIgnoreAscii); at != -1;
         at = FindText(page.text, listing, at + 1, LetterCase::kIgnoreAscii)) {
        std::size_t next = static_cast<std::size_t>(at - 1) + listing.size();
        while (next < page.text.size() && page.text[next] == ' ')
            ++next;
        if (next < page.text.size() && page.text[next] != '<' && !IsAsciiBlank(page.text[next]))
            return true;
    }
    if (!rules.ReadsAddresses())
        return false;
    const std::string converted = page.gbk ? std::string() : Utf8ToGbk(page.text);
    const std::string_view gbk = page.gbk ? page.text : std::string_view(converted);
    return ForEachAddress(gbk, rules, [](std::string_view) { return true; });
}

// What a result page without the site is: one that shows results, or says there are
// none, lets "not listed" be said.
PageRead NotListed(const Page& page, const PageRules& rules, std::string shown, std::string reason)
{
    if (ShowsResults(page, rules) || SaysNoResults(page, rules))
        return {State::kAbsent, std::move(shown), std::move(reason)};
    std::string lacks = "任何一条结果的网址（" + Quoted(rules.listing);
    if (rules.addressStart.Set())
        lacks += "、" + Quoted(rules.addressStart);
    if (rules.addressAttribute.Set())
        lacks += "、" + Quoted(rules.addressAttribute);
    lacks += "），也没有“没有找到”的说明";
    return Unreadable(std::move(lacks));
}

std::string WithDomain(std::string_view marker, std::string_view domain)
{
    std::string text(marker);
    if (const std::size_t at = text.find(kDomainPlaceholder); at != std::string::npos)
        text.replace(at, kDomainPlaceholder.size(), domain);
    return text;
}

// A value of a service's page (GBK): the page is the service's own when it holds its
// fixed label or the mark the value stands by; only such a page may lack the value.
PageRead ReadLabelledValue(std::string_view page, const Marker& start, const Marker& end, const Marker& label,
                           const Marker& mark, std::string_view name)
{
    std::string value = ExtractBetween(page, start.gbk, end.gbk);
    if (!value.empty())
        return Found(std::move(value));
    if (FindText(page, label.gbk) != -1 || FindText(page, mark.gbk, 1, LetterCase::kIgnoreAscii) != -1)
        return {State::kAbsent, {}, "页面中没有" + std::string(name)};
    return Unreadable(Quoted(label) + "，也没有" + Quoted(mark));
}

}  // namespace

bool SearchableAsSent(std::string_view marker)
{
    return !marker.empty() && marker.front() == '<' && std::all_of(marker.begin(), marker.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80 && c != '?';
    });
}

PageRead ReadInclusion(std::string_view gbkPage, const PageRules& rules)
{
    return ReadCount({UpToZeroByte(gbkPage)}, rules, rules.inclusionStart, rules.inclusionEnd, "收录数");
}

PageRead ReadBacklinks(std::string_view gbkPage, const PageRules& rules)
{
    const Page page{UpToZeroByte(gbkPage)};
    // The exact-case test decides whether "约" is cut off with the start marker.
    const bool approximate = FindText(page.text, rules.backlinksStartApprox.gbk) != -1;
    return ReadCount(page, rules, approximate ? rules.backlinksStartApprox : rules.backlinksStart, rules.backlinksEnd,
                     "反链数");
}

PageRead ReadListing(std::string_view utf8Page, std::string_view domain, const PageRules& rules)
{
    utf8Page = UpToZeroByte(utf8Page);
    const std::string needle = rules.needle.gbk + std::string(domain);
    // Most ranking pages are searched as sent, sparing their conversion.
    const bool asSent = SearchableAsSent(needle) && !rules.ReadsAddresses();
    const std::string converted = asSent ? std::string() : Utf8ToGbk(utf8Page);
    const Page page{asSent ? utf8Page : std::string_view(converted), !asSent};
    // A listed address that goes on past the domain still counts: a plain substring
    // search, case and spaces exact.
    if (FindText(page.text, needle) != -1)
        return {State::kFound, {}, {}};
    if (rules.ReadsAddresses() && BlockListing(page.text, domain, rules))
        return {State::kFound, {}, {}};
    return NotListed(page, rules, {}, {});
}

PageRead ReadSnapshot(std::string_view utf8Page, std::string_view domain, const PageRules& rules)
{
    utf8Page = UpToZeroByte(utf8Page);
    static const std::string kNone = Utf8ToGbk("无");
    const bool wholePage = rules.snapshotStart.utf8.find(kDomainPlaceholder) != std::string::npos;
    if (wholePage) {
        const std::string marker = WithDomain(rules.snapshotStart.gbk, domain);
        const bool asSent = SearchableAsSent(marker) && SearchableAsSent(rules.snapshotEnd.gbk);
        const std::string converted = asSent ? std::string() : Utf8ToGbk(utf8Page);
        const Page page{asSent ? utf8Page : std::string_view(converted), !asSent};
        // Presence needs the domain exactly as the cell holds it; the cut that follows
        // ignores letter case, so it may start at an earlier occurrence.
        if (FindText(page.text, marker) == -1)
            return NotListed(page, rules, kNone, "结果页没有以" + Quoted(rules.snapshotStart) + "列出本站");
        // The markers begin with "<", so the cut lies on character boundaries and
        // converting it alone gives the bytes it has in the converted page.
        std::string cut = ExtractBetween(page.text, marker, page.Of(rules.snapshotEnd));
        if (asSent)
            cut = Utf8ToGbk(cut);
        if (cut.empty())
            return {State::kAbsent, {}, "结果页列出了本站，但没有快照日期"};
        return Found(std::move(cut));
    }
    const std::string converted = Utf8ToGbk(utf8Page);
    const Page page{converted};
    const std::optional<std::string_view> block = BlockListing(page.text, domain, rules);
    if (!block)
        return NotListed(page, rules, kNone, "结果页没有列出本站");
    const std::string cut = ExtractBetween(*block, rules.snapshotStart.gbk, rules.snapshotEnd.gbk);
    std::string date = cut.empty() ? std::string() : TextOf(cut);
    if (date.empty())
        return {State::kAbsent, {}, "结果页列出了本站，但没有快照日期"};
    return Found(std::move(date));
}

PageRead ReadWeight(std::string_view gbkRankPage, const PageRules& rules)
{
    return ReadLabelledValue(UpToZeroByte(gbkRankPage), rules.weightStart, rules.weightEnd, rules.rankLabel,
                             rules.weightStart, "权重图标");
}

PageRead ReadTraffic(std::string_view gbkRankPage, const PageRules& rules)
{
    return ReadLabelledValue(UpToZeroByte(gbkRankPage), rules.trafficStart, rules.trafficEnd, rules.rankLabel,
                             rules.weightStart, "预计来路");
}

PageRead ReadSiteIp(std::string_view gbkIpPage, const PageRules& rules)
{
    return ReadLabelledValue(UpToZeroByte(gbkIpPage), rules.siteIpStart, rules.siteIpEnd, rules.siteIpLabel,
                             rules.siteIpEnd, "地址");
}

}  // namespace tarvelo
