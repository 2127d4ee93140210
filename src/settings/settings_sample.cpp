#include "settings/settings_sample.h"

#include <array>
#include <string_view>
#include <vector>

#include "settings/settings.h"

namespace tarvelo {
namespace {

constexpr std::string_view kOpening =
    "# Tarvelo 的设置示例。复制到数据目录（与 配置.txt 同一处：便携时是程序所在目录，\n"
    "# 否则是 ~/.local/share/tarvelo），改名为 tarvelo.toml。\n"
    "# 没有这个文件时：不限节奏、不用代理、被拦截时自动暂停（下面 [backoff] 的默认值）。\n"
    "# 文件须以 UTF-8 编码保存。写错的键或值会被指出行号，程序不会带着半读的设置运行。\n";

// What the sample says of each table before its keys, and the column its keys'
// comments start at.
struct SectionText {
    SettingsSection section;
    std::string_view intro;
    std::size_t commentColumn;
};

constexpr std::array<SectionText, 7> kSections{{
    {SettingsSection::kHosts, "# 每个主机一个表，主机名写在引号里，不带 http:// 和端口。没有表的主机不受限制。\n", 0},
    {SettingsSection::kBackoff,
     "# 某个主机返回验证页或拒绝时，对它的所有请求先暂停 first_pause_s 秒，\n"
     "# 之后每再被拦截一次暂停时间加倍，最多 max_pause_s 秒；一次正常应答后重新从头算。\n",
     24},
    {SettingsSection::kProxies,
     "# 每一行网址固定走同一个代理；各行轮流分配到列表里的代理。\n"
     "# 支持 http://、https://、socks5h://，可带用户名和密码（密码中的 @ / : 写成 %40 %2F %3A）。\n"
     "# 只用这里写的代理，从不使用环境变量里的代理。含密码时，程序保存此文件会设为仅本人可读。\n",
     26},
    {SettingsSection::kHistory,
     "# 每次查询结束后，删除开始于 keep_days 天以前的查询及其结果，并把腾出的空间还给磁盘。\n"
     "# 0 表示全部保留。tarvelo-batch --prune-history 天数 可随时清理一次。\n",
     26},
    {SettingsSection::kAlerts,
     "# 每次查询结束后，把每个网站的值与它上一次查到的值比较，按下面的规则提醒；\n"
     "# 只比较两次都查到的值：查询失败或被拦截的不算下降，也从不提醒。规则默认都不开。\n"
     "# webhook 是每次有提醒时 POST 的网址；含口令时，程序保存此文件会设为仅本人可读。\n",
     30},
    {SettingsSection::kPages,
     "# 读搜索结果等页面用的标记。页面改版后，换一个规则文件即可，不必换程序；\n"
     "# 读不懂的页面记作“页面无法识别”，原样保存在数据目录的 pages 文件夹里。\n",
     0},
    {SettingsSection::kCheck,
     "# “检查页面”（tarvelo-batch --check-pages，窗口的“工具”→“检查页面…”）每项查询取一个页面，\n"
     "# 看当前规则读不读得懂。\n",
     0},
}};

struct ExampleHost {
    std::string_view name;
    HostPacing pacing;
    std::string_view comment;
};

const std::array<ExampleHost, 2> kExampleHosts{{
    {"www.baidu.com", {1000, 300, 2}, "搜索引擎：查得太快会出安全验证"},
    {"baidurank.aizhan.com", {500, 200, 2}, "排名与权重"},
}};
constexpr std::size_t kHostCommentColumn = 33;

// Columns on screen: a character outside ASCII (all Chinese here) takes two, except
// the heading's rule, which takes one.
std::size_t Width(std::string_view text)
{
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80)
            ++width;
        else if ((byte & 0xC0) == 0xC0)
            width += text.substr(i, 3) == "─" ? 1 : 2;
    }
    return width;
}

std::string Padded(std::string text, std::size_t column)
{
    const std::size_t width = Width(text);
    text.append(width < column ? column - width : 1, ' ');
    return text;
}

std::string Heading(std::string_view title)
{
    constexpr std::size_t kWidth = 65;
    std::string line = "# ── " + std::string(title) + " ";
    while (Width(line) < kWidth)
        line += "─";
    return line + "\n";
}

std::string Note(const SettingKey& key)
{
    std::string note(key.note);
    constexpr std::string_view kRange = "{range}";
    if (const std::size_t at = note.find(kRange); at != std::string::npos)
        note.replace(at, kRange.size(), KeyRange(key));
    return note;
}

std::string KeyLine(const SettingKey& key, const std::string& value, std::size_t commentColumn)
{
    const std::string assignment = std::string(key.name) + " = " + value;
    if (key.note.empty())
        return assignment + "\n";
    return Padded(assignment, commentColumn) + "# " + Note(key) + "\n";
}

std::string HostTables()
{
    std::string text;
    for (const KeyPlace* place : KeysOf(SettingsSection::kHosts))
        text += "#   " + Padded(std::string(place->key->name), 14) + Note(*place->key) + "\n";
    for (const ExampleHost& host : kExampleHosts) {
        text += "\n" + Padded("[hosts.\"" + std::string(host.name) + "\"]", kHostCommentColumn) + "# "
                + std::string(host.comment) + "\n";
        for (const KeyPlace* place : KeysOf(SettingsSection::kHosts))
            text += std::string(place->key->name) + " = " + std::to_string(host.pacing.*place->host) + "\n";
    }
    return text;
}

std::string KeyLines(SettingsSection section, std::size_t commentColumn)
{
    const Settings defaults;
    std::string text = "[" + std::string(Section(section).name) + "]\n";
    for (const KeyPlace* place : KeysOf(section)) {
        const SettingKey& key = *place->key;
        switch (key.kind) {
        case KeyKind::kProxyList:
            // An empty list, and an example of a full one above it.
            text += "# " + Note(key) + "\n" + std::string(key.name) + " = []\n";
            break;
        case KeyKind::kText:
            // Empty, with an example above it.
            text += "# " + Note(key) + "\n" + std::string(key.name) + " = \"\"\n";
            break;
        case KeyKind::kSwitch:
            text += KeyLine(key, place->Get(defaults) != 0 ? "true" : "false", commentColumn);
            break;
        case KeyKind::kInteger:
            text += KeyLine(key, std::to_string(place->Get(defaults)), commentColumn);
            break;
        }
    }
    return text;
}

}  // namespace

std::string SampleSettingsText()
{
    std::string text(kOpening);
    for (const SectionText& section : kSections) {
        text += "\n" + Heading(Section(section.section).title) + std::string(section.intro);
        if (section.section == SettingsSection::kHosts)
            text += HostTables();
        else
            text += KeyLines(section.section, section.commentColumn);
    }
    return text;
}

}  // namespace tarvelo
