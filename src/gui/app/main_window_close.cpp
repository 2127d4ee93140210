#include <QCloseEvent>
#include <QEventLoop>
#include <QProgressDialog>
#include <QTimer>

#include <chrono>
#include <optional>
#include <string>

#include "gui/app/main_window.h"
#include "history/history_store.h"
#include "session/query_session.h"

namespace tarvelo {

namespace {

// How long the rows the history still holds may wait for a locked or full database
// once the window is closed.
constexpr auto kHistoryPatience = std::chrono::seconds(30);
// A wait shorter than this shows no dialog.
constexpr int kDialogDelayMs = 500;

}  // namespace

void MainWindow::closeEvent(QCloseEvent* event)
{
    WriteHistoryBeforeClosing();
    QWidget::closeEvent(event);
}

void MainWindow::WriteHistoryBeforeClosing()
{
    if (!session_->History() || historyClosed_)
        return;
    historyClosed_ = true;
    // Rows lost before were told when they were lost.
    const std::uint64_t lostBefore = session_->History()->Statistics().rowsNotRecorded;
    // As the window's end would: the rows running now are cut short, so what the
    // history is to hold is known within a moment.
    session_->Stop();

    const auto settled = [this] { return session_->Settled(); };
    if (!settled()) {
        QProgressDialog dialog(this);
        dialog.setWindowTitle(PlainTitle());
        dialog.setCancelButtonText(QStringLiteral("不再等待"));
        // A busy bar: rows held by a lock make no steady progress to show.
        dialog.setRange(0, 0);
        dialog.setWindowModality(Qt::WindowModal);
        dialog.setMinimumDuration(kDialogDelayMs);
        dialog.setAutoClose(false);
        dialog.setAutoReset(false);
        const auto describe = [this] {
            const HeldRows held = session_->Held();
            QString text = QStringLiteral("正在把 %1 行结果写入历史记录，最多等 %2 秒。")
                               .arg(held.rows)
                               .arg(kHistoryPatience.count());
            if (held.reason)
                text += QStringLiteral("\n") + QString::fromStdString(*held.reason) + QStringLiteral("。");
            return text;
        };
        dialog.setLabelText(describe());

        QEventLoop loop;
        QTimer poll;
        poll.setInterval(50);
        const auto deadline = std::chrono::steady_clock::now() + kHistoryPatience;
        connect(&poll, &QTimer::timeout, &loop, [&] {
            if (dialog.wasCanceled() || settled() || std::chrono::steady_clock::now() >= deadline) {
                loop.quit();
                return;
            }
            dialog.setLabelText(describe());
        });
        connect(&dialog, &QProgressDialog::canceled, &loop, &QEventLoop::quit);
        poll.start();
        loop.exec();
        poll.stop();
        dialog.hide();
    }

    const std::optional<std::string> reason = session_->Held().reason;
    const std::uint64_t lost = session_->CloseHistory() - lostBefore;
    if (lost > 0) {
        QString message = QStringLiteral("有 %1 行结果没能写入历史记录，关闭后历史记录里不会有它们。").arg(lost);
        if (reason)
            message += QStringLiteral("\n") + QString::fromStdString(*reason) + QStringLiteral("。");
        ShowMessage(message);
    }
}

}  // namespace tarvelo
