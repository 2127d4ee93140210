#pragma once

#include <string_view>

namespace tarvelo {

// The most rows a pass looks up at once, whatever was asked for. The window's box stops
// its arrows at 100, but any text can be typed there and the batch takes a number: the
// cap keeps a stray "1e9" from starting a thread per row of a long list, and leaves most
// of the process's default 1024 descriptors for connections.
inline constexpr int kThreadLimitCap = 500;

// The thread-count box's text as a limit: the number truncated toward zero ("2.9" gives
// 2); empty text, text that is not a number, and anything below 1 give 1. Text after
// the number is ignored, and anything above the cap gives the cap.
int ParseThreadLimit(std::string_view text);

// A limit as a pass uses it: at least 1, at most the cap.
int ClampThreadLimit(int limit);

}  // namespace tarvelo
