// The window's runs: starting "查询", "失败重查" and a carried-on pass through the
// session, stopping them, their progress in the title, and what they changed.
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QMessageBox>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSystemTrayIcon>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "gui/app/alert_list_window.h"
#include "gui/app/main_window.h"
#include "gui/app/skins.h"
#include "gui/common/gbk_qstring.h"
#include "gui/common/row_store_model.h"
#include "history/history_store.h"
#include "query/page_rules_file.h"
#include "session/query_session.h"
#include "settings/settings_file.h"
#include "web/endpoints.h"

namespace tarvelo {

namespace {

// How long after a pass the window pumps for its changes: reading the earlier answers
// of a long list out of a long history takes a few seconds, and a webhook's two tries
// up to ten seconds each.
constexpr auto kChangesPatience = std::chrono::minutes(2);

}  // namespace

// The session's calls come inside Pump; what they bring is acted on after it.
struct MainWindow::PassEvents final : SessionObserver {
    void RowFinished(int /*row*/, const RowSnapshot& /*snapshot*/) override {}
    void PassEnded(PassEnd /*end*/) override {}
    // The window takes the history's problems itself, once a run has ended.
    void HistoryLine(const std::string& /*line*/) override {}
    void ChangesFound(const PassChanges& found) override { changes.push_back(found); }
    void WebhookDone(const WebhookResult& result) override { webhooks.push_back(result); }

    std::vector<PassChanges> changes;
    std::vector<WebhookResult> webhooks;
};

void MainWindow::ListenToSession()
{
    passEvents_ = std::make_shared<PassEvents>();
    session_->SetObserver(passEvents_.get());
}

bool MainWindow::ApplySettings()
{
    SettingsResult settings = LoadSettings(SettingsFile());
    if (const SettingsError* error = std::get_if<SettingsError>(&settings)) {
        ShowMessage(QString::fromStdString(error->message) + QStringLiteral("\n请改正设置文件后再查询。"));
        return false;
    }
    // A rules file that does not read stops the pass as a bad settings file does: read
    // with rules half taken, every page could come out unreadable.
    std::optional<PageRules> rules = LoadRules(std::get<Settings>(settings), QStringLiteral("查询"));
    if (!rules)
        return false;
    session_->ApplySettings(std::get<Settings>(settings));
    session_->SetPageRules(std::move(*rules), KeptPagesFolder());
    return true;
}

void MainWindow::QueryAll()
{
    if (!ApplySettings())
        return;
    suspectNote_.clear();
    session_->Start(RunKind::kQueryAll, ThreadLimit());
    WatchProgress();
}

void MainWindow::RetryFailed()
{
    if (!ApplySettings())
        return;
    suspectNote_.clear();
    session_->Start(RunKind::kRetryFailed, ThreadLimit());
    WatchProgress();
}

bool MainWindow::PumpSession()
{
    session_->Pump(std::chrono::milliseconds(0));
    const bool settled = session_->WaitForChanges(std::chrono::milliseconds(0));
    std::vector<PassChanges> changes = std::exchange(passEvents_->changes, {});
    std::vector<WebhookResult> webhooks = std::exchange(passEvents_->webhooks, {});
    for (const PassChanges& found : changes)
        ShowPassChanges(found);
    for (const WebhookResult& result : webhooks)
        TellWebhook(result);
    return settled;
}

void MainWindow::ShowPassChanges(const PassChanges& changes)
{
    model_->ShowChanges(changes.rows);
    const AlertReport& report = changes.alerts;
    suspectNote_ = report.suspicion.suspect ? QString::fromStdString(SuspectPassText(report.suspicion)) : QString();
    if (!report.alerts.empty() || !report.held.empty() || !report.unchecked.empty()) {
        // Asked before the list shows, which may take the focus.
        const bool behind = !isActiveWindow();
        if (!alertList_)
            alertList_ = new AlertListWindow(this);
        alertList_->ShowReport(report);
        alertList_->show();
        alertList_->raise();
        if ((!report.alerts.empty() || !report.held.empty()) && behind)
            Notify(AlertListWindow::Summary(report));
    }
    if (changes.problem)
        ShowMessage(QStringLiteral("无法与之前的结果比较：%1。").arg(QString::fromStdString(*changes.problem)));
}

void MainWindow::TellWebhook(const WebhookResult& result)
{
    if (result.delivered)
        return;
    // Told where the history's problems are; the results stand as they are.
    ShowMessage(result.problem.empty() ? QStringLiteral("提醒没能发送到 webhook。")
                                       : QString::fromStdString(result.problem));
}

void MainWindow::SetNotifier(Notifier notifier)
{
    notify_ = std::move(notifier);
}

void MainWindow::Notify(const QString& text)
{
    if (notify_) {
        notify_(text);
        return;
    }
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        QApplication::alert(this);
        return;
    }
    // Made on the first alert and kept with the window: the desktop's message lives on
    // the icon, and a click on either brings the window back.
    if (!tray_) {
        tray_ = new QSystemTrayIcon(ApplicationIcon(), this);
        tray_->setToolTip(PlainTitle());
        const auto bringBack = [this] {
            showNormal();
            raise();
            activateWindow();
        };
        connect(tray_, &QSystemTrayIcon::messageClicked, this, bringBack);
        connect(tray_, &QSystemTrayIcon::activated, this, bringBack);
        tray_->show();
    }
    tray_->showMessage(PlainTitle(), text, QSystemTrayIcon::Information);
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
    passEndTold_ = false;
    UpdateProgressTitle();
    progressTimer_->start();
}

void MainWindow::UpdateProgressTitle()
{
    // A message box below runs an event loop of its own, in which the timer still fires.
    if (updating_)
        return;
    const QScopedValueRollback updating(updating_, true);
    const bool changesSettled = PumpSession();
    const PassProgress progress = session_->Progress();
    QString title = ProgressTitle(progress, session_->Pauses(), std::chrono::steady_clock::now());
    if (stopped_)
        title += progress.running ? QStringLiteral(" - 正在停止查询…") : QStringLiteral(" - 查询已停止");
    if (!progress.running && !suspectNote_.isEmpty())
        title += QStringLiteral(" - ") + suspectNote_;
    if (reportRunning_)
        title += ReportNote();
    setWindowTitle(title);
    controls_.stopQuery->setEnabled(progress.running && !stopped_);
    if (!progress.running && progressTimer_->isActive()) {
        const auto now = std::chrono::steady_clock::now();
        if (!passEndTold_) {
            passEndTold_ = true;
            awaitUntil_ = now + kChangesPatience;
            // Once per pass, and only when something was not recorded.
            TellHistoryProblem();
            PruneOldHistory();
        }
        // The changes, and their webhook's outcome, come a little after the end.
        if (!changesSettled && now < awaitUntil_)
            return;
        progressTimer_->stop();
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
    // Taken in the history itself, so a tarvelo-batch --resume beside the window does not
    // carry the same pass on too.
    const PassClaim claim = session_->ClaimCarryOn(plan);
    if (claim.result == PassClaim::Result::kTakenByOther) {
        ShowMessage(
            QStringLiteral("这次查询已由另一个进程接着查（进程 %1）。\n要查这个网址列表，请按“查询”重新查一遍。")
                .arg(claim.carrier));
        return;
    }
    if (claim.result == PassClaim::Result::kProblem) {
        ShowMessage(QStringLiteral("没能在历史记录里记下接着查这次查询：%1\n要查这个网址列表，请按“查询”重新查一遍。")
                        .arg(QString::fromStdString(claim.problem)));
        return;
    }
    if (claim.result == PassClaim::Result::kGone)
        return;
    if (!session_->CarryOn(plan)) {
        session_->ReleaseCarryOn(plan);
        return;
    }
    // The boxes show the look-ups the session now asks with, those the pass had ticked.
    const std::array<bool, kLookupCount> ticked = session_->Lookups();
    for (const Lookup lookup : kAllLookups)
        controls_.lookups[static_cast<std::size_t>(lookup)]->setChecked(ticked[static_cast<std::size_t>(lookup)]);
    suspectNote_.clear();
    session_->Start(RunKind::kCarryOn, ThreadLimit(), plan.FinishedRows());
    WatchProgress();
}

}  // namespace tarvelo
