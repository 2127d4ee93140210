#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

namespace tarvelo {

// Runs `work` on a thread of its own while `window` takes no keyboard or mouse input
// (and cannot be closed) but keeps painting; then runs `done` on the GUI thread and
// gives the window its input back. `done` is skipped when the window has gone away.
// The work must not touch widgets: it reports through queued calls to the window.
void RunInBackground(QWidget* window, std::function<void()> work, std::function<void()> done);

// True while a background task holds `window`'s input.
bool IsInputBlocked(const QWidget* window);

}  // namespace tarvelo
