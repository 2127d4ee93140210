#pragma once

#include <string>

namespace tarvelo {

// The commented sample settings file that ships beside the program, made from the key
// table: every key with its default (two example hosts for the host tables), its
// bounds and what it does. The shipped file is this text, byte for byte.
std::string SampleSettingsText();

}  // namespace tarvelo
