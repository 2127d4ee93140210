/*
 * Runs a job on a detached thread while one process-wide event filter swallows input to the
 * caller's window, then lifts the block on the GUI thread. RunInBackground adds the window to the
 * blocker's set and pushes a busy cursor; the queued finish removes the window, pops the cursor
 * and runs `done`, so each call pairs one Block with one Unblock and one override cursor with one
 * restore.
 */
#include "ui/background_task.h"

#include <QApplication>
#include <QEvent>
#include <QMetaObject>
#include <QSet>

#include <thread>

namespace tarvelo {
namespace {

// Swallows user input meant for any blocked window. One filter serves all windows.
class InputBlocker : public QObject {
public:
    static InputBlocker& Instance()
    {
        // Made on first use and never deleted; installed on qApp, it sees events sent to every
        // object in the application.
        static InputBlocker* blocker = [] {
            auto* created = new InputBlocker;
            qApp->installEventFilter(created);
            return created;
        }();
        return *blocker;
    }

    void Block(QWidget* window) { blocked_.insert(window); }
    void Unblock(QWidget* window) { blocked_.remove(window); }
    bool IsBlocked(const QWidget* window) const { return blocked_.contains(const_cast<QWidget*>(window)); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Returns early when nothing is blocked; an object that is not a widget has no window to
        // check.
        if (blocked_.isEmpty() || !watched->isWidgetType())
            return false;
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::Close:
            break;
        default:
            return false;
        }
        // An event for a child control counts against its top-level window, so blocking a window
        // blocks every control in it.
        QWidget* window = static_cast<QWidget*>(watched)->window();
        if (!blocked_.contains(window))
            return false;
        // Ignoring the close event keeps the window open, and returning true stops the event from
        // going further.
        if (event->type() == QEvent::Close)
            event->ignore();
        return true;
    }

private:
    QSet<QWidget*> blocked_;
};

}  // namespace

void RunInBackground(QWidget* window, std::function<void()> work, std::function<void()> done)
{
    InputBlocker::Instance().Block(window);
    QApplication::setOverrideCursor(Qt::BusyCursor);
    QPointer<QWidget> guarded(window);
    // The raw `window` is captured for Unblock, so its entry leaves the set even after the window
    // is destroyed; `guarded` only decides whether `done` runs.
    auto finish = [guarded, window, done = std::move(done)] {
        InputBlocker::Instance().Unblock(window);
        QApplication::restoreOverrideCursor();
        if (guarded && done)
            done();
    };
    // Detached: the task ends on its own, and `finish` is queued to the application
    // object, which outlives every window.
    std::thread([work = std::move(work), finish = std::move(finish)]() mutable {
        work();
        // The queued call makes `finish` run on the GUI thread from the application's event loop,
        // after `work` has returned.
        QMetaObject::invokeMethod(qApp, std::move(finish), Qt::QueuedConnection);
    }).detach();
}

bool IsInputBlocked(const QWidget* window)
{
    return InputBlocker::Instance().IsBlocked(window);
}

}  // namespace tarvelo
