#pragma once

#include <string_view>

#include "settings/settings_keys.h"

namespace tarvelo {

// The thread-count box's text as a limit: the number truncated toward zero ("2.9" gives
// 2); empty text, text that is not a number, and anything below 1 give 1. Text after
// the number is ignored, and anything above the cap gives the cap.
int ParseThreadLimit(std::string_view text);

// A limit as a pass uses it: at least 1, at most the cap.
int ClampThreadLimit(int limit);

}  // namespace tarvelo
