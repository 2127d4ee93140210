#pragma once

class QApplication;

namespace tarvelo {

// The look every window shares: the style, the default font and the icon. Call once the
// QApplication exists and before any window is created.
void PrepareApplication(QApplication& app);

// Ends the process with `exitCode` at once. Query workers still fetching are cut off
// here rather than left to race the destructors of the window and of static objects.
[[noreturn]] void ExitNow(int exitCode);

}  // namespace tarvelo
