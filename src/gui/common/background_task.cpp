#include "gui/common/background_task.h"

#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QMetaObject>
#include <QSet>

#include <memory>
#include <system_error>
#include <thread>

namespace tarvelo {
namespace {

// Swallows user input meant for any blocked window. One filter serves all windows.
class InputBlocker : public QObject {
public:
    static InputBlocker& Instance()
    {
        static InputBlocker* blocker = [] {
            auto* created = new InputBlocker;
            qApp->installEventFilter(created);
            return created;
        }();
        return *blocker;
    }

    void Block(QWidget* window, std::function<void()> closeRequested)
    {
        blocked_.insert(window);
        if (closeRequested)
            closeHandlers_.emplace(window, std::move(closeRequested));
    }
    void Unblock(QWidget* window)
    {
        blocked_.remove(window);
        closeHandlers_.remove(window);
    }
    bool IsBlocked(const QWidget* window) const { return blocked_.contains(const_cast<QWidget*>(window)); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (blocked_.isEmpty() || !watched->isWidgetType() || !IsInput(event->type()))
            return false;
        QWidget* window = static_cast<QWidget*>(watched)->window();
        if (!blocked_.contains(window))
            return false;
        switch (event->type()) {
        case QEvent::ShortcutOverride:
            // Accepted, the key counts as the widget's own, so no shortcut fires for it;
            // the key press that follows is swallowed like any other.
            event->accept();
            break;
        case QEvent::Close:
            if (const auto handler = closeHandlers_.constFind(window); handler != closeHandlers_.constEnd())
                (*handler)();
            event->ignore();
            break;
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            // Refused, so the window stays open and a drag shows it cannot drop here.
            event->ignore();
            break;
        default:
            break;
        }
        return true;
    }

    // Everything by which a user can change a window: keys and shortcuts, typed text of
    // an input method, the mouse, touch and tablet, drag and drop, gestures, closing.
    static bool IsInput(QEvent::Type type)
    {
        switch (type) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::InputMethod:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::Gesture:
        case QEvent::NativeGesture:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::Close:
            return true;
        default:
            return false;
        }
    }

private:
    QSet<QWidget*> blocked_;
    QHash<QWidget*, std::function<void()>> closeHandlers_;
};

ThreadStarter& InstalledStarter()
{
    static ThreadStarter starter;
    return starter;
}

}  // namespace

bool RunInBackground(QWidget* window, std::function<void()> work, std::function<void()> done,
                     std::function<void()> closeRequested)
{
    InputBlocker::Instance().Block(window, std::move(closeRequested));
    QApplication::setOverrideCursor(Qt::BusyCursor);
    QPointer<QWidget> guarded(window);
    auto finish = std::make_shared<std::function<void()>>([guarded, window, done = std::move(done)] {
        InputBlocker::Instance().Unblock(window);
        QApplication::restoreOverrideCursor();
        if (guarded && done)
            done();
    });
    // Detached: the task ends on its own, and `finish` is queued to the application
    // object, which outlives every window.
    std::function<void()> body = [work = std::move(work), finish] {
        work();
        QMetaObject::invokeMethod(
            qApp, [finish] { (*finish)(); }, Qt::QueuedConnection);
    };
    try {
        if (const ThreadStarter& starter = InstalledStarter())
            starter(std::move(body));
        else
            std::thread(std::move(body)).detach();
    } catch (const std::system_error&) {
        // No thread, no work: the window must not wait for a task that never runs.
        (*finish)();
        return false;
    }
    return true;
}

void SetThreadStarterForTesting(ThreadStarter starter)
{
    InstalledStarter() = std::move(starter);
}

bool IsInputBlocked(const QWidget* window)
{
    return InputBlocker::Instance().IsBlocked(window);
}

}  // namespace tarvelo
