#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarvelo {

// The tables of tarvelo.toml, in the order a file, the sample and the window show them.
enum class SettingsSection { kHosts, kBackoff, kProxies, kHistory, kAlerts, kPages, kCheck };

// The tables of single keys, after the hosts' tables, in the file's and the window's order.
inline constexpr std::array<SettingsSection, 6> kKeyTableSections{SettingsSection::kBackoff, SettingsSection::kProxies,
                                                                  SettingsSection::kHistory, SettingsSection::kAlerts,
                                                                  SettingsSection::kPages,   SettingsSection::kCheck};
inline constexpr std::array<SettingsSection, 7> kSettingsSections{
    SettingsSection::kHosts,  SettingsSection::kBackoff, SettingsSection::kProxies, SettingsSection::kHistory,
    SettingsSection::kAlerts, SettingsSection::kPages,   SettingsSection::kCheck};

struct SectionWords {
    std::string_view name;   // as the file spells it
    std::string_view title;  // the sample's heading and the window's group
};

constexpr SectionWords Section(SettingsSection section)
{
    constexpr std::array<SectionWords, 7> kWords{{{"hosts", "每个主机的节奏"},
                                                  {"backoff", "被拦截时暂停"},
                                                  {"proxies", "代理"},
                                                  {"history", "历史记录"},
                                                  {"alerts", "提醒"},
                                                  {"pages", "读页面的规则"},
                                                  {"check", "检查页面"}}};
    return kWords[static_cast<std::size_t>(section)];
}

// A text is one quoted string whose every value is checked by the key's own rule.
enum class KeyKind { kInteger, kSwitch, kProxyList, kText };

// Why `url` cannot be the webhook, or nothing when it can: empty (none), or an http:// or
// https:// URL with a host, without blanks or control characters, that libcurl parses.
// The reason never quotes the URL, which may carry a token.
std::optional<std::string> CheckWebhookUrl(std::string_view url);

// One key of tarvelo.toml and everything the reader, the checks, the writer, the
// window and the commented sample know of it. Where its value lives in a Settings is
// kSettingKeys (settings.h), which also gives the keys' order.
struct SettingKey {
    SettingsSection section;
    std::string_view name;
    KeyKind kind = KeyKind::kInteger;
    long long minimum = 0;
    long long maximum = 0;
    long long fallback = 0;  // the value when the file does not set it; a switch's 1 is on
    // The sample's words after the value; "{range}" stands for the bounds ("0 到 500",
    // "true 或 false"). A list's words are an example on the line above it.
    std::string_view note = {};
    std::string_view caption = {};      // the window's label, check box text or column title
    std::string_view unit = {};         // after the number in the window's field
    std::string_view field = {};        // the window field's object name
    std::string_view zeroCaption = {};  // what the window's field shows for 0, when 0 means more
    // A text's check: why a value cannot be taken, in Chinese, or nothing. Its bounds
    // (maximum) are the text's length.
    std::optional<std::string> (*checkText)(std::string_view) = nullptr;

    constexpr int Default() const { return static_cast<int>(fallback); }
};

// The most rows a pass looks up at once, whatever was asked for. The window's box stops
// its arrows at 100, but any text can be typed there and the batch takes a number: the
// cap keeps a stray "1e9" from starting a thread per row of a long list, and leaves most
// of the process's default 1024 descriptors for connections. No host can see more
// requests at once than that, so it bounds max_parallel too.
inline constexpr int kThreadLimitCap = 500;

inline constexpr SettingKey kMinGapMsKey{.section = SettingsSection::kHosts,
                                         .name = "min_gap_ms",
                                         .maximum = 600'000,
                                         .note = "两次请求开始之间至少隔多少毫秒（所有线程合计），{range}",
                                         .caption = "最小间隔（毫秒）"};
inline constexpr SettingKey kJitterMsKey{.section = SettingsSection::kHosts,
                                         .name = "jitter_ms",
                                         .maximum = 600'000,
                                         .note = "每次间隔再加上 0 到这么多毫秒的随机时间，{range}",
                                         .caption = "随机附加（毫秒）"};
// The thread limit's own cap; 0 is "no cap".
inline constexpr SettingKey kMaxParallelKey{.section = SettingsSection::kHosts,
                                            .name = "max_parallel",
                                            .maximum = kThreadLimitCap,
                                            .note = "同时最多几个请求，0 表示不限，{range}",
                                            .caption = "同时请求上限"};
inline constexpr SettingKey kEnabledKey{.section = SettingsSection::kBackoff,
                                        .name = "enabled",
                                        .kind = KeyKind::kSwitch,
                                        .maximum = 1,
                                        .fallback = 1,
                                        .note = "{range}",
                                        .caption = "被拦截时暂停对该主机的请求",
                                        .field = "backoffEnabled"};
inline constexpr SettingKey kFirstPauseSKey{.section = SettingsSection::kBackoff,
                                            .name = "first_pause_s",
                                            .minimum = 1,
                                            .maximum = 3'600,
                                            .fallback = 30,
                                            .note = "{range}，且不大于 max_pause_s",
                                            .caption = "首次暂停：",
                                            .unit = " 秒",
                                            .field = "firstPause"};
inline constexpr SettingKey kMaxPauseSKey{.section = SettingsSection::kBackoff,
                                          .name = "max_pause_s",
                                          .minimum = 1,
                                          .maximum = 86'400,
                                          .fallback = 600,
                                          .note = "{range}",
                                          .caption = "最长暂停：",
                                          .unit = " 秒",
                                          .field = "maxPause"};
inline constexpr SettingKey kTriesKey{.section = SettingsSection::kBackoff,
                                      .name = "tries",
                                      .minimum = 1,
                                      .maximum = 10,
                                      .fallback = 3,
                                      .note = "同一个请求被拦截时最多发送几次，{range}",
                                      .caption = "同一请求最多发送：",
                                      .unit = " 次",
                                      .field = "tries"};
// The bounds are the list's length.
inline constexpr SettingKey kProxyListKey{
    .section = SettingsSection::kProxies,
    .name = "list",
    .kind = KeyKind::kProxyList,
    .maximum = 1000,
    .note = "例如 list = [\"http://user:password@10.0.0.1:8080\", \"socks5h://10.0.0.2:1080\"]",
    .caption = "每行一个（http://、https://、socks5h://）；密码显示为 ***，不改这一行就保留原密码。",
    .field = "proxies"};
inline constexpr SettingKey kRestAfterFailuresKey{.section = SettingsSection::kProxies,
                                                  .name = "rest_after_failures",
                                                  .minimum = 1,
                                                  .maximum = 100,
                                                  .fallback = 3,
                                                  .note = "连续失败几次后让这个代理休息，{range}",
                                                  .caption = "连续失败几次后休息：",
                                                  .unit = " 次",
                                                  .field = "restAfterFailures"};
inline constexpr SettingKey kRestSKey{.section = SettingsSection::kProxies,
                                      .name = "rest_s",
                                      .maximum = 86'400,
                                      .fallback = 300,
                                      .note = "休息多少秒（被拦截时立即休息），{range}",
                                      .caption = "休息时长：",
                                      .unit = " 秒",
                                      .field = "restSeconds"};
// A hundred years: "keep everything" has its own value, 0.
inline constexpr SettingKey kKeepDaysKey{.section = SettingsSection::kHistory,
                                         .name = "keep_days",
                                         .maximum = 36'500,
                                         .note = "{range}",
                                         .caption = "每次查询后删除多少天以前的记录：",
                                         .unit = " 天",
                                         .field = "keepDays",
                                         .zeroCaption = "全部保留"};

// Each rule of [alerts] is off until the file sets it: 0 or false.
inline constexpr SettingKey kRankDropPagesKey{
    .section = SettingsSection::kAlerts,
    .name = "rank_drop_pages",
    .maximum = 10,
    .note = "关键字排名下降几页或更多时提醒（不在前 10 页算第 11 页），0 表示不提醒，{range}",
    .caption = "关键字排名下降：",
    .unit = " 页或更多",
    .field = "rankDropPages",
    .zeroCaption = "不提醒"};
inline constexpr SettingKey kRankLostKey{.section = SettingsSection::kAlerts,
                                         .name = "rank_lost",
                                         .kind = KeyKind::kSwitch,
                                         .maximum = 1,
                                         .note = "原在前 10 页的关键字不在了时提醒，{range}",
                                         .caption = "关键字跌出前 10 页时提醒",
                                         .field = "rankLost"};
inline constexpr SettingKey kInclusionDropPercentKey{.section = SettingsSection::kAlerts,
                                                     .name = "inclusion_drop_percent",
                                                     .maximum = 100,
                                                     .note = "收录下降百分之几或更多时提醒，0 表示不提醒，{range}",
                                                     .caption = "收录下降：",
                                                     .unit = " % 或更多",
                                                     .field = "inclusionDropPercent",
                                                     .zeroCaption = "不提醒"};
inline constexpr SettingKey kBacklinksDropPercentKey{.section = SettingsSection::kAlerts,
                                                     .name = "backlinks_drop_percent",
                                                     .maximum = 100,
                                                     .note = "反链下降百分之几或更多时提醒，0 表示不提醒，{range}",
                                                     .caption = "反链下降：",
                                                     .unit = " % 或更多",
                                                     .field = "backlinksDropPercent",
                                                     .zeroCaption = "不提醒"};
inline constexpr SettingKey kWeightChangeKey{.section = SettingsSection::kAlerts,
                                             .name = "weight_change",
                                             .kind = KeyKind::kSwitch,
                                             .maximum = 1,
                                             .note = "权重升降都提醒，{range}",
                                             .caption = "权重变化时提醒",
                                             .field = "weightChange"};
inline constexpr SettingKey kIpChangeKey{.section = SettingsSection::kAlerts,
                                         .name = "ip_change",
                                         .kind = KeyKind::kSwitch,
                                         .maximum = 1,
                                         .note = "网站ip变化时提醒，{range}",
                                         .caption = "网站ip变化时提醒",
                                         .field = "ipChange"};
// On by default, unlike the rules: a pass that looks broken must not alert anyone, even
// before the user has read about it.
inline constexpr SettingKey kSuspectShareKey{
    .section = SettingsSection::kAlerts,
    .name = "suspect_share",
    .maximum = 100,
    .fallback = 50,
    .note =
        "原在前 10 页的关键字（至少 5 个）有超过百分之几这次不在前 10 页时，这次查询算“可疑”，"
        "排名提醒暂缓，0 表示不检查，{range}",
    .caption = "查询可疑：原有排名消失超过",
    .unit = " %",
    .field = "suspectShare",
    .zeroCaption = "不检查"};
// The bounds are the URL's length.
inline constexpr SettingKey kWebhookKey{
    .section = SettingsSection::kAlerts,
    .name = "webhook",
    .kind = KeyKind::kText,
    .maximum = 2048,
    .note = "例如 webhook = \"https://hooks.example.com/tarvelo?token=口令\"，空表示不发送",
    .caption = "有提醒时发送到（webhook）：",
    .field = "webhook",
    .checkText = CheckWebhookUrl};

// Why a value cannot name the page rules' file, or nothing: empty (the data folder's
// pages.toml) or a path without control characters.
std::optional<std::string> CheckPagesFilePath(std::string_view path);
// Why a value cannot be the site or the keyword "检查页面" asks with, or nothing: empty
// (the list's) or one line of text without a comma.
std::optional<std::string> CheckCheckWord(std::string_view word);

// The bounds are the path's length.
inline constexpr SettingKey kPagesFileKey{
    .section = SettingsSection::kPages,
    .name = "file",
    .kind = KeyKind::kText,
    .maximum = 4096,
    .note =
        "读页面的规则文件，例如 file = \"/usr/share/tarvelo/pages-2020.toml\"；空表示数据目录里的 pages.toml，"
        "没有它就用内置规则",
    .caption = "规则文件（空为数据目录里的 pages.toml）：",
    .field = "pagesFile",
    .checkText = CheckPagesFilePath};
inline constexpr SettingKey kCheckSiteKey{.section = SettingsSection::kCheck,
                                          .name = "site",
                                          .kind = KeyKind::kText,
                                          .maximum = 253,
                                          .note = "“检查页面”查的网址，空表示列表的第一个（窗口里是当前行）",
                                          .caption = "检查用的网址（空为列表里的）：",
                                          .field = "checkSite",
                                          .checkText = CheckCheckWord};
inline constexpr SettingKey kCheckKeywordKey{.section = SettingsSection::kCheck,
                                             .name = "keyword",
                                             .kind = KeyKind::kText,
                                             .maximum = 200,
                                             .note = "“检查页面”搜索的关键字，空表示那个网址的第一个关键字",
                                             .caption = "检查用的关键字（空为网址的第一个）：",
                                             .field = "checkKeyword",
                                             .checkText = CheckCheckWord};

inline constexpr std::size_t kMaxProxies = static_cast<std::size_t>(kProxyListKey.maximum);
inline constexpr std::size_t kMaxProxyUrlLength = 2048;

// A key's former name, still read; a save writes the key under its name of today.
// Renaming a key is its entry above plus one line here.
struct KeyRename {
    SettingsSection section;
    std::string_view oldName;
    const SettingKey* key;
};

inline constexpr std::array<KeyRename, 0> kKeyRenames{};

using KeyRenames = std::span<const KeyRename>;

}  // namespace tarvelo
