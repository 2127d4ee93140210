#pragma once

#include <QIcon>

namespace tarvelo {

// The skin every window starts with.
inline constexpr int kDefaultSkin = 2;

// Applies our style sheet number `skinNumber` to every window of the application, or
// none when there is no sheet of that number. The sheets are built into the program,
// so there is no skin engine file to install next to the executable.
void ApplySkin(int skinNumber);

// The application's icon.
QIcon ApplicationIcon();

}  // namespace tarvelo
