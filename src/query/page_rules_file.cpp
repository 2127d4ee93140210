/*
 * Reads a TOML rules file into PageRules and writes a rule set back out as TOML. Reading starts
 * from the built-in rules, so a file replaces only the markers it names. RulesReader records every
 * fault instead of stopping at the first. Only the fault with the lowest line is returned,
 * prefixed with the file name and line. LoadPageRules falls back to the built-in rules when there
 * are no file bytes, and ChooseRulesFile decides which path to load. PageRuleKeys drives both
 * reading and rendering, so the two accept and write the same keys.
 */
#include "query/page_rules_file.h"

#include <toml++/toml.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace tarvelo {

namespace {

// Long enough for any name a person gives a rule set; it goes into every history row.
constexpr std::size_t kLongestName = 64;

int LineOf(const toml::source_region& region)
{
    return std::max(1, static_cast<int>(region.begin.line));
}

std::string Quoted(std::string_view text)
{
    return "“" + std::string(text) + "”";
}

class RulesReader {
public:
    explicit RulesReader(const toml::table& root) : root_(root) {}

    PageRulesResult Read()
    {
        // The copied name is cleared so that a file must name its own rules; otherwise the check
        // below faults.
        PageRules rules = BuiltInPageRules();
        rules.name.clear();
        for (const auto& [key, node] : root_) {
            if (key.str() == "name") {
                ReadName(key, node, rules);
                continue;
            }
            const toml::table* table = node.as_table();
            // A known table name holding a plain value gets the same fault as an unknown name.
            if (!table || !KnownTable(key.str())) {
                Fault(LineOf(key.source()), std::string(key.str()),
                      "没有这个表或键 " + Quoted(key.str()) + "，可用的表：" + Tables());
                continue;
            }
            for (const auto& [name, value] : *table)
                ReadMarker(key.str(), name, value, rules);
        }
        if (faults_.empty() && rules.name.empty())
            Fault(1, "name", "缺少规则的名字，请写 name = \"…\"");
        // One of the pair without the other is refused, and the fault names the missing key. For
        // example, a file giving only address_start is faulted on "address_end".
        if (faults_.empty() && rules.addressStart.Set() != rules.addressEnd.Set())
            Fault(1, rules.addressStart.Set() ? "address_end" : "address_start",
                  "[results] 的 address_start 和 address_end 须同时给出");
        // min_element keeps the first of several faults that share the lowest line.
        if (!faults_.empty())
            return *std::min_element(faults_.begin(), faults_.end(),
                                     [](const SettingsError& a, const SettingsError& b) { return a.line < b.line; });
        return rules;
    }

private:
    static bool KnownTable(std::string_view table)
    {
        const auto& keys = PageRuleKeys();
        return std::any_of(keys.begin(), keys.end(), [&](const PageRuleKey& key) { return key.table == table; });
    }

    static std::string Tables()
    {
        std::string names;
        for (const PageRuleKey& key : PageRuleKeys()) {
            // Each table is listed once, in key order. Duplicates are skipped by searching the
            // bracketed name already built, giving "[results] [inclusion] …".
            if (names.find("[" + std::string(key.table) + "]") == std::string::npos)
                names += (names.empty() ? "" : " ") + ("[" + std::string(key.table) + "]");
        }
        return names;
    }

    void ReadName(const toml::key& key, const toml::node& node, PageRules& rules)
    {
        const toml::value<std::string>* text = node.as_string();
        const int line = LineOf(key.source());
        if (!text || text->get().empty()) {
            Fault(line, "name", "name 须是一段不空的文字");
            return;
        }
        const std::string& name = text->get();
        // The limit counts bytes, not characters: a three-byte UTF-8 character leaves room for 21
        // of them. Bytes below 0x20 are refused because the name goes into every history row.
        if (name.size() > kLongestName
            || std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
            Fault(line, "name", "name 最长 " + std::to_string(kLongestName) + " 字节，且不能含控制字符");
            return;
        }
        rules.name = name;
    }

    void ReadMarker(std::string_view table, const toml::key& key, const toml::node& node, PageRules& rules)
    {
        const int line = LineOf(key.source());
        const auto& keys = PageRuleKeys();
        // Matching on table and key together is needed because names like "start" and "end" recur
        // across tables.
        const auto spec = std::find_if(keys.begin(), keys.end(), [&](const PageRuleKey& candidate) {
            return candidate.table == table && candidate.key == key.str();
        });
        if (spec == keys.end()) {
            std::string known;
            for (const PageRuleKey& candidate : keys) {
                if (candidate.table == table)
                    known += (known.empty() ? "" : "、") + std::string(candidate.key);
            }
            Fault(line, std::string(key.str()),
                  "[" + std::string(table) + "] 里没有键 " + Quoted(key.str()) + "，可用的键：" + known);
            return;
        }
        const toml::value<std::string>* text = node.as_string();
        if (!text) {
            Fault(line, std::string(key.str()), "键 " + Quoted(key.str()) + " 的值须是一段文字（用引号括起）");
            return;
        }
        // An empty text would make the marker unset. A file can only leave an optional marker out,
        // never blank a required one.
        if (text->get().empty()) {
            Fault(line, std::string(key.str()), "键 " + Quoted(key.str()) + " 的标记不能为空");
            return;
        }
        (rules.*(spec->marker)).Assign(text->get());
    }

    void Fault(int line, std::string key, std::string message)
    {
        faults_.push_back({line, std::move(key), std::move(message)});
    }

    const toml::table& root_;
    std::vector<SettingsError> faults_;
};

SettingsError WithFileAndLine(SettingsError fault, std::string_view fileName)
{
    // For example, "rules.toml 第 3 行：" is put before the message.
    fault.message = std::string(fileName) + " 第 " + std::to_string(fault.line) + " 行：" + fault.message;
    return fault;
}

}  // namespace

PageRulesResult ParsePageRules(std::string_view text, std::string_view fileName)
{
    toml::table root;
    try {
        root = toml::parse(text, std::string_view(fileName));
    } catch (const toml::parse_error& error) {
        std::string message = "不是正确的 TOML 写法（" + std::string(error.description()) + "）";
        // The parser's description is lowercased so any mention of UTF-8 adds a hint about the
        // file's encoding.
        if (ToLowerAscii(std::string(error.description())).find("utf-8") != std::string::npos)
            message += "（文件须以 UTF-8 编码保存）";
        return WithFileAndLine({LineOf(error.source()), {}, message}, fileName);
    }
    PageRulesResult read = RulesReader(root).Read();
    // Only a fault gets the file and line prefix; parsed rules pass through unchanged.
    if (auto* fault = std::get_if<SettingsError>(&read))
        return WithFileAndLine(std::move(*fault), fileName);
    return read;
}

PageRulesResult LoadPageRules(const std::filesystem::path& path)
{
    SettingsFileBytes bytes = ReadSettingsFile(path);
    // A read error is returned as it stands, without the file-and-line prefix.
    if (bytes.error)
        return *bytes.error;
    // With neither bytes nor an error, the built-in rules are returned.
    if (!bytes.bytes)
        return BuiltInPageRules();
    return ParsePageRules(*bytes.bytes, path.filename().string());
}

RulesFileChoice ChooseRulesFile(const std::filesystem::path& commandLine, std::string_view settingsValue,
                                const std::filesystem::path& settingsFile, const std::filesystem::path& dataFolderFile)
{
    // The precedence is the command line, then the settings value, then the data-folder default.
    // Only the first two set the flag true.
    if (!commandLine.empty())
        return {commandLine, true};
    if (!settingsValue.empty()) {
        const std::filesystem::path named{std::string(settingsValue)};
        // A relative value is taken from the settings file's folder: "r.toml" with settings at
        // /etc/x/settings.toml gives /etc/x/r.toml.
        return {named.is_relative() ? settingsFile.parent_path() / named : named, true};
    }
    return {dataFolderFile, false};
}

std::string RenderPageRules(const PageRules& rules)
{
    // The name is written before any table, because a key written after a table header would
    // belong to that table.
    std::string text = "name = " + TomlString(rules.name) + "\n";
    std::string_view table;
    for (const PageRuleKey& key : PageRuleKeys()) {
        const Marker& marker = rules.*(key.marker);
        if (key.table != table) {
            table = key.table;
            text += "\n[" + std::string(table) + "]\n";
        }
        text += "# " + std::string(key.reads) + "\n";
        // An unset optional marker is written as a commented-out line, so the output parses again
        // without an empty marker, which ReadMarker refuses.
        if (marker.Set())
            text += std::string(key.key) + " = " + TomlString(marker.utf8) + "\n";
        else
            text += "# " + std::string(key.key) + " = \"…\"\n";
    }
    return text;
}

}  // namespace tarvelo
