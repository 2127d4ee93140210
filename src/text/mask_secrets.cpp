#include "text/mask_secrets.h"

#include <algorithm>
#include <optional>

#include "text/ascii.h"

namespace tarvelo {

namespace {

bool EndsUrl(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7f || c == '<' || c == '>' || c == '`';
}

bool IsPort(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether `authority` reads as a host with an optional port, and so holds no password.
bool IsHostAndPort(std::string_view authority)
{
    if (authority.empty())
        return false;
    if (authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return false;
        const std::string_view after = authority.substr(close + 1);
        return after.empty() || (after.front() == ':' && IsPort(after.substr(1)));
    }
    const std::size_t colon = authority.find(':');
    const std::string_view host = authority.substr(0, colon);
    const bool hostOk = !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        return IsAsciiAlphanumeric(c) || c == '.' || c == '-' || c == '_' || c == '%' || c == '~'
               || static_cast<unsigned char>(c) >= 0x80;
    });
    return hostOk && (colon == std::string_view::npos || IsPort(authority.substr(colon + 1)));
}

struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
};

std::string_view UpToPath(std::string_view url)
{
    return url.substr(0, std::min(url.find_first_of("/?#"), url.size()));
}

// Whether the '@' at `at`, past the authority, ends user information that ran over an
// unescaped '/' ("alice:2024/pw@host", where "alice:2024" reads as a host and port): a
// host follows it, and nothing before it belongs to a query.
bool EndsUserInformation(std::string_view url, std::size_t authorityEnd, std::size_t at)
{
    return url.substr(authorityEnd, at - authorityEnd).find_first_of("?=") == std::string_view::npos
           && IsHostAndPort(UpToPath(url.substr(at + 1)));
}

// The password of the URL whose authority starts at `from` and which ends at `urlEnd`.
std::optional<Span> FindPassword(std::string_view text, std::size_t from, std::size_t urlEnd)
{
    const std::string_view url = text.substr(from, urlEnd - from);
    const std::string_view authority = UpToPath(url);
    std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos) {
        at = url.rfind('@');
        if (at == std::string_view::npos
            || (IsHostAndPort(authority) && !EndsUserInformation(url, authority.size(), at)))
            return std::nullopt;
    }
    const std::size_t colon = url.substr(0, at).find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    return Span{from + colon + 1, from + at};
}

std::size_t UrlEnd(std::string_view text, std::size_t from)
{
    std::size_t end = from;
    while (end < text.size() && !EndsUrl(text[end]))
        ++end;
    return end;
}

bool IsSchemeCharacter(char c)
{
    return IsAsciiAlphanumeric(c) || c == '+' || c == '-' || c == '.';
}

// Whether a quote at `at` closes a quoted URL: what follows it cannot go on a URL, and
// no '@' follows before a blank (else the quote was part of a password).
bool ClosesQuote(std::string_view text, std::size_t at, std::size_t lineEnd)
{
    if (at + 1 >= lineEnd)
        return true;
    const char next = text[at + 1];
    if (!IsAsciiBlank(next) && static_cast<unsigned char>(next) < 0x80
        && std::string_view(",.;:)]}>").find(next) == std::string_view::npos)
        return false;
    for (std::size_t i = at + 1; i<lineEnd&& static_cast<unsigned char>(text[i])> 0x20; ++i) {
        if (text[i] == '@')
            return false;
    }
    return true;
}

// Where the URL whose "://" is at `schemeEnd` ends. A URL in quotes, as libcurl quotes
// one it refuses, runs to its closing quote even over a blank: a password with a space
// or a quote in it is still a password. A URL whose user and password ran over a blank
// (its authority no host, and an '@' further on the same line) runs to that '@'.
std::size_t UrlEndAround(std::string_view text, std::size_t schemeEnd)
{
    const std::size_t from = schemeEnd + 3;
    const std::size_t lineEnd = std::min(text.find('\n', from), text.size());
    std::size_t schemeStart = schemeEnd;
    while (schemeStart > 0 && IsSchemeCharacter(text[schemeStart - 1]))
        --schemeStart;
    if (schemeStart > 0 && (text[schemeStart - 1] == '\'' || text[schemeStart - 1] == '"')) {
        // Never past the next URL: no password holds a "://".
        const char quote = text[schemeStart - 1];
        const std::size_t limit = std::min(text.find("://", from), lineEnd);
        for (std::size_t at = text.find(quote, from); at < limit; at = text.find(quote, at + 1)) {
            if (ClosesQuote(text, at, lineEnd))
                return at;
        }
    }
    std::size_t end = UrlEnd(text, from);
    if (end >= lineEnd)
        return end;
    const std::string_view url = text.substr(from, end - from);
    const std::string_view authority = UpToPath(url);
    if (url.find('@') == std::string_view::npos && authority.find(':') != std::string_view::npos
        && !IsHostAndPort(authority)) {
        const std::size_t nextUrl = std::min(text.find("://", end), lineEnd);
        const std::size_t at = text.substr(0, nextUrl).find('@', end);
        if (at != std::string_view::npos)
            end = UrlEnd(text, at);
    }
    return end;
}

struct MaskedQuery {
    std::string url;
    bool hidden = false;  // some value was there to hide
};

MaskedQuery MaskQueryValues(std::string url)
{
    const std::size_t schemeEnd = url.find("://");
    const std::size_t from = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
    const std::size_t question = url.find('?', from);
    // A '?' after the fragment's '#' starts no query.
    if (question == std::string::npos || question > url.find('#', from))
        return {std::move(url), false};
    const std::size_t queryEnd = std::min(url.find('#', question), url.size());
    const std::string_view query = std::string_view(url).substr(question + 1, queryEnd - question - 1);
    std::string masked;
    bool hidden = false;
    for (std::size_t begin = 0; begin <= query.size();) {
        const std::size_t end = std::min(query.find('&', begin), query.size());
        const std::string_view part = query.substr(begin, end - begin);
        const std::size_t equals = part.find('=');
        // A parameter without '=' may be the token itself.
        const bool bare = equals == std::string_view::npos;
        if (!part.empty() && (bare || equals + 1 < part.size())) {
            if (!bare)
                masked += part.substr(0, equals + 1);
            masked += kPasswordMask;
            hidden = true;
        } else {
            masked += part;
        }
        if (end < query.size())
            masked += '&';
        begin = end + 1;
    }
    return {url.substr(0, question + 1) + masked + url.substr(queryEnd), hidden};
}

// A path segment that reads as a key rather than a name: long, made of the characters
// keys are written in (letters, digits, '-', '_', ':' and base64's '+' and '='), and
// mixing letters with digits, holding a ':', '+' or '=', or very long. Services that put
// the secret in the path (".../services/T01/B02/Xy7...", "/bot123456:AAH.../send") write
// it so; "***" is one already hidden.
bool LooksLikeKey(std::string_view segment)
{
    constexpr std::size_t kShortestKey = 16;
    constexpr std::size_t kShortestPlainKey = 32;
    if (segment == kPasswordMask)
        return true;
    if (segment.size() < kShortestKey)
        return false;
    bool letters = false;
    bool digits = false;
    bool marks = false;
    for (const char c : segment) {
        if (c >= '0' && c <= '9')
            digits = true;
        else if (IsAsciiAlphanumeric(c))
            letters = true;
        else if (c == ':' || c == '+' || c == '=')
            marks = true;
        else if (c != '-' && c != '_')
            return false;
    }
    return (letters && digits) || (letters && marks) || segment.size() >= kShortestPlainKey;
}

// A path segment with its matrix parameters (";name=value"), each value hidden as a query
// value is; a parameter without '=' may be the token itself.
MaskedQuery MaskSegment(std::string_view segment)
{
    const std::size_t semicolon = segment.find(';');
    const std::string_view head = segment.substr(0, semicolon);
    MaskedQuery masked{LooksLikeKey(head) ? std::string(kPasswordMask) : std::string(head), false};
    masked.hidden = LooksLikeKey(head);
    if (semicolon == std::string_view::npos)
        return masked;
    for (std::size_t begin = semicolon + 1; begin <= segment.size();) {
        const std::size_t end = std::min(segment.find(';', begin), segment.size());
        const std::string_view part = segment.substr(begin, end - begin);
        const std::size_t equals = part.find('=');
        masked.url += ';';
        if (!part.empty() && (equals == std::string_view::npos || equals + 1 < part.size())) {
            if (equals != std::string_view::npos)
                masked.url += part.substr(0, equals + 1);
            masked.url += kPasswordMask;
            masked.hidden = true;
        } else {
            masked.url += part;
        }
        begin = end + 1;
    }
    return masked;
}

// The user name of a URL that has one without a password ("http://TOKEN@host/x"), as
// "***": such a name is often the key itself. A password is MaskUrlPassword's.
MaskedQuery MaskUserName(std::string url)
{
    const std::size_t schemeEnd = url.find("://");
    const std::size_t from = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
    const std::string_view authority = UpToPath(std::string_view(url).substr(from));
    const std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos || authority.substr(0, at).find(':') != std::string_view::npos)
        return {std::move(url), false};
    if (authority.substr(0, at) == kPasswordMask)
        return {std::move(url), true};
    return {url.substr(0, from) + std::string(kPasswordMask) + url.substr(from + at), true};
}

MaskedQuery MaskPathKeys(std::string url)
{
    const std::size_t schemeEnd = url.find("://");
    const std::size_t from = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
    const std::size_t pathStart = url.find('/', from);
    const std::size_t pathEnd = std::min({url.find('?', from), url.find('#', from), url.size()});
    if (pathStart >= pathEnd)
        return {std::move(url), false};
    std::string masked = url.substr(0, pathStart);
    bool hidden = false;
    for (std::size_t begin = pathStart + 1; begin <= pathEnd;) {
        const std::size_t end = std::min(url.find('/', begin), pathEnd);
        const MaskedQuery segment = MaskSegment(std::string_view(url).substr(begin, end - begin));
        masked += '/';
        masked += segment.url;
        hidden = hidden || segment.hidden;
        begin = end + 1;
    }
    return {masked + url.substr(pathEnd), hidden};
}

}  // namespace

std::string MaskUrlSecrets(std::string_view url)
{
    return MaskQueryValues(MaskPathKeys(MaskUserName(MaskUrlPassword(url)).url).url).url;
}

bool UrlHasSecrets(std::string_view url)
{
    return UrlHasPassword(url) || MaskUserName(std::string(url)).hidden || MaskPathKeys(std::string(url)).hidden
           || MaskQueryValues(std::string(url)).hidden;
}

std::string MaskUrlPasswords(std::string_view text)
{
    std::string masked;
    std::size_t copied = 0;
    std::size_t search = 0;
    for (;;) {
        const std::size_t schemeEnd = text.find("://", search);
        if (schemeEnd == std::string_view::npos)
            break;
        const std::size_t from = schemeEnd + 3;
        const std::size_t urlEnd = UrlEndAround(text, schemeEnd);
        if (const std::optional<Span> password = FindPassword(text, from, urlEnd)) {
            masked.append(text.substr(copied, password->begin - copied));
            masked.append(kPasswordMask);
            copied = password->end;
        }
        search = std::max(urlEnd, from);
    }
    if (copied == 0)
        return std::string(text);
    masked.append(text.substr(copied));
    return masked;
}

bool UrlHasPassword(std::string_view url)
{
    const std::size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos)
        return FindPassword(url, 0, UrlEnd(url, 0)).has_value();
    return FindPassword(url, schemeEnd + 3, UrlEndAround(url, schemeEnd)).has_value();
}

std::string MaskUrlPassword(std::string_view url)
{
    if (url.find("://") != std::string_view::npos)
        return MaskUrlPasswords(url);
    const std::optional<Span> password = FindPassword(url, 0, UrlEnd(url, 0));
    if (!password)
        return MaskUrlPasswords(url);
    return std::string(url.substr(0, password->begin)) + std::string(kPasswordMask)
           + MaskUrlPasswords(url.substr(password->end));
}

}  // namespace tarvelo
