#pragma once

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>

#include <optional>
#include <vector>

#include "changes/pass_comparison.h"

namespace tarvelo {

// A comparison line with the numbers its two values compare as, so the columns sort
// by value ("约980" before "约1,230", "第2页" before "10页以外") rather than by text.
struct ComparedLine {
    ComparisonLine line;
    std::optional<double> beforeNumber;
    std::optional<double> afterNumber;
};

// The lines of `ComparePasses(earlier, later)` with their numbers.
std::vector<ComparedLine> CompareForDisplay(const std::vector<RowSnapshot>& earlier,
                                            const std::vector<RowSnapshot>& later);

// The comparison's lines in the columns of ComparisonColumnCaptions, read-only. The
// change column reads its direction in words and, where the colour can show it, in
// colour: never in colour alone.
class ComparisonModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { kSite = 0, kMetric, kKeyword, kBefore, kAfter, kChange };
    // What a column sorts by: a number, a metric's place, a state or the text.
    static constexpr int kSortRole = Qt::UserRole + 1;

    using QAbstractTableModel::QAbstractTableModel;

    void SetLines(std::vector<ComparedLine> lines);
    const ComparisonLine& Line(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<ComparedLine> lines_;
};

// Which lines the window shows: all, those whose value changed, or those that got worse
// (a count that fell, a keyword that went back). A site missing from a pass or not
// answered in it is no change, so only "all" shows it.
enum class ComparisonShown : std::uint8_t { kAll = 0, kChanges, kDrops };

// The model's lines as shown: filtered, and sorted by value where a column has one.
class ComparisonFilter : public QSortFilterProxyModel {
    Q_OBJECT

public:
    explicit ComparisonFilter(QObject* parent = nullptr);
    void SetShown(ComparisonShown shown);
    ComparisonShown Shown() const { return shown_; }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    ComparisonShown shown_ = ComparisonShown::kAll;
};

}  // namespace tarvelo
