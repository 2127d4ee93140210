#pragma once

#include <filesystem>
#include <string_view>
#include <variant>

#include "query/page_rules.h"
#include "settings/settings_file.h"

namespace tarvelo {

using PageRulesResult = std::variant<PageRules, SettingsError>;

// The name of the rules file in the data folder.
inline constexpr std::string_view kPageRulesFileName = "pages.toml";

// Reads a rules file: a `name`, then tables named as PageRuleKeys() lists them, each
// key replacing one built-in marker; what the file leaves out stays built in. An
// unknown table or key, a value that is not text, an empty marker, a missing or empty
// name, or an address start without its end is refused, naming line and key, and gives
// no rules at all. `fileName` is what the message calls the file.
PageRulesResult ParsePageRules(std::string_view text, std::string_view fileName = kPageRulesFileName);

// The file at `path`, read as the settings file is (a regular file of at most a page of
// text); no file there gives the built-in rules.
PageRulesResult LoadPageRules(const std::filesystem::path& path);

// Which rules file a run reads: the one named on the command line, else the one the
// settings name ([pages] file, relative to the settings file's folder), else the data
// folder's. A named file must be there; the data folder's need not.
struct RulesFileChoice {
    std::filesystem::path path;  // empty: none, the built-in rules
    bool named = false;
};
RulesFileChoice ChooseRulesFile(const std::filesystem::path& commandLine, std::string_view settingsValue,
                                const std::filesystem::path& settingsFile, const std::filesystem::path& dataFolderFile);

// The rules file's text for `rules`: every key with what it reads, for the README, the
// sample and a user starting a file of their own.
std::string RenderPageRules(const PageRules& rules);

}  // namespace tarvelo
