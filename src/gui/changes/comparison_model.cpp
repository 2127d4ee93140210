/*
 * Turns two passes' row snapshots into comparison lines and serves them as a read-only table, with
 * a proxy that filters and sorts them. CompareForDisplay takes the lines of ComparePasses and adds
 * to each the number its before and after values compare as, found by the line's domain in each
 * pass. SetLines swaps in a new set of lines with a full model reset. The model gives each
 * column's text, a tooltip and colour for the change column, and a sort key under kSortRole.
 * ComparisonFilter hides lines by the chosen ComparisonShown and orders rows from those keys, so
 * its source model must be a ComparisonModel.
 */
#include "gui/changes/comparison_model.h"

#include <QBrush>
#include <QColor>

#include <map>
#include <string>
#include <utility>

#include "changes/comparison_csv.h"
#include "changes/value_change.h"
#include "gui/common/gbk_qstring.h"

namespace tarvelo {
namespace {

using RowsByDomain = std::map<std::string, const RowSnapshot*>;

// Indexes a pass's rows by their site cell. emplace keeps the first row of a domain, so a later
// row with the same site is not stored. The pointers point into `rows`, which must outlive the map
// and stay unchanged while it is used.
RowsByDomain ByDomain(const std::vector<RowSnapshot>& rows)
{
    RowsByDomain byDomain;
    for (const RowSnapshot& row : rows)
        byDomain.emplace(row.cells[kColumnSite], &row);
    return byDomain;
}

// The number the line's value compares as in `rows`, where it was answered.
std::optional<double> NumberIn(const RowsByDomain& rows, const ComparisonLine& line)
{
    // A domain absent from this pass has no number, so the column falls back to sorting by text.
    const auto found = rows.find(line.domain);
    if (found == rows.end())
        return std::nullopt;
    if (line.metric == Metric::kRanking) {
        // A ranking compares by the page value of the keyword's rank; no rank, or a rank with no
        // page value, gives no number.
        const std::optional<KeywordRank> rank = RankOf(*found->second, line.keyword);
        const std::optional<int> page = rank ? RankPageValue(*rank) : std::nullopt;
        return page ? std::optional<double>(*page) : std::nullopt;
    }
    // Any other metric compares by its answered value's number; an unanswered value or one without
    // a number gives none.
    const std::optional<ComparedValue> value = AnsweredValue(*found->second, line.metric);
    return value ? value->number : std::nullopt;
}

bool IsChange(ComparisonState state)
{
    // Only better, worse and changed count as a change; kSame, a site missing from a pass, and an
    // unanswered value do not.
    return state == ComparisonState::kBetter || state == ComparisonState::kWorse || state == ComparisonState::kChanged;
}

// Why a line has no change to show, for its change column's tooltip.
QVariant MissingValueReason(ComparisonState state)
{
    switch (state) {
    case ComparisonState::kOnlyLater:
        return QStringLiteral("前一次查询里没有这个网址，不算变化");
    case ComparisonState::kOnlyEarlier:
        return QStringLiteral("后一次查询里没有这个网址，不算变化");
    case ComparisonState::kUnansweredEarlier:
        return QStringLiteral("前一次查询没有得到这一项（失败、被拦截或没有结果），不算变化");
    case ComparisonState::kUnansweredLater:
        return QStringLiteral("后一次查询没有得到这一项（失败、被拦截或没有结果），不算变化");
    case ComparisonState::kSame:
    case ComparisonState::kBetter:
    case ComparisonState::kWorse:
    case ComparisonState::kChanged:
        break;
    }
    // kSame and the three change states return an empty QVariant, so no tooltip is shown.
    return {};
}

}  // namespace

std::vector<ComparedLine> CompareForDisplay(const std::vector<RowSnapshot>& earlier,
                                            const std::vector<RowSnapshot>& later)
{
    const RowsByDomain earlierRows = ByDomain(earlier);
    const RowsByDomain laterRows = ByDomain(later);
    std::vector<ComparedLine> lines;
    // Each line is moved out of the temporary vector that ComparePasses returns; the two maps
    // still point into `earlier` and `later`, which live for the whole call.
    for (ComparisonLine& line : ComparePasses(earlier, later)) {
        ComparedLine compared{std::move(line), std::nullopt, std::nullopt};
        compared.beforeNumber = NumberIn(earlierRows, compared.line);
        compared.afterNumber = NumberIn(laterRows, compared.line);
        lines.push_back(std::move(compared));
    }
    return lines;
}

void ComparisonModel::SetLines(std::vector<ComparedLine> lines)
{
    // Begun before lines_ is replaced, so attached views and the proxy drop their old indexes
    // before the rows they refer to go away.
    beginResetModel();
    lines_ = std::move(lines);
    endResetModel();
}

const ComparisonLine& ComparisonModel::Line(int row) const
{
    // at() throws std::out_of_range for a row outside lines_; a negative row becomes a huge size_t
    // and throws too.
    return lines_.at(static_cast<std::size_t>(row)).line;
}

int ComparisonModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: only the invisible root has rows, so a view never sees children under a line.
    return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

int ComparisonModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kComparisonColumnCount;
}

QVariant ComparisonModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const ComparedLine& compared = lines_[static_cast<std::size_t>(index.row())];
    const ComparisonLine& line = compared.line;
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        // The column number indexes ComparisonFields directly, so the Column enum must keep the
        // order of those fields.
        return QString::fromStdString(ComparisonFields(line)[static_cast<std::size_t>(column)]);
    case Qt::ToolTipRole:
    case Qt::AccessibleDescriptionRole:
        return column == kChange ? MissingValueReason(line.state) : QVariant();
    case Qt::ForegroundRole:
        if (column != kChange)
            return {};
        if (line.state == ComparisonState::kBetter)
            return QBrush(QColor(0x1a, 0x7f, 0x37));
        if (line.state == ComparisonState::kWorse)
            return QBrush(QColor(0xc0, 0x1c, 0x28));
        // Grey marks the states that are no change: a site missing from one pass, or an item not
        // answered. kSame and kChanged take the view's own text colour.
        if (!IsChange(line.state) && line.state != ComparisonState::kSame)
            return QBrush(QColor(0x6b, 0x72, 0x80));
        return {};
    // Before and after sort by their number when one exists, otherwise by the GBK text. For
    // example, numbers 980 and 1230 order "约980" before "约1,230". Metric and change columns sort
    // by enum value, and other columns by their display text.
    case kSortRole:
        switch (column) {
        case kMetric:
            return static_cast<int>(line.metric);
        case kBefore:
            return compared.beforeNumber ? QVariant(*compared.beforeNumber) : QVariant(FromGbk(line.before));
        case kAfter:
            return compared.afterNumber ? QVariant(*compared.afterNumber) : QVariant(FromGbk(line.after));
        case kChange:
            return static_cast<int>(line.state);
        default:
            return data(index, Qt::DisplayRole);
        }
    default:
        return {};
    }
}

QVariant ComparisonModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kComparisonColumnCount)
        return {};
    const std::string_view caption = ComparisonColumnCaptions()[static_cast<std::size_t>(section)];
    // The caption is a string_view, so its length is passed explicitly rather than relying on a
    // terminating null.
    return QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size()));
}

ComparisonFilter::ComparisonFilter(QObject* parent) : QSortFilterProxyModel(parent)
{
    setSortRole(ComparisonModel::kSortRole);
    setSortLocaleAware(true);
}

void ComparisonFilter::SetShown(ComparisonShown shown)
{
    if (shown == shown_)
        return;
    shown_ = shown;
    // Only rows are refiltered; the columns are never filtered.
    invalidateRowsFilter();
}

bool ComparisonFilter::filterAcceptsRow(int sourceRow, const QModelIndex& /*sourceParent*/) const
{
    // The cast assumes the source is a ComparisonModel. sourceRow indexes its lines directly
    // because the table has no nesting.
    const auto* model = static_cast<const ComparisonModel*>(sourceModel());
    const ComparisonState state = model->Line(sourceRow).state;
    switch (shown_) {
    case ComparisonShown::kAll:
        return true;
    case ComparisonShown::kChanges:
        return IsChange(state);
    case ComparisonShown::kDrops:
        return state == ComparisonState::kWorse;
    }
    // A value outside the enum shows the line.
    return true;
}

bool ComparisonFilter::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    const QVariant leftValue = left.data(sortRole());
    const QVariant rightValue = right.data(sortRole());
    // Int covers the metric and state keys, so those columns also compare as numbers.
    const bool leftNumber = leftValue.typeId() == QMetaType::Double || leftValue.typeId() == QMetaType::Int;
    const bool rightNumber = rightValue.typeId() == QMetaType::Double || rightValue.typeId() == QMetaType::Int;
    // Numbers before texts, and an empty value (no answer) last of all.
    if (leftNumber && rightNumber)
        return leftValue.toDouble() < rightValue.toDouble();
    // In a mixed pair, the numeric side is the lesser.
    if (leftNumber != rightNumber)
        return leftNumber;
    const QString leftText = leftValue.toString();
    const QString rightText = rightValue.toString();
    // When exactly one text is empty, the left is less only if the right is empty. For example,
    // "约980" sorts before "", and an empty QVariant also reads as empty text.
    if (leftText.isEmpty() != rightText.isEmpty())
        return rightText.isEmpty();
    return QString::localeAwareCompare(leftText, rightText) < 0;
}

}  // namespace tarvelo
