/*
 * Drives the window that compares two recorded passes. The constructor builds the pickers, the
 * filter radio buttons, a table over ComparisonModel seen through ComparisonFilter, and a status
 * label, then calls ReadListing. The listing fills both pickers and calls Compare, whose lines
 * reach the model through ShowLines. Each background read takes a new reading_ number, and its
 * result is dropped unless it is still the newest. The export button's enabled state doubles as
 * the mark that lines, not a message, are on show, which UpdateCount relies on.
 */
#include "gui/changes/changes_window.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QThread>
#include <QVBoxLayout>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "changes/comparison_csv.h"
#include "files/atomic_file.h"
#include "gui/common/write_failure_reason.h"

namespace tarvelo {
namespace {

// Converts a system_clock time to a local QDateTime at millisecond precision; duration_cast
// truncates any finer part.
QDateTime LocalTime(std::chrono::system_clock::time_point time)
{
    const qint64 milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(milliseconds).toLocalTime();
}

// How a pass reads in a picker: when it started, how many sites it finished, and what
// says how far its answers can be trusted.
QString PassText(const PassListing& pass)
{
    // The finished count always appears; the blocked, failed, unfinished and suspect notes are
    // added only when they apply, so a pass with 120 finished and 3 failed shows just those two
    // figures after its start time.
    QString text = LocalTime(pass.startedAt).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                   + QStringLiteral("（%1 个网址").arg(pass.rowsFinished);
    if (pass.rowsBlocked > 0)
        text += QStringLiteral("，%1 个被拦截").arg(pass.rowsBlocked);
    if (pass.rowsFailed > 0)
        text += QStringLiteral("，%1 个失败").arg(pass.rowsFailed);
    if (!pass.endedAt)
        text += QStringLiteral("，未查完");
    if (pass.suspect)
        text += QStringLiteral("，可疑");
    return text + QStringLiteral("）");
}

// Runs `work` on a thread of its own and then `done` on `context`'s thread, unless
// `context` has gone by then.
template <typename Result>
void ReadInBackground(QObject* context, std::function<Result()> work, std::function<void(Result&)> done)
{
    // The result sits in a shared_ptr so the thread's lambda and the finished handler both hold
    // it, whichever is destroyed first.
    auto result = std::make_shared<Result>();
    QThread* reader = QThread::create([work = std::move(work), result] { *result = work(); });
    // With context as receiver, Qt queues done onto context's thread and drops the connection if
    // context is destroyed first.
    QObject::connect(reader, &QThread::finished, context, [done = std::move(done), result] { done(*result); });
    // The thread object deletes itself once finished, so callers keep no pointer to it.
    QObject::connect(reader, &QThread::finished, reader, &QObject::deleteLater);
    reader->start();
}

QComboBox* NewPassPicker(const QString& name, const QString& accessibleName)
{
    auto* picker = new QComboBox;
    picker->setObjectName(name);
    picker->setAccessibleName(accessibleName);
    picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    picker->setMinimumContentsLength(24);
    return picker;
}

}  // namespace

ChangesWindow::ChangesWindow(std::filesystem::path database, std::vector<OwnFile> ownFiles, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , database_(std::move(database))
    , ownFiles_(std::move(ownFiles))
{
    setObjectName(QStringLiteral("changesWindow"));
    setWindowTitle(QStringLiteral("变化"));
    resize(960, 640);

    earlier_ = NewPassPicker(QStringLiteral("earlierPass"), QStringLiteral("前一次"));
    later_ = NewPassPicker(QStringLiteral("laterPass"), QStringLiteral("后一次"));
    auto* earlierLabel = new QLabel(QStringLiteral("前一次(&E)："));
    earlierLabel->setBuddy(earlier_);
    auto* laterLabel = new QLabel(QStringLiteral("后一次(&L)："));
    laterLabel->setBuddy(later_);
    refresh_ = new QPushButton(QStringLiteral("刷新(&R)"));
    refresh_->setObjectName(QStringLiteral("refreshPasses"));
    refresh_->setAccessibleName(QStringLiteral("刷新"));
    refresh_->setToolTip(QStringLiteral("重新读取历史记录里的查询，列出此后完成的查询"));
    auto* pickers = new QHBoxLayout;
    pickers->addWidget(earlierLabel);
    pickers->addWidget(earlier_);
    pickers->addSpacing(16);
    pickers->addWidget(laterLabel);
    pickers->addWidget(later_);
    pickers->addStretch(1);
    pickers->addWidget(refresh_);

    // Each radio button's id is its ComparisonShown value, which the idClicked handler below casts
    // back.
    shown_ = new QButtonGroup(this);
    auto* filters = new QHBoxLayout;
    const std::array<std::pair<QString, ComparisonShown>, 3> choices = {
        std::pair{QStringLiteral("全部"), ComparisonShown::kAll},
        std::pair{QStringLiteral("只看变化"), ComparisonShown::kChanges},
        std::pair{QStringLiteral("只看下降"), ComparisonShown::kDrops}};
    for (const auto& [caption, shown] : choices) {
        auto* choice = new QRadioButton(caption);
        choice->setAccessibleName(caption);
        shown_->addButton(choice, static_cast<int>(shown));
        filters->addWidget(choice);
    }
    shown_->button(static_cast<int>(ComparisonShown::kAll))->setChecked(true);
    filters->addStretch(1);
    export_ = new QPushButton(QStringLiteral("导出…"));
    export_->setObjectName(QStringLiteral("exportChanges"));
    export_->setAccessibleName(QStringLiteral("导出"));
    export_->setToolTip(QStringLiteral("把显示的各行按显示的顺序导出为 CSV 文件"));
    filters->addWidget(export_);

    model_ = new ComparisonModel(this);
    filter_ = new ComparisonFilter(this);
    filter_->setSourceModel(model_);
    table_ = new QTableView;
    table_->setObjectName(QStringLiteral("changesTable"));
    table_->setAccessibleName(QStringLiteral("两次查询的变化"));
    table_->setModel(filter_);
    table_->setSortingEnabled(true);
    table_->sortByColumn(-1, Qt::AscendingOrder);  // the comparison's own order until a header is clicked
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setAlternatingRowColors(true);
    table_->verticalHeader()->setVisible(false);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->horizontalHeader()->setSortIndicatorShown(true);

    status_ = new QLabel;
    status_->setObjectName(QStringLiteral("changesStatus"));
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(pickers);
    layout->addLayout(filters);
    layout->addWidget(table_, 1);
    layout->addWidget(status_);

    // activated fires only on a user's choice, not on setCurrentIndex, so ShowListing calls
    // Compare itself after setting the picks.
    connect(earlier_, &QComboBox::activated, this, &ChangesWindow::Compare);
    connect(later_, &QComboBox::activated, this, &ChangesWindow::Compare);
    connect(refresh_, &QPushButton::clicked, this, &ChangesWindow::ReadListing);
    connect(shown_, &QButtonGroup::idClicked, this, [this](int id) {
        filter_->SetShown(static_cast<ComparisonShown>(id));
        UpdateCount();
    });
    connect(export_, &QPushButton::clicked, this, &ChangesWindow::ExportShown);

    ReadListing();
}

void ChangesWindow::SetSavePathChooser(SavePathChooser chooser)
{
    chooseSavePath_ = std::move(chooser);
}

void ChangesWindow::SetMessageHandler(MessageHandler handler)
{
    showMessage_ = std::move(handler);
}

void ChangesWindow::ReadListing()
{
    // A new number here also makes any comparison still running stale, since Compare's result
    // checks the same counter.
    const std::uint64_t reading = ++reading_;
    ShowMessage(QStringLiteral("正在读取历史记录…"));
    ReadInBackground<PassListingRead>(
        this, [database = database_] { return ReadPassListing(database); },
        [this, reading](PassListingRead& listing) {
            if (reading == reading_)
                ShowListing(listing);
        });
}

void ChangesWindow::ShowListing(const PassListingRead& listing)
{
    // A refresh keeps the passes the user picked, where they still exist; the first
    // pick (the newest two) moves on to the newest two.
    const bool picked = earlier_->currentIndex() != 1 || later_->currentIndex() != 0;
    // Index 1 in earlier and 0 in later is the default newest-two pick. On the first listing both
    // pickers are empty with index -1, so picked is true but currentData is invalid, and the
    // fallback to 1 and 0 still applies.
    const QVariant earlierPick = picked ? earlier_->currentData() : QVariant();
    const QVariant laterPick = picked ? later_->currentData() : QVariant();
    passes_ = listing.passes;
    // Both pickers list the same passes in the same order, so a pass id sits at the same index in
    // each.
    for (QComboBox* picker : {earlier_, later_}) {
        picker->clear();
        for (const PassListing& pass : passes_)
            picker->addItem(PassText(pass), QVariant::fromValue<qint64>(pass.id));
    }
    // The pickers are refilled before this check, so after a failed read they hold whatever passes
    // the listing carried.
    if (listing.problem) {
        ShowMessage(QString::fromUtf8(*listing.problem));
        Q_EMIT ComparisonDisplayed();
        return;
    }
    if (passes_.size() < 2) {
        ShowMessage(passes_.empty() ? QStringLiteral("没有历史记录：还没有记录下来的查询。")
                                    : QStringLiteral("历史记录里只有一次查询，还没有可以比较的两次。"));
        Q_EMIT ComparisonDisplayed();
        return;
    }
    // Newest first: the newest pass against the one before it.
    const int earlierIndex = earlierPick.isValid() ? earlier_->findData(earlierPick) : -1;
    // findData keeps an earlier pick by its pass id; a pass no longer listed gives -1 and the
    // default index takes over, so a kept earlier pick at index 3 with a vanished later pick
    // compares 3 against 0.
    const int laterIndex = laterPick.isValid() ? later_->findData(laterPick) : -1;
    earlier_->setCurrentIndex(earlierIndex >= 0 ? earlierIndex : 1);
    later_->setCurrentIndex(laterIndex >= 0 ? laterIndex : 0);
    Compare();
}

void ChangesWindow::Compare()
{
    // Either picker being empty (index -1) leaves nothing to compare.
    if (earlier_->currentIndex() < 0 || later_->currentIndex() < 0)
        return;
    const std::int64_t earlierId = earlier_->currentData().toLongLong();
    const std::int64_t laterId = later_->currentData().toLongLong();
    // Both ids are read on the GUI thread before the work starts, so the worker never touches the
    // widgets.
    const std::uint64_t reading = ++reading_;
    ShowMessage(QStringLiteral("正在比较…"));
    struct Compared {
        std::vector<ComparedLine> lines;
        std::optional<std::string> problem;
    };
    ReadInBackground<Compared>(
        this,
        [database = database_, earlierId, laterId] {
            PassRowsRead earlier = ReadPassRows(database, earlierId);
            // A failure reading either pass returns no lines and the first problem met; the later
            // pass is not read when the earlier one fails.
            if (earlier.problem)
                return Compared{{}, earlier.problem};
            PassRowsRead later = ReadPassRows(database, laterId);
            if (later.problem)
                return Compared{{}, later.problem};
            return Compared{CompareForDisplay(earlier.rows, later.rows), std::nullopt};
        },
        [this, reading](Compared& compared) {
            if (reading != reading_)
                return;
            if (compared.problem) {
                ShowMessage(QString::fromUtf8(*compared.problem));
                Q_EMIT ComparisonDisplayed();
                return;
            }
            ShowLines(std::move(compared.lines));
        });
}

void ChangesWindow::ShowLines(std::vector<ComparedLine> lines)
{
    // The model is replaced before resizing so the columns fit the new lines; enabling export
    // marks that lines are on show.
    model_->SetLines(std::move(lines));
    table_->resizeColumnsToContents();
    export_->setEnabled(true);
    UpdateCount();
    Q_EMIT ComparisonDisplayed();
}

void ChangesWindow::ShowMessage(const QString& text)
{
    // Any message clears the table and disables export, which also stops UpdateCount from
    // overwriting the message.
    model_->SetLines({});
    export_->setEnabled(false);
    status_->setText(text);
}

void ChangesWindow::UpdateCount()
{
    if (!export_->isEnabled())
        return;
    const int all = model_->rowCount();
    const int shown = filter_->rowCount();
    // With 40 lines of which the filter keeps 12, the longer form shows 40 and 12; when the two
    // are equal only the total appears.
    status_->setText(shown == all ? QStringLiteral("共 %1 行").arg(all)
                                  : QStringLiteral("共 %1 行，显示其中 %2 行").arg(all).arg(shown));
}

QString ChangesWindow::SuggestedExportName() const
{
    const auto stamp = [this](const QComboBox* picker) {
        // An empty picker's -1 becomes a huge size_t and fails the bound check, giving an empty
        // stamp, so with both pickers empty the name is tarvelo-changes--.csv.
        const auto index = static_cast<std::size_t>(picker->currentIndex());
        return index < passes_.size() ? LocalTime(passes_[index].startedAt).toString(QStringLiteral("yyyyMMdd-HHmm"))
                                      : QString();
    };
    return QStringLiteral("tarvelo-changes-%1-%2.csv").arg(stamp(earlier_), stamp(later_));
}

void ChangesWindow::ExportShown()
{
    // The suggested file sits in the history database's folder.
    const QString suggested =
        QDir(QString::fromStdString(database_.parent_path().string())).filePath(SuggestedExportName());
    const QString path = chooseSavePath_ ? chooseSavePath_(suggested)
                                         : QFileDialog::getSaveFileName(this, QStringLiteral("导出变化"), suggested,
                                                                        QStringLiteral("CSV 文件 (*.csv)"));
    if (path.isEmpty())
        return;
    // Messages go to showMessage_ when set, otherwise to a modal warning box whose OK button is
    // relabelled.
    const auto tell = [this](const QString& message) {
        if (showMessage_) {
            showMessage_(message);
            return;
        }
        QMessageBox box(QMessageBox::Warning, windowTitle(), message, QMessageBox::Ok, this);
        box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
        box.exec();
    };
    // OutputTargetProblem is asked about the path against ownFiles_ before any line is gathered;
    // any problem it names stops the export.
    if (const std::optional<std::string> problem = OutputTargetProblem(path.toStdString(), ownFiles_)) {
        tell(QStringLiteral("无法导出到“%1”，文件没有写入。\n%2。").arg(path, QString::fromStdString(*problem)));
        return;
    }
    // What the window shows, in the order it shows it.
    std::vector<ComparisonLine> lines;
    lines.reserve(static_cast<std::size_t>(filter_->rowCount()));
    // Each filter row is mapped back to its model row, so the CSV follows the current sort and
    // filter rather than the model's order.
    for (int row = 0; row < filter_->rowCount(); ++row)
        lines.push_back(model_->Line(filter_->mapToSource(filter_->index(row, 0)).row()));
    // On failure WriteFailureReason turns the write result into the message text.
    const FileWriteResult written = WriteFileAtomically(path.toStdString(), ComparisonCsv(lines));
    if (!written.ok)
        tell(QStringLiteral("无法导出到“%1”，文件没有写入。\n%2").arg(path, WriteFailureReason(written)));
}

}  // namespace tarvelo
