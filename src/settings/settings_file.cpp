#include "settings/settings_file.h"

#include <toml++/toml.h>

#include <algorithm>
#include <map>
#include <new>
#include <system_error>
#include <tuple>
#include <vector>

#include "files/regular_file.h"
#include "text/ascii.h"
#include "text/mask_secrets.h"

namespace tarvelo {
namespace {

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
    explicit SettingsReader(KeyRenames renames) : renames_(renames) {}

    void Read(const toml::table& root)
    {
        std::string tables;
        for (const SettingsSection section : kSettingsSections)
            tables += (tables.empty() ? "" : "、") + std::string(Section(section).name);
        for (const auto& [key, node] : root) {
            // A lambda names the key through a plain variable: not every compiler lets it
            // capture a structured binding.
            const std::string_view name = key.str();
            const auto* const section = std::find_if(kSettingsSections.begin(), kSettingsSections.end(),
                                                     [&](SettingsSection s) { return Section(s).name == name; });
            if (section == kSettingsSections.end())
                Unknown(key, "文件顶层可用的表是 " + tables);
            else if (*section == SettingsSection::kHosts)
                ReadHosts(key, node);
            else
                ReadSection(*section, key, node);
        }
    }

    const std::vector<SettingsError>& Faults() const { return faults_; }
    const Settings& Result() const { return settings_; }

private:
    // Where a key of the table being read stood, and whether its value was taken.
    struct Seen {
        int line;
        std::string spelled;
        bool taken;
    };

    void Fault(int line, std::string key, std::string text)
    {
        faults_.push_back({line, std::move(key), std::move(text)});
    }

    void Unknown(const toml::key& key, std::string_view known)
    {
        // A key may be an address pasted in the wrong place, token and all.
        const std::string shown = MaskUrlSecrets(key.str());
        Fault(LineOf(key.source()), shown, "未知的键 " + Quoted(shown) + "（" + std::string(known) + "）");
    }

    const toml::table* Table(const toml::key& key, const toml::node& node, std::string_view example)
    {
        if (const toml::table* table = node.as_table())
            return table;
        const std::string shown = MaskUrlSecrets(key.str());
        Fault(LineOf(node.source()), shown, "键 " + Quoted(shown) + " 必须是一个表，例如 " + std::string(example));
        return nullptr;
    }

    // The value, or nothing after a fault has been noted.
    std::optional<long long> Integer(const toml::key& key, const toml::node& node, const SettingKey& spec)
    {
        const toml::value<std::int64_t>* value = node.as_integer();
        if (value == nullptr || value->get() < spec.minimum || value->get() > spec.maximum) {
            Fault(LineOf(node.source()), std::string(key.str()), IntegerKeyProblem(spec));
            return std::nullopt;
        }
        return value->get();
    }

    std::optional<long long> Switch(const toml::key& key, const toml::node& node, const SettingKey& spec)
    {
        if (const toml::value<bool>* flag = node.as_boolean())
            return flag->get() ? 1 : 0;
        Fault(LineOf(node.source()), std::string(key.str()), "键 " + Quoted(spec.name) + " 必须是 " + KeyRange(spec));
        return std::nullopt;
    }

    // Each key of one table: known (under its name or a former one), once, of its type.
    // `pacing` is where a host table's values go.
    std::map<const SettingKey*, Seen> ReadKeys(SettingsSection section, const toml::table& table,
                                               const std::string& header, HostPacing* pacing)
    {
        std::map<const SettingKey*, Seen> seen;
        for (const auto& [key, value] : table) {
            const KeyPlace* place = FindKey(section, key.str(), renames_);
            if (place == nullptr) {
                Unknown(key, header + " 中可用的键是 " + KeyNames(section));
                continue;
            }
            const SettingKey& spec = *place->key;
            const int line = LineOf(value.source());
            if (const auto before = seen.find(&spec); before != seen.end()) {
                // An old name beside the new one: which to keep is the user's call.
                const bool later = line > before->second.line;
                Fault(later ? line : before->second.line, later ? std::string(key.str()) : before->second.spelled,
                      "键 " + Quoted(key.str()) + " 与 " + Quoted(before->second.spelled) + " 是同一个键，只能写一个");
                continue;
            }
            Seen& at = seen[&spec] = {line, std::string(key.str()), false};
            switch (spec.kind) {
            case KeyKind::kProxyList:
                at.taken = ReadProxyList(value);
                break;
            case KeyKind::kText:
                at.taken = ReadText(value, *place);
                break;
            case KeyKind::kSwitch:
            case KeyKind::kInteger: {
                const std::optional<long long> read =
                    spec.kind == KeyKind::kSwitch ? Switch(key, value, spec) : Integer(key, value, spec);
                at.taken = read.has_value();
                if (!read)
                    break;
                if (pacing != nullptr)
                    (*pacing).*place->host = static_cast<int>(*read);
                else
                    place->Set(settings_, *read);
                break;
            }
            }
        }
        return seen;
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
            // A table named after a pasted address may hold its password or token.
            const std::string shown = MaskUrlSecrets(hostKey.str());
            if (std::optional<std::string> problem = CheckHostName(hostKey.str())) {
                Fault(line, shown, "键 " + Quoted(shown) + " 不能作主机名：" + *problem);
                continue;
            }
            if (settings_.hosts.count(name) != 0) {
                Fault(line, shown, "键 " + Quoted(shown) + " 与前面的主机重复（主机名不分大小写）");
                continue;
            }
            const std::string header = "[hosts." + Quoted(name) + "]";
            const toml::table* table = Table(hostKey, node, header);
            if (table == nullptr)
                continue;
            ReadKeys(SettingsSection::kHosts, *table, header, &settings_.hosts[name]);
        }
    }

    void ReadSection(SettingsSection section, const toml::key& sectionKey, const toml::node& node)
    {
        const std::string header = "[" + std::string(Section(section).name) + "]";
        const toml::table* table = Table(sectionKey, node, header);
        if (table == nullptr)
            return;
        const std::map<const SettingKey*, Seen> seen = ReadKeys(section, *table, header, nullptr);
        if (section == SettingsSection::kBackoff)
            CheckPauses(seen);
    }

    // The longest pause may not be shorter than the first.
    void CheckPauses(const std::map<const SettingKey*, Seen>& seen)
    {
        const BackoffSettings& backoff = settings_.backoff;
        const auto firstAt = seen.find(&kFirstPauseSKey);
        const auto maxAt = seen.find(&kMaxPauseSKey);
        const bool pausesRead =
            (firstAt == seen.end() || firstAt->second.taken) && (maxAt == seen.end() || maxAt->second.taken);
        if (!pausesRead || backoff.maxPauseS >= backoff.firstPauseS)
            return;
        // Whichever of the two the file holds is the one to change.
        const std::string first = std::to_string(backoff.firstPauseS);
        const std::string longest = std::to_string(backoff.maxPauseS);
        const std::string firstName = Quoted(kFirstPauseSKey.name);
        const std::string maxName = Quoted(kMaxPauseSKey.name);
        if (maxAt != seen.end()) {
            Fault(maxAt->second.line, maxAt->second.spelled,
                  "键 " + maxName + "（" + longest + "）不能小于 " + firstName + "（" + first + "）");
        } else {
            Fault(firstAt->second.line, firstAt->second.spelled,
                  "键 " + firstName + "（" + first + "）不能大于默认的 " + maxName + "（" + longest + "）");
        }
    }

    // Whether the text was taken.
    bool ReadText(const toml::node& node, const KeyPlace& place)
    {
        const SettingKey& spec = *place.key;
        const std::string spelled(spec.name);
        const toml::value<std::string>* text = node.as_string();
        if (text == nullptr) {
            Fault(LineOf(node.source()), spelled, "键 " + Quoted(spec.name) + " 必须是带引号的文字");
            return false;
        }
        if (std::optional<std::string> problem = spec.checkText(text->get())) {
            Fault(LineOf(node.source()), spelled, "键 " + Quoted(spec.name) + "：" + *problem);
            return false;
        }
        place.text(settings_) = text->get();
        return true;
    }

    // Whether the list was taken.
    bool ReadProxyList(const toml::node& node)
    {
        const std::string name = Quoted(kProxyListKey.name);
        const std::string spelled(kProxyListKey.name);
        const toml::array* list = node.as_array();
        if (list == nullptr) {
            Fault(LineOf(node.source()), spelled,
                  "键 " + name + " 必须是代理地址的数组，例如 [\"http://10.0.0.1:8080\"]");
            return false;
        }
        if (list->size() > kMaxProxies) {
            Fault(LineOf(node.source()), spelled, "键 " + name + " 最多 " + std::to_string(kMaxProxies) + " 项");
            return false;
        }
        bool taken = true;
        for (std::size_t i = 0; i < list->size(); ++i) {
            const toml::node& item = *list->get(i);
            const std::string where = "键 " + name + " 的第 " + std::to_string(i + 1) + " 项";
            const toml::value<std::string>* url = item.as_string();
            if (url == nullptr) {
                Fault(LineOf(item.source()), spelled, where + "必须是带引号的代理地址");
                taken = false;
                continue;
            }
            if (std::optional<std::string> problem = CheckProxyUrl(url->get())) {
                Fault(LineOf(item.source()), spelled, where + "：" + *problem);
                taken = false;
                continue;
            }
            settings_.proxies.list.push_back(url->get());
        }
        return taken;
    }

    KeyRenames renames_;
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

SettingsResult ParseSettings(std::string_view text, std::string_view fileName, KeyRenames renames)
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

    SettingsReader reader(renames);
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
    try {
        SettingsFileBytes read = ReadSettingsFile(path);
        if (read.error)
            return std::move(*read.error);
        if (!read.bytes)
            return Settings{};
        return ParseSettings(*read.bytes, path.filename().string());
    } catch (const std::bad_alloc&) {
        // Refused like any unreadable file, never a crash.
        return SettingsError{0, {}, "无法读取 " + path.string() + "：内存不足"};
    }
}

}  // namespace tarvelo
