#include "settings/settings_file.h"

#include <toml++/toml.h>

#include <algorithm>
#include <system_error>
#include <tuple>
#include <vector>

#include "files/regular_file.h"
#include "text/ascii.h"
#include "text/mask_secrets.h"

namespace tarvelo {
namespace {

constexpr std::string_view kHostKeys = "min_gap_ms、jitter_ms、max_parallel";
constexpr std::string_view kBackoffKeys = "enabled、first_pause_s、max_pause_s、tries";
constexpr std::string_view kProxyKeys = "list、rest_after_failures、rest_s";

int LineOf(const toml::source_region& region)
{
    return static_cast<int>(region.begin.line);
}

std::string Quoted(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

// The faults of one file, and the Settings they leave when there are none.
class SettingsReader {
public:
    void Read(const toml::table& root)
    {
        for (const auto& [key, node] : root) {
            if (key == "hosts")
                ReadHosts(key, node);
            else if (key == "backoff")
                ReadBackoff(key, node);
            else if (key == "proxies")
                ReadProxies(key, node);
            else if (key == "history")
                ReadHistory(key, node);
            else
                Unknown(key, "文件顶层可用的表是 hosts、backoff、proxies、history");
        }
    }

    const std::vector<SettingsError>& Faults() const { return faults_; }
    const Settings& Result() const { return settings_; }

private:
    void Fault(int line, std::string key, std::string text)
    {
        faults_.push_back({line, std::move(key), std::move(text)});
    }

    void Unknown(const toml::key& key, std::string_view known)
    {
        Fault(LineOf(key.source()), std::string(key.str()),
              "未知的键 " + Quoted(key.str()) + "（" + std::string(known) + "）");
    }

    const toml::table* Table(const toml::key& key, const toml::node& node, std::string_view example)
    {
        if (const toml::table* table = node.as_table())
            return table;
        Fault(LineOf(node.source()), std::string(key.str()),
              "键 " + Quoted(key.str()) + " 必须是一个表，例如 " + std::string(example));
        return nullptr;
    }

    // The value, or nothing after a fault has been noted.
    std::optional<int> Integer(const toml::key& key, const toml::node& node, const IntegerKey& spec)
    {
        const toml::value<std::int64_t>* value = node.as_integer();
        if (value == nullptr || value->get() < spec.minimum || value->get() > spec.maximum) {
            Fault(LineOf(node.source()), std::string(key.str()), IntegerKeyProblem(spec));
            return std::nullopt;
        }
        return static_cast<int>(value->get());
    }

    void ReadHosts(const toml::key& hostsKey, const toml::node& hostsNode)
    {
        const toml::table* hosts = Table(hostsKey, hostsNode, "[hosts.\"www.baidu.com\"]");
        if (hosts == nullptr)
            return;
        // In file order, so that of two spellings of a host the later one is at fault.
        std::vector<std::pair<const toml::key*, const toml::node*>> entries;
        for (const auto& [hostKey, node] : *hosts)
            entries.emplace_back(&hostKey, &node);
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            const toml::source_position& p = a.first->source().begin;
            const toml::source_position& q = b.first->source().begin;
            return std::tie(p.line, p.column) < std::tie(q.line, q.column);
        });
        for (const auto& [hostKeyPointer, nodePointer] : entries) {
            const toml::key& hostKey = *hostKeyPointer;
            const toml::node& node = *nodePointer;
            const std::string name = ToLowerAscii(hostKey.str());
            const int line = LineOf(hostKey.source());
            if (std::optional<std::string> problem = CheckHostName(hostKey.str())) {
                Fault(line, std::string(hostKey.str()), "键 " + Quoted(hostKey.str()) + " 不能作主机名：" + *problem);
                continue;
            }
            if (settings_.hosts.count(name) != 0) {
                Fault(line, std::string(hostKey.str()),
                      "键 " + Quoted(hostKey.str()) + " 与前面的主机重复（主机名不分大小写）");
                continue;
            }
            const toml::table* table = Table(hostKey, node, "[hosts." + Quoted(name) + "]");
            if (table == nullptr)
                continue;
            HostPacing& pacing = settings_.hosts[name];
            for (const auto& [key, value] : *table) {
                if (key == kMinGapMsKey.name)
                    pacing.minGapMs = Integer(key, value, kMinGapMsKey).value_or(0);
                else if (key == kJitterMsKey.name)
                    pacing.jitterMs = Integer(key, value, kJitterMsKey).value_or(0);
                else if (key == kMaxParallelKey.name)
                    pacing.maxParallel = Integer(key, value, kMaxParallelKey).value_or(0);
                else
                    Unknown(key, "[hosts." + Quoted(name) + "] 中可用的键是 " + std::string(kHostKeys));
            }
        }
    }

    void ReadBackoff(const toml::key& backoffKey, const toml::node& node)
    {
        const toml::table* table = Table(backoffKey, node, "[backoff]");
        if (table == nullptr)
            return;
        BackoffSettings& backoff = settings_.backoff;
        std::optional<std::pair<int, std::string>> firstAt;
        std::optional<std::pair<int, std::string>> maxAt;
        bool pausesRead = true;
        for (const auto& [key, value] : *table) {
            if (key == "enabled") {
                if (const toml::value<bool>* flag = value.as_boolean())
                    backoff.enabled = flag->get();
                else
                    Fault(LineOf(value.source()), "enabled", "键 \"enabled\" 必须是 true 或 false");
            } else if (key == kFirstPauseSKey.name) {
                const std::optional<int> read = Integer(key, value, kFirstPauseSKey);
                pausesRead = pausesRead && read.has_value();
                backoff.firstPauseS = read.value_or(backoff.firstPauseS);
                firstAt = {LineOf(value.source()), std::string(key.str())};
            } else if (key == kMaxPauseSKey.name) {
                const std::optional<int> read = Integer(key, value, kMaxPauseSKey);
                pausesRead = pausesRead && read.has_value();
                backoff.maxPauseS = read.value_or(backoff.maxPauseS);
                maxAt = {LineOf(value.source()), std::string(key.str())};
            } else if (key == kTriesKey.name) {
                backoff.tries = Integer(key, value, kTriesKey).value_or(backoff.tries);
            } else {
                Unknown(key, "[backoff] 中可用的键是 " + std::string(kBackoffKeys));
            }
        }
        if (pausesRead && backoff.maxPauseS < backoff.firstPauseS) {
            // Whichever of the two the file holds is the one to change.
            const std::string first = std::to_string(backoff.firstPauseS);
            const std::string longest = std::to_string(backoff.maxPauseS);
            if (maxAt) {
                Fault(maxAt->first, maxAt->second,
                      "键 \"max_pause_s\"（" + longest + "）不能小于 \"first_pause_s\"（" + first + "）");
            } else {
                Fault(firstAt->first, firstAt->second,
                      "键 \"first_pause_s\"（" + first + "）不能大于默认的 \"max_pause_s\"（" + longest + "）");
            }
        }
    }

    void ReadHistory(const toml::key& historyKey, const toml::node& node)
    {
        const toml::table* table = Table(historyKey, node, "[history]");
        if (table == nullptr)
            return;
        HistorySettings& history = settings_.history;
        for (const auto& [key, value] : *table) {
            if (key == kKeepDaysKey.name)
                history.keepDays = Integer(key, value, kKeepDaysKey).value_or(history.keepDays);
            else
                Unknown(key, "[history] 中可用的键是 keep_days");
        }
    }

    void ReadProxies(const toml::key& proxiesKey, const toml::node& node)
    {
        const toml::table* table = Table(proxiesKey, node, "[proxies]");
        if (table == nullptr)
            return;
        ProxySettings& proxies = settings_.proxies;
        for (const auto& [key, value] : *table) {
            if (key == "list")
                ReadProxyList(value);
            else if (key == kRestAfterFailuresKey.name)
                proxies.restAfterFailures =
                    Integer(key, value, kRestAfterFailuresKey).value_or(proxies.restAfterFailures);
            else if (key == kRestSKey.name)
                proxies.restS = Integer(key, value, kRestSKey).value_or(proxies.restS);
            else
                Unknown(key, "[proxies] 中可用的键是 " + std::string(kProxyKeys));
        }
    }

    void ReadProxyList(const toml::node& node)
    {
        const toml::array* list = node.as_array();
        if (list == nullptr) {
            Fault(LineOf(node.source()), "list", "键 \"list\" 必须是代理地址的数组，例如 [\"http://10.0.0.1:8080\"]");
            return;
        }
        if (list->size() > kMaxProxies) {
            Fault(LineOf(node.source()), "list", "键 \"list\" 最多 " + std::to_string(kMaxProxies) + " 项");
            return;
        }
        for (std::size_t i = 0; i < list->size(); ++i) {
            const toml::node& item = *list->get(i);
            const std::string where = "键 \"list\" 的第 " + std::to_string(i + 1) + " 项";
            const toml::value<std::string>* url = item.as_string();
            if (url == nullptr) {
                Fault(LineOf(item.source()), "list", where + "必须是带引号的代理地址");
                continue;
            }
            if (std::optional<std::string> problem = CheckProxyUrl(url->get())) {
                Fault(LineOf(item.source()), "list", where + "：" + *problem);
                continue;
            }
            settings_.proxies.list.push_back(url->get());
        }
    }

    Settings settings_;
    std::vector<SettingsError> faults_;
};

// The key a syntax error most likely concerns: the table header or the text before
// '=' on the line the parser stopped at.
std::string KeyOnLine(std::string_view text, int line)
{
    std::size_t begin = 0;
    for (int current = 1; current < line; ++current) {
        begin = text.find('\n', begin);
        if (begin == std::string_view::npos)
            return {};
        ++begin;
    }
    std::string_view content = text.substr(begin, text.find('\n', begin) - begin);
    auto trim = [](std::string_view part) {
        while (!part.empty() && IsAsciiBlank(part.front()))
            part.remove_prefix(1);
        while (!part.empty() && IsAsciiBlank(part.back()))
            part.remove_suffix(1);
        return part;
    };
    content = trim(content);
    if (content.empty() || content.front() == '#')
        return {};
    if (content.front() == '[') {
        const std::size_t close = content.find(']');
        return std::string(trim(content.substr(0, close == std::string_view::npos ? content.size() : close + 1)));
    }
    const std::size_t equals = content.find('=');
    if (equals == std::string_view::npos)
        return {};
    std::string_view key = trim(content.substr(0, equals));
    if (key.size() >= 2 && key.front() == '"' && key.back() == '"')
        key = key.substr(1, key.size() - 2);
    return std::string(key);
}

// Every fault leaves through here. A key may be a URL, password and all, written where
// a host name or a setting belongs: the message and the key show it masked.
SettingsError WithFileAndLine(SettingsError fault, std::string_view fileName)
{
    fault.key = MaskUrlPasswords(fault.key);
    fault.message =
        std::string(fileName) + " 第 " + std::to_string(fault.line) + " 行：" + MaskUrlPasswords(fault.message);
    return fault;
}

}  // namespace

SettingsResult ParseSettings(std::string_view text, std::string_view fileName)
{
    toml::table root;
    try {
        root = toml::parse(text, std::string_view(fileName));
    } catch (const toml::parse_error& error) {
        const int line = std::max(1, LineOf(error.source()));
        // The parser's words may quote the text, and so a password.
        const std::string detail = MaskUrlPasswords(error.description());
        const std::string key = MaskUrlPasswords(KeyOnLine(text, line));
        std::string message =
            key.empty() ? std::string("不是正确的 TOML 写法") : "键 " + Quoted(key) + " 处不是正确的 TOML 写法";
        if (ToLowerAscii(detail).find("utf-8") != std::string::npos)
            message += "（文件须以 UTF-8 编码保存）";
        message += "（" + detail + "）";
        return WithFileAndLine({line, key, message}, fileName);
    }

    SettingsReader reader;
    reader.Read(root);
    if (reader.Faults().empty())
        return reader.Result();
    // Tables come back in key order, not file order; the user reads from the top.
    const auto first = std::min_element(reader.Faults().begin(), reader.Faults().end(),
                                        [](const SettingsError& a, const SettingsError& b) { return a.line < b.line; });
    return WithFileAndLine(*first, fileName);
}

SettingsFileBytes ReadSettingsFile(const std::filesystem::path& path)
{
    // The whole path: the file may be beside the program or in the user's data folder.
    auto unreadable = [&](const std::string& why) {
        return SettingsFileBytes{std::nullopt, SettingsError{0, {}, "无法读取 " + path.string() + "：" + why}};
    };
    FileRead read = ReadRegularFile(path, kMaxSettingsFileBytes);
    switch (read.problem) {
    case FileReadProblem::kNone:
        return {std::move(read.bytes), std::nullopt};
    case FileReadProblem::kMissing:
        return {};
    case FileReadProblem::kTooLarge:
        return unreadable("文件太大（超过 " + std::to_string(kMaxSettingsFileBytes / 1024) + " KB），不像是设置文件");
    case FileReadProblem::kNotRegular:
    case FileReadProblem::kUnreadable:
        break;
    }
    return unreadable(read.why);
}

SettingsResult LoadSettings(const std::filesystem::path& path)
{
    SettingsFileBytes read = ReadSettingsFile(path);
    if (read.error)
        return std::move(*read.error);
    if (!read.bytes)
        return Settings{};
    return ParseSettings(*read.bytes, path.filename().string());
}

}  // namespace tarvelo
