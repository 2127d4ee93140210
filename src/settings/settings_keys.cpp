#include <string>

#include "settings/settings.h"

namespace tarvelo {

namespace {

// The accessors hand out a reference to write through; a reader only looks.
Settings& Unconst(const Settings& settings)
{
    return const_cast<Settings&>(settings);  // NOLINT(cppcoreguidelines-pro-type-const-cast)
}

}  // namespace

long long KeyPlace::Get(const Settings& settings) const
{
    if (flag != nullptr)
        return flag(Unconst(settings)) ? 1 : 0;
    return integer(Unconst(settings));
}

const std::vector<std::string>& KeyPlace::List(const Settings& settings) const
{
    return list(Unconst(settings));
}

const std::string& KeyPlace::Text(const Settings& settings) const
{
    return text(Unconst(settings));
}

void KeyPlace::Set(Settings& settings, long long value) const
{
    if (flag != nullptr)
        flag(settings) = value != 0;
    else
        integer(settings) = static_cast<int>(value);
}

std::vector<const KeyPlace*> KeysOf(SettingsSection section)
{
    std::vector<const KeyPlace*> keys;
    for (const KeyPlace& place : kSettingKeys) {
        if (place.key->section == section)
            keys.push_back(&place);
    }
    return keys;
}

const KeyPlace* FindKey(SettingsSection section, std::string_view name, KeyRenames renames, bool* renamed)
{
    const SettingKey* wanted = nullptr;
    for (const KeyRename& rename : renames) {
        if (rename.section == section && rename.oldName == name)
            wanted = rename.key;
    }
    if (renamed != nullptr)
        *renamed = wanted != nullptr;
    for (const KeyPlace& place : kSettingKeys) {
        if (place.key->section == section && (wanted != nullptr ? place.key == wanted : place.key->name == name))
            return &place;
    }
    return nullptr;
}

std::string KeyNames(SettingsSection section)
{
    std::string names;
    for (const KeyPlace* place : KeysOf(section))
        names += (names.empty() ? "" : "、") + std::string(place->key->name);
    return names;
}

std::string KeyRange(const SettingKey& key)
{
    if (key.kind == KeyKind::kSwitch)
        return "true 或 false";
    if (key.kind == KeyKind::kText)
        return "最长 " + std::to_string(key.maximum) + " 个字符";
    return std::to_string(key.minimum) + " 到 " + std::to_string(key.maximum);
}

}  // namespace tarvelo
