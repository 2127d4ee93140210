#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelo {

// Pacing of the requests to one host, all workers together. Zero means "none": no gap,
// no jitter, no cap.
struct HostPacing {
    int minGapMs = 0;     // between the starts of two requests
    int jitterMs = 0;     // plus a random 0..jitterMs for each gap
    int maxParallel = 0;  // requests in flight at once

    bool operator==(const HostPacing&) const = default;
};

// What to do when a service blocks us.
struct BackoffSettings {
    bool enabled = true;
    int firstPauseS = 30;  // the first pause; each further block doubles it
    int maxPauseS = 600;
    int tries = 3;  // sends of one blocked request before it counts as blocked

    bool operator==(const BackoffSettings&) const = default;
};

struct ProxySettings {
    // Proxy URLs as the user wrote them, passwords included: hand them to a transfer,
    // never to a person (see MaskProxyPassword).
    std::vector<std::string> list;
    int restAfterFailures = 3;  // failures in a row before a proxy rests
    int restS = 300;

    bool operator==(const ProxySettings&) const = default;
};

// How long the history keeps its passes.
struct HistorySettings {
    int keepDays = 0;  // passes older than this are dropped after each run; 0 keeps all

    bool operator==(const HistorySettings&) const = default;
};

// Everything tarvelo.toml holds. A default Settings is a program without the file:
// no pacing, no proxies, back-off on.
struct Settings {
    std::map<std::string, HostPacing> hosts;  // keyed by lower-case host name
    BackoffSettings backoff;
    ProxySettings proxies;
    HistorySettings history;

    bool operator==(const Settings&) const = default;
};

// One integer key and the values it accepts.
struct IntegerKey {
    std::string_view name;
    long long minimum;
    long long maximum;
};

inline constexpr IntegerKey kMinGapMsKey{"min_gap_ms", 0, 600'000};
inline constexpr IntegerKey kJitterMsKey{"jitter_ms", 0, 600'000};
// The thread limit's own cap; 0 is "no cap".
inline constexpr IntegerKey kMaxParallelKey{"max_parallel", 0, 500};
inline constexpr IntegerKey kFirstPauseSKey{"first_pause_s", 1, 3'600};
inline constexpr IntegerKey kMaxPauseSKey{"max_pause_s", 1, 86'400};
inline constexpr IntegerKey kTriesKey{"tries", 1, 10};
inline constexpr IntegerKey kRestAfterFailuresKey{"rest_after_failures", 1, 100};
inline constexpr IntegerKey kRestSKey{"rest_s", 0, 86'400};
// A hundred years: "keep everything" has its own value, 0.
inline constexpr IntegerKey kKeepDaysKey{"keep_days", 0, 36'500};

inline constexpr std::size_t kMaxProxies = 1000;
inline constexpr std::size_t kMaxProxyUrlLength = 2048;

// "键 "min_gap_ms" 必须是 0 到 600000 之间的整数": what any bad value of `key` is told.
std::string IntegerKeyProblem(const IntegerKey& key);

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
    std::string table;    // "hosts.\"www.baidu.com\"", "backoff", "proxies" or "history"
    std::string key;      // "min_gap_ms", or empty for the table's name itself
    int listItem = -1;    // the proxy's position in the list, from 0, where it is one
    std::string message;  // in Chinese, naming the key
};

// The first thing in `settings` a file could not hold, or nothing. The same checks the
// reader makes, so whatever passes here reads back unchanged.
std::optional<SettingsProblem> ValidateSettings(const Settings& settings);

// Whether `url` carries a password (a settings file that does must be private).
bool ProxyHasPassword(std::string_view url);

// `url` with its password replaced by "***" (http://user:***@host:8080), for display
// and logs: MaskUrlPassword (text/mask_secrets.h), under the name the settings use.
std::string MaskProxyPassword(std::string_view url);

// Every URL password inside a longer text masked: MaskUrlPasswords.
std::string MaskPasswordsInText(std::string_view text);

std::string ToLowerAscii(std::string_view text);

}  // namespace tarvelo
