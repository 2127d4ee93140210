#pragma once

#include <QString>

#include <string_view>
#include <vector>

#include "settings/settings.h"

// What the settings window's two files share: the host table's columns and the
// conversion of the core's UTF-8 texts.
namespace tarvelo::settings_window {

// The host's name, then one column per key of a host table.
inline constexpr int kHostColumn = 0;

inline std::vector<const KeyPlace*> HostKeys()
{
    return KeysOf(SettingsSection::kHosts);
}

inline QString FromUtf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace tarvelo::settings_window
