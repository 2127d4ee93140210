#include "gui/app/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <variant>

#include "files/atomic_file.h"
#include "files/run_directory.h"
#include "gui/app/skins.h"
#include "gui/app/url_opener.h"
#include "gui/changes/changes_window.h"
#include "gui/common/background_task.h"
#include "gui/common/change_mark_delegate.h"
#include "gui/common/gbk_qstring.h"
#include "gui/common/row_store_model.h"
#include "gui/common/thread_count_box.h"
#include "gui/editor/site_list_editor_window.h"
#include "gui/history/history_window.h"
#include "gui/keywords/keyword_window.h"
#include "gui/settings/settings_window.h"
#include "history/history_store.h"
#include "pages/kept_pages.h"
#include "query/page_rules_file.h"
#include "query/thread_limit.h"
#include "session/query_session.h"
#include "settings/settings_file.h"
#include "sitelist/own_files.h"
#include "sitelist/site_list_file.h"
#include "sitelist/table_export.h"
#include "web/endpoints.h"

namespace tarvelo {

struct MainWindow::RerunsInFlight {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
};

MainWindow::MainWindow(std::filesystem::path siteListFile, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                          | Qt::WindowCloseButtonHint)
    , reruns_(std::make_shared<RerunsInFlight>())
    , siteListFile_(std::move(siteListFile))
    , model_(std::make_unique<RowStoreModel>(store_))
    ,
    // Every pass and finished row is kept; a history that cannot be written never
    // stops a pass (see TellHistoryProblem).
    session_(std::make_unique<QuerySession>(store_, QuerySession::Options{siteListFile_, HistoryFile(), {}}))
{
    setObjectName(QStringLiteral("mainWindow"));
    controls_ = BuildMainWindowLayout(this, model_.get());
    controls_.siteList->setItemDelegate(new ChangeMarkDelegate(controls_.siteList));
    ListenToSession();
    progressTimer_ = new QTimer(this);
    progressTimer_->setInterval(500);
    connect(progressTimer_, &QTimer::timeout, this, &MainWindow::UpdateProgressTitle);
    ConnectCommands();

    WatchHistoryUpgrade();

    ApplySkin(kDefaultSkin);
    LoadList();
}

void MainWindow::LoadList()
{
    // The stamp first: a change while the file is read then counts as a change.
    siteListOrigin_.stamp = StampOf(siteListFile_);
    siteListOrigin_.refusal = LoadSiteList(store_, siteListFile_);
    if (!siteListOrigin_.refusal)
        return;
    const QString message = QStringLiteral(
                                "无法读取网址列表“%1”：%2。\n列表中没有载入任何网址。网址列表应是 GBK 编码，"
                                "或开头带 BOM 的 UTF-8 编码；改正后请重新打开程序。")
                                .arg(QString::fromStdString(siteListFile_.string()),
                                     QString::fromStdString(DescribeRefusal(*siteListOrigin_.refusal)));
    // Once the window is up, over it rather than before it.
    QTimer::singleShot(0, this, [this, message] { ShowMessage(message); });
}

std::filesystem::path MainWindow::SettingsFile() const
{
    return siteListFile_.parent_path() / "tarvelo.toml";
}

std::filesystem::path MainWindow::PageRulesFile() const
{
    return siteListFile_.parent_path() / kPageRulesFileName;
}

std::filesystem::path MainWindow::KeptPagesFolder() const
{
    return tarvelo::KeptPagesFolder(siteListFile_.parent_path());
}

std::filesystem::path MainWindow::HistoryFile() const
{
    return siteListFile_.parent_path() / "tarvelo.db";
}

MainWindow::~MainWindow()
{
    session_->SetObserver(nullptr);
    // Cuts the running rows short, the re-run's included, so the wait below is brief.
    session_->Stop();
    {
        std::unique_lock lock(reruns_->mutex);
        reruns_->changed.wait(lock, [this] { return reruns_->count == 0; });
    }
    // The history writes what is queued.
    session_.reset();
    if (upgradeCursor_)
        QApplication::restoreOverrideCursor();
    controls_.siteList->setModel(nullptr);
    model_.reset();
}

void MainWindow::ConnectCommands()
{
    const MainWindowControls& c = controls_;

    // The workers read the switches, never the widgets.
    LookupSwitches& switches = session_->Switches();
    for (std::size_t i = 0; i < kAllLookups.size(); ++i) {
        std::atomic<bool>* flag = &switches[kAllLookups[i]];
        flag->store(c.lookups[i]->isChecked());
        connect(c.lookups[i], &QCheckBox::toggled, this, [flag](bool checked) { flag->store(checked); });
    }

    connect(c.selectAll, &QPushButton::clicked, this, &MainWindow::SelectAllLookups);
    connect(c.support, &QPushButton::clicked, this, &MainWindow::OpenSupportPage);
    connect(c.editSites, &QPushButton::clicked, this, &MainWindow::OpenSiteListEditor);
    connect(c.extractKeywords, &QPushButton::clicked, this, &MainWindow::OpenKeywordWindow);
    connect(c.query, &QPushButton::clicked, this, &MainWindow::QueryAll);
    connect(c.retryFailed, &QPushButton::clicked, this, &MainWindow::RetryFailed);
    connect(c.visitSite, &QAction::triggered, this, &MainWindow::VisitCurrentSite);
    connect(c.seoDetails, &QAction::triggered, this, &MainWindow::OpenCurrentSeoDetails);
    connect(c.copyRows, &QAction::triggered, this, &MainWindow::CopySelectedRows);
    connect(c.exportResults, &QAction::triggered, this, &MainWindow::ExportResults);
    connect(c.history, &QAction::triggered, this, &MainWindow::OpenHistory);
    connect(c.changes, &QAction::triggered, this, &MainWindow::OpenChanges);
    connect(c.makeReport, &QAction::triggered, this, &MainWindow::MakeReport);
    connect(c.checkPages, &QAction::triggered, this, &MainWindow::CheckPages);
    connect(c.settings, &QAction::triggered, this, &MainWindow::OpenSettings);
    connect(c.about, &QAction::triggered, this, &MainWindow::ShowAbout);
    connect(c.stopQuery, &QAction::triggered, this, &MainWindow::StopQuery);
    // From the "工具" button the menu may open with no row current: the items that act
    // on one show greyed rather than do nothing.
    connect(c.tools, &QMenu::aboutToShow, this, [this] {
        const bool rowCurrent = store_.CurrentRow() >= 0;
        for (QAction* action : {controls_.visitSite, controls_.seoDetails, controls_.history})
            action->setEnabled(rowCurrent);
    });

    // The current row is the one the commands act on: the focused row when it is
    // selected, else the first selected one.
    const auto trackCurrentRow = [this] {
        QItemSelectionModel* selection = controls_.siteList->selectionModel();
        const QModelIndex current = selection->currentIndex();
        if (current.isValid() && selection->isRowSelected(current.row())) {
            store_.SetCurrentRow(current.row());
            return;
        }
        const QModelIndexList rows = selection->selectedRows();
        store_.SetCurrentRow(rows.isEmpty() ? -1 : rows.first().row());
    };
    connect(c.siteList->selectionModel(), &QItemSelectionModel::selectionChanged, this, trackCurrentRow);
    connect(c.siteList->selectionModel(), &QItemSelectionModel::currentChanged, this, trackCurrentRow);
    connect(c.siteList, &QWidget::customContextMenuRequested, this, &MainWindow::ShowToolsMenu);
    // A double click anywhere on the list re-runs the current row, on an empty part of
    // it too, so it is taken from the viewport rather than from doubleClicked(index).
    c.siteList->viewport()->installEventFilter(this);
    // Return does the same from the keyboard. Not through activated(), which some
    // desktops emit on a single click.
    c.siteList->installEventFilter(this);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == controls_.siteList->viewport() && event->type() == QEvent::MouseButtonDblClick
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        RerunCurrentRow();
        return true;
    }
    if (watched == controls_.siteList && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && modifiers == Qt::NoModifier) {
            RerunCurrentRow();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::SelectAllLookups()
{
    for (QCheckBox* box : controls_.lookups)
        box->setChecked(true);
}

void MainWindow::OpenSupportPage()
{
    OpenUrl(QStringLiteral("http://") + FromAscii(kSearchHost) + QStringLiteral("/s?wd=") + FromAscii(kMakerSite));
}

void MainWindow::OpenSiteListEditor()
{
    SiteListEditorWindow editor(store_, siteListFile_, this, siteListOrigin_);
    if (editor.exec() == QDialog::Accepted)
        siteListOrigin_ = editor.Origin();
}

void MainWindow::OpenKeywordWindow()
{
    KeywordWindow keywords(this);
    keywords.exec();
}

int MainWindow::ThreadLimit() const
{
    return ParseThreadLimit(ToGbk(controls_.threadCount->text()));
}

void MainWindow::OpenSettings()
{
    EditSettings(this, SettingsFile(), [this](const QString& message) { ShowMessage(message); });
}

void MainWindow::OpenHistory()
{
    const int row = store_.CurrentRow();
    if (row < 0)
        return;
    // Not modal: the list and the passes go on while it is open.
    auto* window = new HistoryWindow(HistoryFile(), store_.ReadCell(row, kColumnSite), this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
}

void MainWindow::OpenChanges()
{
    // Not modal, like the history.
    auto* window = new ChangesWindow(HistoryFile(), OwnFilesOf(siteListFile_, HistoryFile(), SettingsFile()), this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
}

std::vector<int> MainWindow::SelectedRows() const
{
    std::vector<int> rows;
    for (const QModelIndex& index : controls_.siteList->selectionModel()->selectedRows())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

void MainWindow::CopySelectedRows()
{
    std::vector<RowSnapshot> rows;
    for (int row : SelectedRows())
        rows.push_back(store_.Snapshot(row));
    if (rows.empty())
        return;
    auto* mime = new QMimeData;
    mime->setText(QString::fromUtf8(ResultsTsv(rows)));
    QApplication::clipboard()->setMimeData(mime);
}

void MainWindow::ExportResults()
{
    const QString suggested = QDir(QString::fromStdString(siteListFile_.parent_path().string()))
                                  .filePath(QStringLiteral("tarvelo-results.csv"));
    const QString path = chooseSavePath_ ? chooseSavePath_(suggested)
                                         : QFileDialog::getSaveFileName(this, QStringLiteral("导出结果"), suggested,
                                                                        QStringLiteral("CSV 文件 (*.csv)"));
    if (path.isEmpty())
        return;
    const std::vector<OwnFile> own = OwnFilesOf(siteListFile_, HistoryFile(), SettingsFile());
    if (const std::optional<std::string> problem = OutputTargetProblem(path.toStdString(), own)) {
        ShowMessage(QStringLiteral("无法导出到“%1”，文件没有写入。\n%2。").arg(path, QString::fromStdString(*problem)));
        return;
    }
    std::vector<RowSnapshot> rows;
    const int count = store_.RowCount();
    rows.reserve(static_cast<std::size_t>(count));
    for (int row = 0; row < count; ++row)
        rows.push_back(store_.Snapshot(row));
    const FileWriteResult written = WriteFileAtomically(path.toStdString(), ResultsCsv(rows));
    if (!written.ok) {
        ShowMessage(QStringLiteral("无法导出到“%1”，文件没有写入。\n%2").arg(path, WriteFailureReason(written)));
    }
}

void MainWindow::SetSavePathChooser(SavePathChooser chooser)
{
    chooseSavePath_ = std::move(chooser);
}

void MainWindow::SetMessageHandler(MessageHandler handler)
{
    showMessage_ = std::move(handler);
}

void MainWindow::SetQuestionHandler(QuestionHandler handler)
{
    ask_ = std::move(handler);
}

void MainWindow::ShowAbout()
{
    // Says where the list, the settings and the history are read and written, which
    // differs between a portable folder and an installed program.
    const std::filesystem::path folder = siteListFile_.parent_path();
    std::error_code error;
    const std::filesystem::path runDirectory = RunDirectory();
    const bool portable = !runDirectory.empty() && std::filesystem::equivalent(folder, runDirectory, error);
    const QString text = QStringLiteral("Tarvelo v1.0\n\n网址列表、设置和历史记录所在的目录：\n")
                         + QString::fromStdString(folder.string())
                         + (portable ? QStringLiteral("\n（便携方式：与程序在同一目录）") : QString());
    QMessageBox box(QMessageBox::Information, QStringLiteral("关于"), text, QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("关于"));
    box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    box.exec();
}

void MainWindow::ShowMessage(const QString& message)
{
    if (showMessage_) {
        showMessage_(message);
        return;
    }
    QMessageBox box(QMessageBox::Warning, PlainTitle(), message, QMessageBox::Ok, this);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    box.exec();
}

void MainWindow::RerunCurrentRow()
{
    const int row = store_.CurrentRow();
    if (row < 0)
        return;
    if (!ApplySettings())
        return;
    // The window waits for the look-ups, as it does for a modal window, but keeps
    // painting the cells the look-ups write.
    QuerySession* session = session_.get();
    {
        std::lock_guard lock(reruns_->mutex);
        ++reruns_->count;
    }
    // Counts the re-run out when the work is done with the engine, or dropped unrun when
    // no thread could start.
    std::shared_ptr<void> inFlight(nullptr, [reruns = reruns_](void*) {
        std::lock_guard lock(reruns->mutex);
        --reruns->count;
        reruns->changed.notify_all();
    });
    RunInBackground(this,
                    [session, row, inFlight = std::move(inFlight)]() mutable {
                        session->RunRow(row);
                        inFlight.reset();
                    },
                    {});
    WatchProgress();
}

// Not const, though the compiler would allow it: it moves the list's current row.
// NOLINTNEXTLINE(readability-make-member-function-const)
void MainWindow::ShowToolsMenu(const QPoint& position)
{
    QTreeView* list = controls_.siteList;
    const QModelIndex index = list->indexAt(position);
    if (!index.isValid())
        return;
    // With whole-row single selection this also selects the row alone.
    list->setCurrentIndex(index);
    controls_.tools->popup(list->viewport()->mapToGlobal(position));
}

QString MainWindow::CurrentDomain() const
{
    return FromGbk(store_.ReadCell(store_.CurrentRow(), kColumnSite));
}

void MainWindow::VisitCurrentSite()
{
    if (store_.CurrentRow() < 0)
        return;
    OpenUrl(QStringLiteral("http://") + CurrentDomain());
}

void MainWindow::OpenCurrentSeoDetails()
{
    if (store_.CurrentRow() < 0)
        return;
    OpenUrl(QStringLiteral("http://") + FromAscii(kSiteInfoHost) + QStringLiteral("/siteall/") + CurrentDomain());
}

}  // namespace tarvelo
