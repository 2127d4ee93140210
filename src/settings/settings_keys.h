#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace tarvelo {

// The tables of tarvelo.toml, in the order a file, the sample and the window show them.
enum class SettingsSection { kHosts, kBackoff, kProxies, kHistory };

inline constexpr std::array<SettingsSection, 4> kSettingsSections{SettingsSection::kHosts, SettingsSection::kBackoff,
                                                                  SettingsSection::kProxies, SettingsSection::kHistory};

struct SectionWords {
    std::string_view name;   // as the file spells it
    std::string_view title;  // the sample's heading and the window's group
};

constexpr SectionWords Section(SettingsSection section)
{
    constexpr std::array<SectionWords, 4> kWords{
        {{"hosts", "每个主机的节奏"}, {"backoff", "被拦截时暂停"}, {"proxies", "代理"}, {"history", "历史记录"}}};
    return kWords[static_cast<std::size_t>(section)];
}

enum class KeyKind { kInteger, kSwitch, kProxyList };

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
