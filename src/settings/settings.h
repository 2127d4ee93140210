#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings_keys.h"

namespace tarvelo {

// Pacing of the requests to one host, all workers together. Zero means "none": no gap,
// no jitter, no cap.
struct HostPacing {
    int minGapMs = kMinGapMsKey.Default();        // between the starts of two requests
    int jitterMs = kJitterMsKey.Default();        // plus a random 0..jitterMs for each gap
    int maxParallel = kMaxParallelKey.Default();  // requests in flight at once

    bool operator==(const HostPacing&) const = default;
};

// What to do when a service blocks us.
struct BackoffSettings {
    bool enabled = kEnabledKey.fallback != 0;
    int firstPauseS = kFirstPauseSKey.Default();  // the first pause; each further block doubles it
    int maxPauseS = kMaxPauseSKey.Default();
    int tries = kTriesKey.Default();  // sends of one blocked request before it counts as blocked

    bool operator==(const BackoffSettings&) const = default;
};

struct ProxySettings {
    // Proxy URLs as the user wrote them, passwords included: hand them to a transfer,
    // never to a person (see MaskProxyPassword).
    std::vector<std::string> list;
    int restAfterFailures = kRestAfterFailuresKey.Default();  // failures in a row before a proxy rests
    int restS = kRestSKey.Default();

    bool operator==(const ProxySettings&) const = default;
};

// How long the history keeps its passes.
struct HistorySettings {
    int keepDays = kKeepDaysKey.Default();  // passes older than this are dropped after each run; 0 keeps all

    bool operator==(const HistorySettings&) const = default;
};

// What [alerts] watches after each pass; every rule is off unless the file sets it.
struct AlertSettings {
    int rankDropPages = kRankDropPagesKey.Default();  // a keyword's page worse by this many or more; 0 off
    bool rankLost = kRankLostKey.fallback != 0;       // a keyword in the first 10 pages is no longer
    int inclusionDropPercent = kInclusionDropPercentKey.Default();  // 收录 fell by this many percent or more; 0 off
    int backlinksDropPercent = kBacklinksDropPercentKey.Default();  // 反链 the same
    bool weightChange = kWeightChangeKey.fallback != 0;             // 权重 changed either way
    bool ipChange = kIpChangeKey.fallback != 0;                     // 网站ip changed
    // A pass is suspect when more than this share of the rankings found before are gone
    // (see JudgePass); 0 never.
    int suspectShare = kSuspectShareKey.Default();
    // Where each pass's alerts are POSTed; empty for none. It may carry a token: hand it
    // to the POST, never to a person (see MaskWebhookUrl).
    std::string webhook;

    bool operator==(const AlertSettings&) const = default;
};

// Which page rules a pass reads with: a file of the user's, or the data folder's.
struct PageSettings {
    std::string file;  // empty: pages.toml in the data folder, or the built-in rules

    bool operator==(const PageSettings&) const = default;
};

// What "检查页面" asks with when the list's own site and keyword will not do.
struct CheckSettings {
    std::string site;     // UTF-8; empty: the list's first site (the window's current row)
    std::string keyword;  // UTF-8; empty: the site's first keyword

    bool operator==(const CheckSettings&) const = default;
};

// Everything tarvelo.toml holds. A default Settings is a program without the file:
// no pacing, no proxies, back-off on.
struct Settings {
    std::map<std::string, HostPacing> hosts;  // keyed by lower-case host name
    BackoffSettings backoff;
    ProxySettings proxies;
    HistorySettings history;
    AlertSettings alerts;
    PageSettings pages;
    CheckSettings check;

    bool operator==(const Settings&) const = default;
};

// Where each key's value lives, every key in the order the file and the window show
// them. A key of the host tables is a field of each host's pacing; the others are
// fields of the Settings.
struct KeyPlace {
    const SettingKey* key;
    int HostPacing::*host = nullptr;
    int& (*integer)(Settings&) = nullptr;
    bool& (*flag)(Settings&) = nullptr;
    std::vector<std::string>& (*list)(Settings&) = nullptr;
    std::string& (*text)(Settings&) = nullptr;

    // An integer or a switch (0 or 1) of a table other than the hosts'.
    long long Get(const Settings& settings) const;
    void Set(Settings& settings, long long value) const;
    const std::vector<std::string>& List(const Settings& settings) const;
    const std::string& Text(const Settings& settings) const;
};

inline constexpr std::array<KeyPlace, 22> kSettingKeys{{
    {.key = &kMinGapMsKey, .host = &HostPacing::minGapMs},
    {.key = &kJitterMsKey, .host = &HostPacing::jitterMs},
    {.key = &kMaxParallelKey, .host = &HostPacing::maxParallel},
    {.key = &kEnabledKey, .flag = [](Settings& s) -> bool& { return s.backoff.enabled; }},
    {.key = &kFirstPauseSKey, .integer = [](Settings& s) -> int& { return s.backoff.firstPauseS; }},
    {.key = &kMaxPauseSKey, .integer = [](Settings& s) -> int& { return s.backoff.maxPauseS; }},
    {.key = &kTriesKey, .integer = [](Settings& s) -> int& { return s.backoff.tries; }},
    {.key = &kProxyListKey, .list = [](Settings& s) -> std::vector<std::string>& { return s.proxies.list; }},
    {.key = &kRestAfterFailuresKey, .integer = [](Settings& s) -> int& { return s.proxies.restAfterFailures; }},
    {.key = &kRestSKey, .integer = [](Settings& s) -> int& { return s.proxies.restS; }},
    {.key = &kKeepDaysKey, .integer = [](Settings& s) -> int& { return s.history.keepDays; }},
    {.key = &kRankDropPagesKey, .integer = [](Settings& s) -> int& { return s.alerts.rankDropPages; }},
    {.key = &kRankLostKey, .flag = [](Settings& s) -> bool& { return s.alerts.rankLost; }},
    {.key = &kInclusionDropPercentKey, .integer = [](Settings& s) -> int& { return s.alerts.inclusionDropPercent; }},
    {.key = &kBacklinksDropPercentKey, .integer = [](Settings& s) -> int& { return s.alerts.backlinksDropPercent; }},
    {.key = &kWeightChangeKey, .flag = [](Settings& s) -> bool& { return s.alerts.weightChange; }},
    {.key = &kIpChangeKey, .flag = [](Settings& s) -> bool& { return s.alerts.ipChange; }},
    {.key = &kSuspectShareKey, .integer = [](Settings& s) -> int& { return s.alerts.suspectShare; }},
    {.key = &kWebhookKey, .text = [](Settings& s) -> std::string& { return s.alerts.webhook; }},
    {.key = &kPagesFileKey, .text = [](Settings& s) -> std::string& { return s.pages.file; }},
    {.key = &kCheckSiteKey, .text = [](Settings& s) -> std::string& { return s.check.site; }},
    {.key = &kCheckKeywordKey, .text = [](Settings& s) -> std::string& { return s.check.keyword; }},
}};

// The keys of one table, in order.
std::vector<const KeyPlace*> KeysOf(SettingsSection section);

// The key `name` of `section` names, under its name of today or a former one (then
// `renamed` is set), or nothing.
const KeyPlace* FindKey(SettingsSection section, std::string_view name, KeyRenames renames = kKeyRenames,
                        bool* renamed = nullptr);

// "min_gap_ms、jitter_ms、max_parallel": the keys of a table, for a message.
std::string KeyNames(SettingsSection section);

// "0 到 600000" or "true 或 false", as the sample and the messages word a key's bounds.
std::string KeyRange(const SettingKey& key);

// "键 "min_gap_ms" 必须是 0 到 600000 之间的整数": what any bad value of `key` is told.
std::string IntegerKeyProblem(const SettingKey& key);

// Why `host` cannot name a [hosts."…"] table, or nothing when it can: a bare host name,
// without scheme, port or path.
std::optional<std::string> CheckHostName(std::string_view host);

// Why `url` cannot be a proxy, or nothing when it can: http://, https:// or socks5h://,
// optional user and password, a host (a name, an IPv4 address, or a real IPv6 address
// in brackets), an optional port and nothing after it; and libcurl must parse it as it
// parses a proxy, so no URL that passes here is refused by the transfer. The reason
// never quotes the URL.
std::optional<std::string> CheckProxyUrl(std::string_view url);

// A problem of a whole Settings, for a front-end that built it from its own controls.
struct SettingsProblem {
    std::string table;    // "hosts.\"www.baidu.com\"", "backoff", "proxies", "history" or "alerts"
    std::string key;      // "min_gap_ms", or empty for the table's name itself
    int listItem = -1;    // the proxy's position in the list, from 0, where it is one
    std::string message;  // in Chinese, naming the key
};

// The first thing in `settings` a file could not hold, or nothing. The same checks the
// reader makes, so whatever passes here reads back unchanged.
std::optional<SettingsProblem> ValidateSettings(const Settings& settings);

// Whether `url` carries a password or a user name that may be a key (a settings file
// that does must be private).
bool ProxyHasPassword(std::string_view url);

// Whether the webhook `url` carries a password or a query value that may be a token (a
// settings file that does must be private, as with a proxy password).
bool WebhookHasToken(std::string_view url);

// `url` with its password replaced by "***" (http://user:***@host:8080), and whatever
// else may be a key, for display and logs: MaskUrlSecrets (text/mask_secrets.h), under
// the name the settings use.
std::string MaskProxyPassword(std::string_view url);

// Every URL password inside a longer text masked: MaskUrlPasswords.
std::string MaskPasswordsInText(std::string_view text);

std::string ToLowerAscii(std::string_view text);

}  // namespace tarvelo
