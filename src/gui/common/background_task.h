#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

namespace tarvelo {

// Runs `work` on a thread of its own while `window` takes no input (keys, typed text,
// mouse, touch, drops) and cannot be closed but keeps painting; then runs `done` on the
// GUI thread and gives the window its input back. `done` is skipped when the window has
// gone away. The work must not touch widgets: it reports through queued calls to the
// window. When no thread can be started, `work` is dropped unrun, the window gets its
// input back and `done` runs before this returns false.
// With `closeRequested`, the window's close button asks for the work to stop instead of
// being ignored: it is called on the GUI thread and the window stays open until the work
// has ended.
bool RunInBackground(QWidget* window, std::function<void()> work, std::function<void()> done,
                     std::function<void()> closeRequested = {});

// True while a background task holds `window`'s input.
bool IsInputBlocked(const QWidget* window);

// Test seam: starts the thread that runs `body`, in place of a detached std::thread; it
// may throw std::system_error to act out a thread that cannot start. An empty function
// restores the default.
using ThreadStarter = std::function<void(std::function<void()> body)>;
void SetThreadStarterForTesting(ThreadStarter starter);

}  // namespace tarvelo
