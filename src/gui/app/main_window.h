#pragma once

#include <QPointer>
#include <QWidget>

class QCloseEvent;
class QSystemTrayIcon;
class QTimer;

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "gui/app/main_window_layout.h"
#include "query/query_engine.h"
#include "session/query_session.h"
#include "sitelist/row_store.h"
#include "sitelist/site_list_file.h"

namespace tarvelo {

class AlertListWindow;
class RowStoreModel;
struct PassListingRead;
struct ReportRequest;

// The main window: the site list and the commands around it. It owns the row store, the
// list's model over it and the query session whose engine writes into it.
class MainWindow : public QWidget {
    Q_OBJECT

public:
    // Creating the window applies the default skin and then loads `siteListFile` into
    // the list. The editor saves to the same file.
    explicit MainWindow(std::filesystem::path siteListFile, QWidget* parent = nullptr);
    // Stops the running look-ups, the double-click re-run's included, and waits for them,
    // so none uses an engine or writes into a store that is gone; transfers in progress
    // are cut, so this takes well under a second.
    ~MainWindow() override;

    RowStore& Store() { return store_; }
    QuerySession& Session() { return *session_; }
    QueryEngine& Engine() { return session_->Engine(); }
    const MainWindowControls& Controls() const { return controls_; }

    // Asks where to save the export; an empty answer cancels. By default a file dialog;
    // tests answer it themselves so no modal dialog ever opens.
    using SavePathChooser = std::function<QString(const QString& suggested)>;
    void SetSavePathChooser(SavePathChooser chooser);
    // Shows one message to the user; by default in a message box with one OK button.
    using MessageHandler = std::function<void(const QString& message)>;
    void SetMessageHandler(MessageHandler handler);
    // Asks a yes-or-no question; true is yes. By default a message box.
    using QuestionHandler = std::function<bool(const QString& question)>;
    void SetQuestionHandler(QuestionHandler handler);
    // Tells the desktop that alerts fired while the window was not in front. By default
    // a message from the tray icon where the desktop has a tray, else the window asks
    // for attention (QApplication::alert).
    using Notifier = std::function<void(const QString& text)>;
    void SetNotifier(Notifier notifier);

    // Run once the window is up: when the last "查询" over this list was cut short (the
    // window closed, the power went), offers to carry it on. Yes puts back the rows it
    // finished from the history and asks only the rest, with the look-ups it had
    // ticked, as the same pass; no leaves everything as it is.
    void OfferToContinueCutShortPass();

    // The window's fixed title, and the progress text that follows it during a pass.
    static QString PlainTitle();
    // What the title adds while a report is being written.
    static QString ReportNote();
    static QString ProgressTitle(const PassProgress& progress, const std::vector<HostPause>& pauses,
                                 std::chrono::steady_clock::time_point now);

    // Where the window keeps its settings and its history: beside the site list.
    std::filesystem::path SettingsFile() const;
    std::filesystem::path PageRulesFile() const;
    std::filesystem::path KeptPagesFolder() const;
    std::filesystem::path HistoryFile() const;

private:
    void ConnectCommands();
    // Loads the site list into the store; a file that cannot be read loads no row and
    // is told to the user once the window is up.
    void LoadList();
    void SelectAllLookups();
    void OpenSupportPage();
    void OpenSiteListEditor();
    void OpenKeywordWindow();
    void QueryAll();
    void RetryFailed();
    void RerunCurrentRow();
    void ShowToolsMenu(const QPoint& position);
    void VisitCurrentSite();
    void OpenCurrentSeoDetails();
    void CopySelectedRows();
    void StopQuery();
    void OpenSettings();
    void OpenHistory();
    void OpenChanges();
    // "生成报告…": reads the history's passes, asks for the span, the sites and the file,
    // then writes the report off the GUI thread.
    void MakeReport();
    // "检查页面…": asks one page per look-up for the current row's site (the first row's
    // when none is current) and its first keyword, and says whether the rules read them.
    void CheckPages();
    // The page rules `settings` choose, or nothing when their file does not read (said to
    // the user, who is told to mend it before `doing` again).
    std::optional<PageRules> LoadRules(const Settings& settings, const QString& doing);
    void AskForReport(const PassListingRead& listing);
    void WriteReport(const ReportRequest& request);
    // Says where the report went and offers to open it; true is "打开".
    bool OfferToOpen(const QString& message);
    void ShowAbout();
    // Reads the settings file for the next run and hands it to the session. A file that
    // does not read is shown to the user and nothing runs: never half-read settings.
    bool ApplySettings();
    void TellHistoryProblem();
    void PruneOldHistory();
    // Shows the busy cursor while the store upgrades an older history file.
    void WatchHistoryUpgrade();
    void ExportResults();
    void ShowMessage(const QString& message);
    bool Ask(const QString& question);
    void WatchProgress();
    void UpdateProgressTitle();
    // Tells the window what the session has for it: the changes and alerts of a pass
    // that ended, and how their webhook went. False while more of them are to come.
    void ListenToSession();
    bool PumpSession();
    void ShowPassChanges(const PassChanges& changes);
    void TellWebhook(const WebhookResult& result);
    void Notify(const QString& text);
    std::vector<int> SelectedRows() const;
    int ThreadLimit() const;
    // The current row's domain, decoded for display; empty when no row is current.
    QString CurrentDomain() const;

    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Before the window goes: stops the look-ups and gives the rows the history has not
    // yet written a bounded, cancellable wait, then says how many it will miss.
    void WriteHistoryBeforeClosing();

    // The re-runs whose threads may still use the engine. Shared with those threads,
    // which count themselves out when they are done with it.
    struct RerunsInFlight;
    std::shared_ptr<RerunsInFlight> reruns_;
    // What the session told on the last pump, kept for after it: a message box must not
    // open inside the session's call.
    struct PassEvents;
    std::shared_ptr<PassEvents> passEvents_;

    std::filesystem::path siteListFile_;
    SiteListOrigin siteListOrigin_;
    SavePathChooser chooseSavePath_;
    MessageHandler showMessage_;
    QuestionHandler ask_;
    QTimer* progressTimer_ = nullptr;
    bool stopped_ = false;           // the last pass was stopped by the user
    bool upgradeCursor_ = false;     // the busy cursor of a history upgrade is shown
    bool historyClosed_ = false;     // the history took its last rows as the window closed
    bool updating_ = false;          // inside UpdateProgressTitle, whose messages run event loops
    bool passEndTold_ = true;        // the history's problems of the last run were told
    bool reportRunning_ = false;     // a report is being written
    bool closeAfterReport_ = false;  // the window was asked to close while it was
    // Until when the timer pumps, after a run, for its changes still to come.
    std::chrono::steady_clock::time_point awaitUntil_{};
    QPointer<AlertListWindow> alertList_;
    QString suspectNote_;  // why the last pass is suspect, for the title; empty when it is not
    QSystemTrayIcon* tray_ = nullptr;
    Notifier notify_;
    RowStore store_;
    std::unique_ptr<RowStoreModel> model_;
    std::unique_ptr<QuerySession> session_;
    MainWindowControls controls_;
};

}  // namespace tarvelo
