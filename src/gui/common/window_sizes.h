#pragma once

#include <QSize>

namespace tarvelo {

// The layouts give each window's outer size, frame included, as drawn with the classic
// fixed-size frame: a 3-pixel border all round and a 23-pixel title bar. Qt sizes a
// window by its client area and leaves the frame to the desktop, so each window fixes
// its client area to the outer size less that frame; every control lies inside it.
inline constexpr QSize kDesignedFrame(3 + 3, 3 + 23 + 3);

inline constexpr QSize kMainWindowClientSize = QSize(1067, 501) - kDesignedFrame;    // 1061 x 472
inline constexpr QSize kEditorWindowClientSize = QSize(368, 554) - kDesignedFrame;   // 362 x 525
inline constexpr QSize kKeywordWindowClientSize = QSize(511, 444) - kDesignedFrame;  // 505 x 415

}  // namespace tarvelo
