#include <toml++/toml.h>

#include <algorithm>
#include <cstdio>
#include <variant>

#include "settings/settings_file.h"
#include "settings/text_edit.h"
#include "text/ascii.h"

// toml++ drops comments when it writes a table out, so a save edits the file's own
// text instead: the parser's source positions say where each value stands.

namespace tarvelo {
namespace {

constexpr std::string_view kFreshHeader = "# Tarvelo 的设置：每个主机的节奏、被拦截时的暂停、代理。\n";

using Value = std::variant<long long, bool, std::vector<std::string>, std::string>;

struct Entry {
    std::string_view key;
    Value value;
    bool isDefault;
};

// A key as the file holds it: under its name of today or a former one.
struct Held {
    const toml::node* node = nullptr;
    const toml::key* spelled = nullptr;
    bool renamed = false;
};

// A value as TOML text; a list of more than one proxy gets a line per proxy unless it
// must fit on one line (inside an inline table).
std::string Render(const Value& value, std::string_view newline, bool oneLine)
{
    if (const auto* number = std::get_if<long long>(&value))
        return std::to_string(*number);
    if (const auto* flag = std::get_if<bool>(&value))
        return *flag ? "true" : "false";
    if (const auto* text = std::get_if<std::string>(&value))
        return TomlString(*text);
    const auto& list = std::get<std::vector<std::string>>(value);
    if (list.size() <= 1 || oneLine) {
        std::string text = "[";
        for (std::size_t i = 0; i < list.size(); ++i)
            text += (i == 0 ? "" : ", ") + TomlString(list[i]);
        return text + "]";
    }
    std::string text = "[" + std::string(newline);
    for (const std::string& url : list)
        text += "    " + TomlString(url) + "," + std::string(newline);
    return text + "]";
}

bool Same(const toml::node& node, const Value& value)
{
    if (const auto* number = std::get_if<long long>(&value))
        return node.is_integer() && node.as_integer()->get() == *number;
    if (const auto* flag = std::get_if<bool>(&value))
        return node.is_boolean() && node.as_boolean()->get() == *flag;
    if (const auto* text = std::get_if<std::string>(&value))
        return node.is_string() && node.as_string()->get() == *text;
    const auto& list = std::get<std::vector<std::string>>(value);
    const toml::array* array = node.as_array();
    if (array == nullptr || array->size() != list.size())
        return false;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const toml::value<std::string>* item = array->get(i)->as_string();
        if (item == nullptr || item->get() != list[i])
            return false;
    }
    return true;
}

// What `section` should hold; `pacing` for a host table.
std::vector<Entry> Entries(SettingsSection section, const Settings& settings, const HostPacing* pacing = nullptr)
{
    std::vector<Entry> entries;
    for (const KeyPlace* place : KeysOf(section)) {
        const SettingKey& key = *place->key;
        if (key.kind == KeyKind::kProxyList) {
            const std::vector<std::string>& list = place->List(settings);
            entries.push_back({key.name, list, list.empty()});
            continue;
        }
        if (key.kind == KeyKind::kText) {
            const std::string& text = place->Text(settings);
            entries.push_back({key.name, Value(std::in_place_type<std::string>, text), text.empty()});
            continue;
        }
        const long long value = pacing != nullptr ? (*pacing).*place->host : place->Get(settings);
        if (key.kind == KeyKind::kSwitch)
            entries.push_back({key.name, value != 0, value == key.fallback});
        else
            entries.push_back({key.name, value, value == key.fallback});
    }
    return entries;
}

class SettingsEdit {
public:
    SettingsEdit(std::string_view text, KeyRenames renames) : edit_(text), renames_(renames) {}

    bool Supported() const { return supported_; }
    std::string Result() { return edit_.Result(); }

    // Brings the table `header` names to hold `entries`. A missing table is written
    // after line `appendAfter` (0: at the end) when `always` or a value is not the default.
    void Sync(SettingsSection section, const toml::table* table, const std::string& header,
              const std::vector<Entry>& entries, bool always, std::uint32_t appendAfter = 0)
    {
        const std::string_view newline = edit_.Newline();
        if (table == nullptr) {
            if (!always && std::all_of(entries.begin(), entries.end(), [](const Entry& e) { return e.isDefault; }))
                return;
            std::string text = std::string(newline) + header + std::string(newline);
            for (const Entry& entry : entries)
                text += std::string(entry.key) + " = " + Render(entry.value, newline, false) + std::string(newline);
            if (appendAfter == 0)
                edit_.Append(std::move(text));
            else
                edit_.InsertAfterLine(appendAfter, std::move(text));
            return;
        }

        std::vector<const Entry*> missing;
        std::vector<Held> held;
        bool changed = false;
        for (const Entry& entry : entries) {
            held.push_back(Find(section, *table, entry.key));
            const toml::node* node = held.back().node;
            if (node == nullptr && !entry.isDefault)
                missing.push_back(&entry);
            changed = changed || (node != nullptr && (held.back().renamed || !Same(*node, entry.value)));
        }
        if (table->is_inline()) {
            if (changed || !missing.empty())
                RewriteInline(section, *table, entries);
            return;
        }
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const Entry& entry = entries[i];
            const toml::node* node = held[i].node;
            if (node != nullptr && held[i].renamed) {
                edit_.Replace(Offset(held[i].spelled->source().begin), Offset(held[i].spelled->source().end),
                              std::string(entry.key));
            }
            if (node != nullptr && !Same(*node, entry.value)) {
                edit_.Replace(Offset(node->source().begin), Offset(node->source().end),
                              Render(entry.value, newline, false));
            }
        }
        if (missing.empty())
            return;
        if (!IsHeaderTable(*table)) {
            supported_ = false;
            return;
        }
        std::string text;
        for (const Entry* entry : missing)
            text += std::string(entry->key) + " = " + Render(entry->value, newline, false) + std::string(newline);
        edit_.InsertAfterLine(LastLine(*table), std::move(text));
    }

    void Remove(const toml::table& table)
    {
        if (!IsHeaderTable(table)) {
            supported_ = false;
            return;
        }
        edit_.Replace(edit_.LineStart(table.source().begin.line), edit_.LineStart(LastLine(table) + 1), {});
    }

    bool IsHeaderTable(const toml::table& table) const
    {
        return !table.is_inline() && edit_.At(Offset(table.source().begin)) == '[';
    }

    static std::uint32_t LastLine(const toml::table& table)
    {
        std::uint32_t last = table.source().begin.line;
        for (const auto& [key, node] : table)
            last = std::max(last, node.source().end.line);
        return last;
    }

private:
    std::size_t Offset(const toml::source_position& position) const
    {
        return edit_.Offset(position.line, position.column);
    }

    // The key `name` names in `table`, under any of its names.
    Held Find(SettingsSection section, const toml::table& table, std::string_view name) const
    {
        for (const auto& [key, node] : table) {
            bool renamed = false;
            const KeyPlace* place = FindKey(section, key.str(), renames_, &renamed);
            if (place != nullptr && place->key->name == name)
                return {&node, &key, renamed};
        }
        return {};
    }

    void RewriteInline(SettingsSection section, const toml::table& table, const std::vector<Entry>& entries)
    {
        std::string text = "{ ";
        bool first = true;
        for (const Entry& entry : entries) {
            if (Find(section, table, entry.key).node == nullptr && entry.isDefault)
                continue;
            text += (first ? "" : ", ") + std::string(entry.key) + " = " + Render(entry.value, edit_.Newline(), true);
            first = false;
        }
        text += first ? "}" : " }";
        edit_.Replace(Offset(table.source().begin), Offset(table.source().end), std::move(text));
    }

    TextEdit edit_;
    KeyRenames renames_;
    bool supported_ = true;
};

std::string HostHeader(const std::string& host)
{
    return "[hosts." + TomlString(host) + "]";
}

std::optional<std::string> EditInPlace(const Settings& settings, std::string_view existing, KeyRenames renames)
{
    toml::table root;
    try {
        root = toml::parse(existing);
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
    SettingsEdit edit(existing, renames);

    const toml::table* hosts = root["hosts"].as_table();
    std::map<std::string, const toml::table*> existingHosts;
    std::uint32_t hostsEnd = 0;
    if (hosts != nullptr) {
        for (const auto& [key, node] : *hosts) {
            if (const toml::table* table = node.as_table()) {
                existingHosts[ToLowerAscii(key.str())] = table;
                if (edit.IsHeaderTable(*table))
                    hostsEnd = std::max(hostsEnd, SettingsEdit::LastLine(*table));
            }
        }
    }
    for (const auto& [host, table] : existingHosts) {
        if (settings.hosts.count(host) == 0)
            edit.Remove(*table);
    }
    // New hosts join the last host table, so the hosts stay together.
    for (const auto& [host, pacing] : settings.hosts) {
        const auto found = existingHosts.find(host);
        edit.Sync(SettingsSection::kHosts, found == existingHosts.end() ? nullptr : found->second, HostHeader(host),
                  Entries(SettingsSection::kHosts, settings, &pacing), true, hostsEnd);
    }
    for (const SettingsSection section : kKeyTableSections) {
        const std::string_view name = Section(section).name;
        edit.Sync(section, root[name].as_table(), "[" + std::string(name) + "]", Entries(section, settings), false);
    }
    if (!edit.Supported())
        return std::nullopt;
    return edit.Result();
}

}  // namespace

std::string TomlString(std::string_view text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            quoted += "\\\"";
            break;
        case '\\':
            quoted += "\\\\";
            break;
        case '\t':
            quoted += "\\t";
            break;
        case '\n':
            quoted += "\\n";
            break;
        case '\r':
            quoted += "\\r";
            break;
        default:
            if (byte < 0x20 || byte == 0x7f) {
                char escaped[8];
                // Six characters and the end: the buffer always holds them.
                static_cast<void>(std::snprintf(escaped, sizeof escaped, "\\u%04X", byte));
                quoted += escaped;
            } else {
                quoted += c;
            }
        }
    }
    return quoted + "\"";
}

RenderedSettings RenderSettings(const Settings& settings, std::string_view existing, KeyRenames renames)
{
    const bool blank = std::all_of(existing.begin(), existing.end(), [](char c) { return IsAsciiBlank(c); });
    // Whatever the edit made must read back as exactly these settings; a shape it
    // handles badly gives a fresh file rather than a wrong one. No former name may be
    // left: the check reads the result with none.
    if (std::optional<std::string> edited = EditInPlace(settings, blank ? kFreshHeader : existing, renames)) {
        const SettingsResult check = ParseSettings(*edited, "tarvelo.toml", {});
        if (const Settings* read = std::get_if<Settings>(&check); read != nullptr && *read == settings)
            return {std::move(*edited), true};
    }
    std::optional<std::string> fresh = EditInPlace(settings, kFreshHeader, {});
    return {fresh.value_or(std::string()), false};
}

SettingsSaveResult SaveSettings(const std::filesystem::path& path, const Settings& settings)
{
    SettingsSaveResult result;
    const std::string fileName = path.filename().string();
    if (std::optional<SettingsProblem> problem = ValidateSettings(settings)) {
        result.message = problem->message;
        return result;
    }

    std::string existing;
    SettingsFileBytes current = ReadSettingsFile(path);
    if (current.error) {
        result.message = "设置没有保存：" + current.error->message;
        return result;
    }
    if (current.bytes) {
        const SettingsResult read = ParseSettings(*current.bytes, fileName);
        if (const SettingsError* fault = std::get_if<SettingsError>(&read)) {
            result.message = fileName + " 现有的内容有错，为免覆盖，设置没有保存。" + fault->message;
            return result;
        }
        existing = std::move(*current.bytes);
    }

    const RenderedSettings rendered = RenderSettings(settings, existing);
    result.layoutKept = rendered.layoutKept;
    constexpr std::filesystem::perms kPrivate =
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
    if (!rendered.layoutKept && !existing.empty()) {
        // The user's comments would be gone; their text stays at hand, private since it
        // may hold a password.
        std::filesystem::path backup = path;
        backup += ".bak";
        const FileWriteResult kept = WriteFileAtomically(backup, existing, kPrivate);
        if (!kept.ok) {
            result.message = "无法把原来的 " + fileName + " 另存为 " + backup.filename().string() + "，设置没有保存："
                             + MaskPasswordsInText(kept.error);
            return result;
        }
        result.backup = std::move(backup);
    }
    const bool secret = std::any_of(settings.proxies.list.begin(), settings.proxies.list.end(),
                                    [](const std::string& url) { return ProxyHasPassword(url); })
                        || WebhookHasToken(settings.alerts.webhook);
    result.write = WriteFileAtomically(path, rendered.text, secret ? std::optional(kPrivate) : std::nullopt);
    result.ok = result.write.ok;
    if (!result.ok)
        result.message = "无法保存 " + fileName + "：" + MaskPasswordsInText(result.write.error);
    return result;
}

}  // namespace tarvelo
