#pragma once

class QApplication;

namespace tarvelo {

// The look every window shares: the style, the default font and the icon. Call once the
// QApplication exists and before any window is created.
void PrepareApplication(QApplication& app);

}  // namespace tarvelo
