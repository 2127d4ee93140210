/*
 * Checks settings values before they are used and answers with a message for the first problem
 * found, or with nothing. Proxy and webhook URLs first go through textual checks that give
 * specific messages. They then go to libcurl's URL parser, so a URL libcurl would refuse at
 * transfer time is refused here. ValidateSettings walks the [hosts] entries and then every key
 * table, dispatching on each key's kind, and adds the back-off rule that ties two keys together.
 * The masking and secret tests at the end forward to the text helpers.
 */
#include "settings/settings.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <memory>

#include "text/ascii.h"
#include "text/mask_secrets.h"

namespace tarvelo {
namespace {

// Plain socks5 is not in this list. CheckProxyUrl answers it with its own message pointing to
// socks5h.
constexpr std::array<std::string_view, 3> kProxySchemes{"http", "https", "socks5h"};

// ASCII letters, digits, dot, hyphen and underscore only, so any non-ASCII byte fails.
bool IsHostCharacter(char c)
{
    return IsAsciiAlphanumeric(c) || c == '.' || c == '-' || c == '_';
}

bool IsHexDigit(char c)
{
    // Folded with AsciiLower, so A to F pass as well as a to f.
    return (c >= '0' && c <= '9') || (AsciiLower(c) >= 'a' && AsciiLower(c) <= 'f');
}

bool IsAllDigits(std::string_view text)
{
    // An empty string is not all digits, so an empty port such as the one in "host:" fails
    // CheckPort.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::string> CheckPort(std::string_view port)
{
    // The length test runs before stoi, and || stops at the first failure, so a long digit run
    // never reaches stoi. For example, "00080" has five characters, converts to 80, and passes,
    // while "0" fails the lower bound.
    if (!IsAllDigits(port) || port.size() > 5 || std::stoi(std::string(port)) < 1
        || std::stoi(std::string(port)) > 65535)
        return "端口必须是 1 到 65535 之间的整数";
    return std::nullopt;
}

// The list's length and each proxy, as [proxies] holds them.
std::optional<SettingsProblem> CheckProxyList(const std::vector<std::string>& list)
{
    // The list's length is checked before any item.
    const std::string table(Section(kProxyListKey.section).name);
    const std::string key = "[" + table + "] 的键 \"" + std::string(kProxyListKey.name) + "\"";
    if (list.size() > kMaxProxies)
        return SettingsProblem{table, std::string(kProxyListKey.name), -1,
                               key + " 最多 " + std::to_string(kMaxProxies) + " 项"};
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (std::optional<std::string> problem = CheckProxyUrl(list[i])) {
            // Stops at the first bad proxy. The index in the problem is 0-based, while the message
            // counts from 1; -1 in the length problem stands for the whole list.
            return SettingsProblem{table, std::string(kProxyListKey.name), static_cast<int>(i),
                                   key + " 第 " + std::to_string(i + 1) + " 项：" + *problem};
        }
    }
    return std::nullopt;
}

}  // namespace

std::string ToLowerAscii(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), AsciiLower);
    return lower;
}

std::string IntegerKeyProblem(const SettingKey& key)
{
    return "键 \"" + std::string(key.name) + "\" 必须是 " + KeyRange(key) + " 之间的整数";
}

// The checks run in this order so that a pasted URL gets the protocol message first, since "://"
// would also trip the slash and colon tests after it.
std::optional<std::string> CheckHostName(std::string_view host)
{
    if (host.empty())
        return "主机名是空的";
    if (host.find("://") != std::string_view::npos)
        return "主机名不要带 http:// 之类的协议，只写主机名，例如 www.baidu.com";
    if (host.find('/') != std::string_view::npos)
        return "主机名不能带路径，只写主机名，例如 www.baidu.com";
    if (host.find(':') != std::string_view::npos)
        return "主机名不能带端口，只写主机名，例如 www.baidu.com";
    if (host.size() > 253)
        return "主机名太长（最多 253 个字符）";
    if (!std::all_of(host.begin(), host.end(), IsHostCharacter))
        return "主机名只能由字母、数字、点、- 和 _ 组成";
    // Rejects empty labels, for example ".a.com", "a.com." or "a..com".
    if (host.front() == '.' || host.back() == '.' || host.find("..") != std::string_view::npos)
        return "主机名的开头、结尾不能是点，也不能有连续的点";
    return std::nullopt;
}

std::optional<std::string> CheckProxyUrl(std::string_view url)
{
    const std::string kSchemes = "只能是 http://、https:// 或 socks5h://";
    const std::string kEscapes = "（用户名或密码中的 @ / ? # : 请写成 %40 %2F %3F %23 %3A）";
    if (url.empty())
        return "代理地址是空的";
    if (url.size() > kMaxProxyUrlLength)
        return "代理地址太长（最多 " + std::to_string(kMaxProxyUrlLength) + " 个字符）";
    // Space, control bytes and DEL are refused. Bytes of 0x80 and above pass this test and are
    // left to the later checks.
    if (std::any_of(url.begin(), url.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte <= 0x20 || byte == 0x7f;
        }))
        return "代理地址中不能有空格或控制字符";

    const std::size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos)
        return "代理地址必须以协议开头，" + kSchemes;
    const std::string scheme = ToLowerAscii(url.substr(0, schemeEnd));
    if (std::find(kProxySchemes.begin(), kProxySchemes.end(), scheme) == kProxySchemes.end()) {
        if (scheme == "socks5")
            return "不支持 socks5://，请写 socks5h://（由代理解析主机名，不在本机查询）";
        // The scheme is echoed back only when it is non-empty and alphanumeric; any other scheme
        // gets the general wording.
        const bool quotable = !scheme.empty() && std::all_of(scheme.begin(), scheme.end(), IsAsciiAlphanumeric);
        return (quotable ? "不支持协议 \"" + scheme + "://\"，" : std::string("代理地址的协议不对，")) + kSchemes;
    }

    const std::string_view afterScheme = url.substr(schemeEnd + 3);
    const std::size_t authorityEnd = std::min(afterScheme.find_first_of("/?#"), afterScheme.size());
    const std::string_view authority = afterScheme.substr(0, authorityEnd);
    const std::string_view tail = afterScheme.substr(authorityEnd);
    if (!tail.empty() && tail != "/")
        return "代理地址只能有主机和端口，后面不能有路径、? 或 #" + kEscapes;
    // A second @ means one was left unescaped in the user name or password.
    if (std::count(authority.begin(), authority.end(), '@') > 1)
        return "代理地址中有多个 @" + kEscapes;

    std::string_view hostPort = authority;
    if (const std::size_t at = authority.find('@'); at != std::string_view::npos) {
        const std::string_view userinfo = authority.substr(0, at);
        if (userinfo.empty() || userinfo.front() == ':')
            return "代理地址的用户名是空的";
        hostPort = authority.substr(at + 1);
    }
    if (hostPort.empty())
        return "代理地址缺少主机名";

    std::optional<std::string_view> port;
    if (hostPort.front() == '[') {
        const std::size_t close = hostPort.find(']');
        if (close == std::string_view::npos)
            return "代理地址的 IPv6 地址缺少 ]";
        // The text strictly between the brackets.
        const std::string_view address = hostPort.substr(1, close - 1);
        if (address.empty() || !std::all_of(address.begin(), address.end(), [](char c) {
                return IsHexDigit(c) || c == ':' || c == '.';
            }))
            return "代理地址的 IPv6 地址不对";
        // libcurl takes only a real IPv6 address in brackets ("[1]" is not one).
        in6_addr parsed{};
        // The character test alone would pass "[1]" or "[::::]", so inet_pton settles it.
        if (inet_pton(AF_INET6, std::string(address).c_str(), &parsed) != 1)
            return "代理地址的 IPv6 地址不对";
        // After the ] there may be nothing, or : with a port. "[::1]:" leaves an empty port, which
        // CheckPort refuses.
        const std::string_view after = hostPort.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return "代理地址的 ] 后面只能是 :端口";
            port = after.substr(1);
        }
    } else {
        // The first colon splits host from port. An unbracketed IPv6 address such as "fe80::1"
        // therefore gives host "fe80" and port ":1", which fails as a port.
        const std::size_t colon = hostPort.find(':');
        const std::string_view host = hostPort.substr(0, colon);
        if (host.empty())
            return "代理地址缺少主机名";
        if (!std::all_of(host.begin(), host.end(), IsHostCharacter))
            return "代理的主机名只能由字母、数字、点、- 和 _ 组成" + kEscapes;
        if (host.size() > 253)
            return "代理的主机名太长（最多 253 个字符）";
        // Digits and dots only is meant as an IPv4 address; one that is not four numbers up
        // to 255 would be looked up as a name and never found.
        in_addr parsed{};
        if (std::all_of(host.begin(), host.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; })
            && inet_pton(AF_INET, std::string(host).c_str(), &parsed) != 1)
            return "代理地址的 IPv4 地址不对（须是 0 到 255 的四个数，以点分隔）";
        if (colon != std::string_view::npos)
            port = hostPort.substr(colon + 1);
    }
    // No port is not a problem; the port is checked only when one was written.
    if (port) {
        if (std::optional<std::string> problem = CheckPort(*port))
            return "代理地址的" + *problem;
    }
    // Last, the URL as the transfer will read it: libcurl parses a proxy with these flags
    // and refuses whatever does not parse, quoting the whole URL as it does.
    const std::unique_ptr<CURLU, void (*)(CURLU*)> parsed(curl_url(), curl_url_cleanup);
    // curl_url returns null only when it cannot allocate the handle.
    if (!parsed)
        return "代理地址无法检查（内存不足）";
    // CURLU_NON_SUPPORT_SCHEME lets schemes this libcurl build does not handle still parse. A
    // scheme is always present by now, so CURLU_GUESS_SCHEME has nothing to guess.
    const CURLUcode refused = curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(),
                                           CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME);
    if (refused != CURLUE_OK)
        return std::string("代理地址的写法不被网络库接受（") + curl_url_strerror(refused) + "）";
    return std::nullopt;
}

namespace {

// Unlike the URL checks, a space passes here; only bytes below 0x20 and DEL count.
bool HoldsControlCharacter(std::string_view text)
{
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

}  // namespace

std::optional<std::string> CheckPagesFilePath(std::string_view path)
{
    if (HoldsControlCharacter(path))
        return "文件路径不能含控制字符";
    return std::nullopt;
}

std::optional<std::string> CheckCheckWord(std::string_view word)
{
    if (HoldsControlCharacter(word))
        return "不能含控制字符";
    // A comma is refused along with control characters.
    if (word.find(',') != std::string_view::npos)
        return "不能含逗号";
    return std::nullopt;
}

std::optional<std::string> CheckWebhookUrl(std::string_view url)
{
    // An empty URL means no webhook and passes.
    if (url.empty())
        return std::nullopt;
    if (url.size() > static_cast<std::size_t>(kWebhookKey.maximum))
        return "网址太长（最多 " + std::to_string(kWebhookKey.maximum) + " 个字符）";
    if (std::any_of(url.begin(), url.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte <= 0x20 || byte == 0x7f;
        }))
        return "网址中不能有空格或控制字符";
    const std::size_t schemeEnd = url.find("://");
    // Without "://" the scheme is empty and fails the next test, so the substr below only runs
    // once the separator was found.
    const std::string scheme = schemeEnd == std::string_view::npos ? "" : ToLowerAscii(url.substr(0, schemeEnd));
    if (scheme != "http" && scheme != "https")
        return "网址必须以 http:// 或 https:// 开头";
    const std::string_view afterScheme = url.substr(schemeEnd + 3);
    const std::string_view authority =
        afterScheme.substr(0, std::min(afterScheme.find_first_of("/?#"), afterScheme.size()));
    const std::size_t at = authority.rfind('@');
    const std::string_view hostPort = at == std::string_view::npos ? authority : authority.substr(at + 1);
    if (hostPort.empty() || hostPort.front() == ':')
        return "网址缺少主机名";
    // The URL as the POST will read it: whatever libcurl refuses is refused here.
    const std::unique_ptr<CURLU, void (*)(CURLU*)> parsed(curl_url(), curl_url_cleanup);
    if (!parsed)
        return "网址无法检查（内存不足）";
    // With no flags, libcurl refuses any scheme it does not support, on top of the http and https
    // test above.
    const CURLUcode refused = curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0);
    if (refused != CURLUE_OK)
        return std::string("网址的写法不被网络库接受（") + curl_url_strerror(refused) + "）";
    return std::nullopt;
}

// Returns only the first problem, checking [hosts] before the key tables in kKeyTableSections
// order.
std::optional<SettingsProblem> ValidateSettings(const Settings& settings)
{
    // Both bounds are inclusive.
    auto outside = [](const SettingKey& key, long long value) { return value < key.minimum || value > key.maximum; };

    for (const auto& [host, pacing] : settings.hosts) {
        const std::string table = "hosts.\"" + host + "\"";
        // A host name field may hold a pasted URL, password and all.
        const std::string shown = MaskUrlSecrets(host);
        if (std::optional<std::string> problem = CheckHostName(host))
            return SettingsProblem{"hosts", shown, -1, "主机名 \"" + shown + "\" 不可用：" + *problem};
        // Host names must already be in lower case: "Example.com" is refused, not folded.
        if (host != ToLowerAscii(host))
            return SettingsProblem{"hosts", shown, -1, "主机名 \"" + shown + "\" 须为小写"};
        for (const KeyPlace* place : KeysOf(SettingsSection::kHosts)) {
            // Each [hosts] key's place points at the integer field in the pacing entry it reads.
            if (outside(*place->key, pacing.*place->host)) {
                return SettingsProblem{table, std::string(place->key->name), -1,
                                       "[" + table + "] 的" + IntegerKeyProblem(*place->key)};
            }
        }
    }

    for (const SettingsSection section : kKeyTableSections) {
        const std::string table(Section(section).name);
        for (const KeyPlace* place : KeysOf(section)) {
            const SettingKey& key = *place->key;
            // A proxy-list problem comes fully built from CheckProxyList; a text key uses its own
            // checkText.
            if (key.kind == KeyKind::kProxyList) {
                if (std::optional<SettingsProblem> problem = CheckProxyList(place->List(settings)))
                    return problem;
            } else if (key.kind == KeyKind::kText) {
                if (std::optional<std::string> problem = key.checkText(place->Text(settings))) {
                    return SettingsProblem{table, std::string(key.name), -1,
                                           "[" + table + "] 的键 \"" + std::string(key.name) + "\"：" + *problem};
                }
            } else if (key.kind == KeyKind::kInteger && outside(key, place->Get(settings))) {
                return SettingsProblem{table, std::string(key.name), -1, "[" + table + "] 的" + IntegerKeyProblem(key)};
            }
        }
        const BackoffSettings& backoff = settings.backoff;
        // This runs after every back-off key's own range check, so both values are in range here.
        // For example, a first pause of 30 with a maximum of 10 is refused.
        if (section == SettingsSection::kBackoff && backoff.maxPauseS < backoff.firstPauseS) {
            return SettingsProblem{table, std::string(kMaxPauseSKey.name), -1,
                                   "[" + table + "] 的键 \"" + std::string(kMaxPauseSKey.name) + "\"（"
                                       + std::to_string(backoff.maxPauseS) + "）不能小于 \""
                                       + std::string(kFirstPauseSKey.name) + "\"（"
                                       + std::to_string(backoff.firstPauseS) + "）"};
        }
    }
    return std::nullopt;
}

bool ProxyHasPassword(std::string_view url)
{
    // Both this and WebhookHasToken answer with the same UrlHasSecrets test.
    return UrlHasSecrets(url);
}

bool WebhookHasToken(std::string_view url)
{
    return UrlHasSecrets(url);
}

std::string MaskProxyPassword(std::string_view url)
{
    return MaskUrlSecrets(url);
}

std::string MaskPasswordsInText(std::string_view text)
{
    return MaskUrlPasswords(text);
}

}  // namespace tarvelo
