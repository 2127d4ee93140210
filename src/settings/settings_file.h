#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "files/atomic_file.h"
#include "settings/settings.h"

namespace tarvelo {

// Why a settings file was not taken. A bad file gives no Settings at all: nothing runs
// with half-read settings.
struct SettingsError {
    int line = 0;         // from 1; 0 when the file as a whole could not be read
    std::string key;      // the key at fault as the file spells it, empty when none
    std::string message;  // in Chinese, naming the file, the line and the key
};

using SettingsResult = std::variant<Settings, SettingsError>;

// Reads the text of a settings file. `fileName` is what the message calls the file.
// Every key must be known and every value of the right type and within its bounds;
// of several faults the one on the earliest line is reported. A key's former name
// (`renames`) reads as the key.
SettingsResult ParseSettings(std::string_view text, std::string_view fileName = "tarvelo.toml",
                             KeyRenames renames = kKeyRenames);

// A settings file is a page of text; anything much bigger is not one.
inline constexpr std::size_t kMaxSettingsFileBytes = 1 << 20;

struct SettingsFileBytes {
    std::optional<std::string> bytes;  // nothing when there is no file at `path`
    std::optional<SettingsError> error;
};

// The bytes of the settings file at `path`, links followed. Anything but a regular file
// (a folder, a FIFO, a device) is refused at once without waiting on it, and so is a file
// over kMaxSettingsFileBytes; no more than that is ever read.
SettingsFileBytes ReadSettingsFile(const std::filesystem::path& path);

// Reads the file at `path` as above; a missing file gives the defaults.
SettingsResult LoadSettings(const std::filesystem::path& path);

struct RenderedSettings {
    std::string text;
    // False when the old text had a shape the in-place edit does not handle (tables
    // defined with dotted keys, say) and the file was written anew, without its comments.
    bool layoutKept = true;
};

// The text of a settings file holding `settings`, made from `existing` (the file's
// current text, which must read without error) by editing it in place: values that
// changed are replaced where they stand, missing keys go at the end of their table,
// missing tables at the end of the file, removed host tables are cut out. Every
// comment and blank line the edit does not touch stays as it was; a changed proxy
// list is rewritten whole, comments inside it included. Keys a table lacks are added
// only when their value is not the default; a new host table gets all three keys.
// A key under a former name (`renames`) is written under its name of today.
RenderedSettings RenderSettings(const Settings& settings, std::string_view existing, KeyRenames renames = kKeyRenames);

struct SettingsSaveResult {
    bool ok = false;
    bool layoutKept = true;
    // Where the old text was kept when the new file could not keep its layout (and
    // so its comments): the file's name plus ".bak", private. Empty otherwise.
    std::filesystem::path backup;
    std::string message;    // in Chinese, why nothing was written; empty on success
    FileWriteResult write;  // the write itself, when it was tried
};

// Writes `settings` to `path` atomically, as RenderSettings over the file's current
// text. Refuses settings that ValidateSettings rejects, and a current file that does
// not read (its text would be lost). A file holding a proxy password or a webhook with a
// token (WebhookHasToken) gets mode 0600.
// When the layout cannot be kept, the old text is first saved beside it.
// `text` as a TOML basic string, quotes included, every control character escaped.
std::string TomlString(std::string_view text);

SettingsSaveResult SaveSettings(const std::filesystem::path& path, const Settings& settings);

}  // namespace tarvelo
