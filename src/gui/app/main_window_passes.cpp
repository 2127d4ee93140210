// The window's runs: starting "查询", "失败重查" and a carried-on pass through the
// session, stopping them, and their progress in the title.
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "gui/app/main_window.h"
#include "gui/common/gbk_qstring.h"
#include "history/history_store.h"
#include "session/query_session.h"
#include "settings/settings_file.h"
#include "web/endpoints.h"

namespace tarvelo {

bool MainWindow::ApplySettings()
{
    SettingsResult settings = LoadSettings(SettingsFile());
    if (const SettingsError* error = std::get_if<SettingsError>(&settings)) {
        ShowMessage(QString::fromStdString(error->message) + QStringLiteral("\n请改正设置文件后再查询。"));
        return false;
    }
    session_->ApplySettings(std::get<Settings>(settings));
    return true;
}

void MainWindow::QueryAll()
{
    if (!ApplySettings())
        return;
    session_->Start(RunKind::kQueryAll, ThreadLimit());
    WatchProgress();
}

void MainWindow::RetryFailed()
{
    if (!ApplySettings())
        return;
    session_->Start(RunKind::kRetryFailed, ThreadLimit());
    WatchProgress();
}

void MainWindow::StopQuery()
{
    if (!session_->Progress().running)
        return;
    stopped_ = true;
    session_->Stop();
    UpdateProgressTitle();
}

void MainWindow::WatchHistoryUpgrade()
{
    if (session_->History()->Settled())
        return;
    auto* watch = new QTimer(this);
    watch->setInterval(100);
    connect(watch, &QTimer::timeout, this, [this, watch] {
        const bool upgrading = session_->History()->Upgrading();
        if (upgrading != upgradeCursor_) {
            if (upgrading)
                QApplication::setOverrideCursor(Qt::BusyCursor);
            else
                QApplication::restoreOverrideCursor();
            upgradeCursor_ = upgrading;
        }
        if (!upgrading && session_->History()->Settled()) {
            watch->stop();
            watch->deleteLater();
        }
    });
    watch->start();
}

void MainWindow::PruneOldHistory()
{
    // [history] keep_days: after the pass, so its own rows are never what goes. Only a
    // failure is worth a message; the dropped passes are what the user asked for.
    const std::optional<PruneResult> pruned = session_->PruneHistory();
    if (pruned && pruned->problem)
        ShowMessage(QString::fromStdString(*pruned->problem));
}

void MainWindow::TellHistoryProblem()
{
    if (std::optional<std::string> problem = session_->TakeHistoryProblem())
        ShowMessage(QString::fromStdString(*problem));
}

QString MainWindow::PlainTitle()
{
    return QStringLiteral("Tarvelo v1.0 by ") + FromAscii(kMakerSite);
}

QString MainWindow::ProgressTitle(const PassProgress& progress, const std::vector<HostPause>& pauses,
                                  std::chrono::steady_clock::time_point now)
{
    if (!progress.running)
        return PlainTitle();
    QString title =
        PlainTitle() + QStringLiteral(" - 查询中：已完成 %1/%2 行").arg(progress.finished).arg(progress.handedOut);
    if (progress.failed > 0 || progress.blocked > 0)
        title += QStringLiteral("，失败 %1，被拦截 %2").arg(progress.failed).arg(progress.blocked);
    // An estimate from a handful of rows is noise.
    constexpr int kRowsBeforeEstimate = 3;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - progress.started);
    if (progress.finished >= kRowsBeforeEstimate && elapsed.count() > 0) {
        const int remainingRows =
            std::max(0, progress.rowsToVisit - progress.visited) + std::max(0, progress.handedOut - progress.finished);
        const double secondsPerRow = static_cast<double>(elapsed.count()) / 1000.0 / progress.finished;
        const long long seconds = std::llround(remainingRows * secondsPerRow);
        QString left;
        if (seconds >= 3600)
            left = QStringLiteral("%1 小时 %2 分").arg(seconds / 3600).arg(seconds % 3600 / 60);
        else if (seconds >= 60)
            left = QStringLiteral("%1 分 %2 秒").arg(seconds / 60).arg(seconds % 60);
        else
            left = QStringLiteral("%1 秒").arg(seconds);
        title += QStringLiteral("，预计还需 ") + left;
    }
    for (const HostPause& pause : pauses) {
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(pause.until - now).count();
        if (seconds > 0)
            title += QStringLiteral("，%1 被拦截后暂停中（还有 %2 秒）")
                         .arg(QString::fromStdString(pause.host))
                         .arg(seconds);
    }
    return title;
}

void MainWindow::WatchProgress()
{
    stopped_ = false;
    UpdateProgressTitle();
    progressTimer_->start();
}

void MainWindow::UpdateProgressTitle()
{
    const PassProgress progress = session_->Progress();
    QString title = ProgressTitle(progress, session_->Pauses(), std::chrono::steady_clock::now());
    if (stopped_)
        title += progress.running ? QStringLiteral(" - 正在停止查询…") : QStringLiteral(" - 查询已停止");
    setWindowTitle(title);
    controls_.stopQuery->setEnabled(progress.running && !stopped_);
    if (!progress.running && progressTimer_->isActive()) {
        progressTimer_->stop();
        // Once per pass, and only when something was not recorded.
        TellHistoryProblem();
        PruneOldHistory();
    }
}

bool MainWindow::Ask(const QString& question)
{
    if (ask_)
        return ask_(question);
    QMessageBox box(QMessageBox::Question, PlainTitle(), question, QMessageBox::Yes | QMessageBox::No, this);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("接着查"));
    box.button(QMessageBox::No)->setText(QStringLiteral("不用"));
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

void MainWindow::OfferToContinueCutShortPass()
{
    if (store_.RowCount() == 0 || session_->Progress().running)
        return;
    const Continuation plan = session_->PlanCarryOn();
    const QString started =
        QDateTime::fromMSecsSinceEpoch(
            std::chrono::duration_cast<std::chrono::milliseconds>(plan.startedAt.time_since_epoch()).count())
            .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    if (plan.verdict == Continuation::Verdict::kListChanged) {
        ShowMessage(QStringLiteral("上次对这个网址列表的查询（%1 开始）没有查完，但网址列表之后改动过，不能接着查。")
                        .arg(started));
        return;
    }
    // A history that cannot be read is told by the history window; nothing to offer.
    if (plan.verdict != Continuation::Verdict::kContinue)
        return;
    const int rest = plan.rowCount - static_cast<int>(plan.rows.size());
    const QString question = QStringLiteral(
                                 "上次对这个网址列表的查询（%1 开始）没有查完：%2 个网址已查完，还有 %3 "
                                 "个没查。\n要接着查吗？查完的网址取回上次的结果，只查其余的。")
                                 .arg(started)
                                 .arg(plan.rows.size())
                                 .arg(rest);
    if (!Ask(question) || !ApplySettings())
        return;
    if (!session_->CarryOn(plan))
        return;
    // The boxes show the look-ups the session now asks with, those the pass had ticked.
    const std::array<bool, kLookupCount> ticked = session_->Lookups();
    for (const Lookup lookup : kAllLookups)
        controls_.lookups[static_cast<std::size_t>(lookup)]->setChecked(ticked[static_cast<std::size_t>(lookup)]);
    session_->Start(RunKind::kCarryOn, ThreadLimit(), plan.FinishedRows());
    WatchProgress();
}

}  // namespace tarvelo
