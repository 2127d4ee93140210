#include "gui/common/row_store_model.h"

#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <array>

#include "changes/metric.h"
#include "changes/value_change.h"
#include "gui/common/gbk_qstring.h"

namespace tarvelo {
namespace {

// A cell shows its first few thousand characters; the tooltip a little more. Copy,
// export and the editor always take the whole text.
constexpr std::size_t kShownBytes = 4096;
constexpr std::size_t kTooltipBytes = 16384;

// The short result columns read best centred under their captions; the domain and the
// keyword text start at the left.
QVariant ColumnAlignment(int column)
{
    if (column == kColumnSite || column == kColumnKeywordRanking)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
}

}  // namespace

RowStoreModel::RowStoreModel(RowStore& store, QObject* parent) : QAbstractTableModel(parent), store_(store)
{
    publishTimer_.setSingleShot(true);
    connect(&publishTimer_, &QTimer::timeout, this, &RowStoreModel::PublishChangedRows);
    store_.SetListener(this);
}

RowStoreModel::~RowStoreModel()
{
    store_.SetListener(nullptr);
}

int RowStoreModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : store_.RowCount();
}

int RowStoreModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant RowStoreModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return ShownText(index.row(), index.column(), kShownBytes);
    case Qt::ToolTipRole:
    case Qt::AccessibleDescriptionRole:
        return CellExplanation(index.row(), index.column(), role);
    case Qt::TextAlignmentRole:
        return ColumnAlignment(index.column());
    case kChangeArrowRole:
        if (const CellMark* mark = MarkOf(index.row(), index.column()))
            return mark->arrow;
        return {};
    case kChangeDirectionRole:
        if (const CellMark* mark = MarkOf(index.row(), index.column()))
            return static_cast<int>(mark->direction);
        return {};
    default:
        return {};
    }
}

QString RowStoreModel::ShownText(int row, int column, std::size_t maxBytes) const
{
    // Only what can be shown is copied and converted, and outside the store's lock: a
    // cell of many megabytes costs a paint no more than a short one.
    bool cut = false;
    QString text = FromGbk(store_.ReadCellPrefix(row, column, maxBytes, &cut));
    if (cut)
        text += QChar(0x2026);  // …
    return text;
}

QVariant RowStoreModel::CellExplanation(int row, int column, int role) const
{
    if (column == kColumnSite)
        return {};
    // Every result and the status say how they came about; an empty cell most of all.
    const CellOutcome outcome = store_.ReadOutcome(row, column);
    QString explanation = QString::fromUtf8(outcome.detail);
    // The keyword column is often wider than its 400 pixels: its text comes first.
    if (column == kColumnKeywordRanking) {
        const QString text = ShownText(row, column, kTooltipBytes);
        if (!text.isEmpty())
            explanation = explanation.isEmpty() ? text : text + QStringLiteral("\n\n") + explanation;
    }
    if (const CellMark* mark = MarkOf(row, column)) {
        const QString& lines = role == Qt::ToolTipRole ? mark->earlier : mark->description;
        explanation = explanation.isEmpty() ? lines : explanation + QLatin1Char('\n') + lines;
    }
    return explanation.isEmpty() ? QVariant() : QVariant(explanation);
}

const CellMark* RowStoreModel::MarkOf(int row, int column) const
{
    if (column < kColumnInclusion || column > kColumnKeywordRanking)
        return nullptr;
    const auto found = marks_.find(row);
    if (found == marks_.end())
        return nullptr;
    const std::optional<CellMark>& mark = found->second[static_cast<std::size_t>(MetricOfColumn(column))];
    return mark ? &*mark : nullptr;
}

void RowStoreModel::ShowChanges(const std::vector<RowChanges>& rows)
{
    // Writes not yet published clear their rows' marks first, so none of them can take
    // away a mark set here.
    PublishChangedRows();
    const int count = rowCount();
    for (const RowChanges& changed : rows) {
        if (changed.row < 0 || changed.row >= count)
            continue;
        const RowSnapshot now = store_.Snapshot(changed.row);
        std::vector<CellChange> current;
        for (const CellChange& cell : changed.cells) {
            if (cell.metric == Metric::kRanking) {
                const std::optional<KeywordRank> rank = RankOf(now, cell.keyword);
                if (rank && RankValueText(*rank) == cell.after)
                    current.push_back(cell);
            } else if (const std::optional<ComparedValue> value = AnsweredValue(now, cell.metric);
                       value && value->text == cell.after) {
                current.push_back(cell);
            }
        }
        std::array<std::optional<CellMark>, kMetricCount> marks;
        bool any = false;
        for (const Metric metric : kAllMetrics) {
            marks[static_cast<std::size_t>(metric)] = MarkOfCell(current, metric);
            any = any || marks[static_cast<std::size_t>(metric)].has_value();
        }
        if (any)
            marks_[changed.row] = std::move(marks);
        else
            marks_.erase(changed.row);
        Q_EMIT dataChanged(index(changed.row, kColumnInclusion), index(changed.row, kColumnKeywordRanking),
                           {Qt::ToolTipRole, Qt::AccessibleDescriptionRole, kChangeArrowRole, kChangeDirectionRole});
    }
}

void RowStoreModel::ClearChanges(int row)
{
    if (marks_.erase(row) > 0 && row < rowCount())
        Q_EMIT dataChanged(index(row, kColumnInclusion), index(row, kColumnKeywordRanking),
                           {Qt::ToolTipRole, Qt::AccessibleDescriptionRole, kChangeArrowRole, kChangeDirectionRole});
}

QVariant RowStoreModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount)
        return {};
    if (role == Qt::DisplayRole)
        return ColumnCaption(section);
    if (role == Qt::TextAlignmentRole)
        return ColumnAlignment(section);
    return {};
}

Qt::ItemFlags RowStoreModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Never editable: the cells belong to the look-ups and the site list file.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

QString RowStoreModel::ColumnCaption(int column)
{
    static const std::array<QString, kColumnCount> captions = {
        QStringLiteral("网址"), QStringLiteral("查询状态"), QStringLiteral("收录"),
        QStringLiteral("反链"), QStringLiteral("快照"),     QStringLiteral("权重"),
        QStringLiteral("流量"), QStringLiteral("网站ip"),   QStringLiteral("关键字排名"),
    };
    return column >= 0 && column < kColumnCount ? captions[column] : QString();
}

void RowStoreModel::RowsAboutToBeInserted(int first, int last)
{
    Q_ASSERT(QThread::currentThread() == thread());
    // Rows below move down: the marks would land on other sites.
    marks_.clear();
    beginInsertRows(QModelIndex(), first, last);
}

void RowStoreModel::RowsInserted()
{
    endInsertRows();
}

void RowStoreModel::RowsAboutToBeCleared()
{
    Q_ASSERT(QThread::currentThread() == thread());
    marks_.clear();
    beginResetModel();
}

void RowStoreModel::RowsCleared()
{
    endResetModel();
}

void RowStoreModel::CellsChanged()
{
    // Any thread. The store calls this once per burst, so one queued call suffices;
    // a call still pending when the model goes away is dropped with it.
    QMetaObject::invokeMethod(this, &RowStoreModel::SchedulePublish, Qt::QueuedConnection);
}

void RowStoreModel::SchedulePublish()
{
    // At most one refresh a frame: rows that change meanwhile wait for the next one, so
    // a hundred busy workers cost the window one repaint per frame, not one per row.
    constexpr qint64 kFrameMilliseconds = 16;
    if (publishTimer_.isActive())
        return;
    const qint64 sinceLast = sinceLastPublish_.isValid() ? sinceLastPublish_.elapsed() : kFrameMilliseconds;
    if (sinceLast >= kFrameMilliseconds) {
        PublishChangedRows();
        return;
    }
    publishTimer_.start(static_cast<int>(kFrameMilliseconds - sinceLast));
}

void RowStoreModel::PublishChangedRows()
{
    sinceLastPublish_.start();
    const std::vector<int> rows = store_.TakeChangedRows();
    const int count = rowCount();
    static const QList<int> roles = {Qt::DisplayRole, Qt::ToolTipRole, Qt::AccessibleDescriptionRole, kChangeArrowRole,
                                     kChangeDirectionRole};
    // A row queried again: its marks spoke of the text it had.
    for (const int row : rows)
        marks_.erase(row);
    std::size_t i = 0;
    while (i < rows.size()) {
        const int first = rows[i];
        int last = first;
        while (++i < rows.size() && rows[i] == last + 1)
            last = rows[i];
        if (first >= count)
            break;
        Q_EMIT dataChanged(index(first, 0), index(std::min(last, count - 1), kColumnCount - 1), roles);
    }
}

}  // namespace tarvelo
