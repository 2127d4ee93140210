#pragma once

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QTimer>

#include <array>
#include <map>
#include <optional>
#include <vector>

#include "changes/row_changes.h"
#include "gui/common/change_marks.h"
#include "sitelist/row_store.h"

namespace tarvelo {

// The list's table model: a view of the RowStore itself, never a copy. Rows are added
// and cleared on the GUI thread only; cell writes may come from any thread and reach
// the view as one queued repaint per burst, one dataChanged per run of adjacent rows.
class RowStoreModel : public QAbstractTableModel, private RowStoreListener {
    Q_OBJECT

public:
    // A result cell's change since its last answer, beside the text, which stays as it is.
    enum ChangeRole {
        kChangeArrowRole = Qt::UserRole + 1,  // QString: "↑", "↓", "≠", "↑↓"; empty when unchanged
        kChangeDirectionRole,                 // int: a ChangeDirection; nothing without an earlier answer
    };

    explicit RowStoreModel(RowStore& store, QObject* parent = nullptr);
    ~RowStoreModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The header caption of a column.
    static QString ColumnCaption(int column);

    // Marks each cell of `rows` beside its earlier answer. A cell whose text has moved on
    // since the pass compared it (a row queried again meanwhile) is left unmarked.
    void ShowChanges(const std::vector<RowChanges>& rows);
    // A row's marks go as soon as its cells change: they spoke of the earlier text.
    void ClearChanges(int row);

private:
    void RowsAboutToBeInserted(int first, int last) override;
    void RowsInserted() override;
    void RowsAboutToBeCleared() override;
    void RowsCleared() override;
    void CellsChanged() override;

    void SchedulePublish();
    void PublishChangedRows();
    // The cell's text as far as it is shown, with "…" where it goes on.
    QString ShownText(int row, int column, std::size_t maxBytes) const;
    // The cell's outcome in words, for its tooltip and assistive technology, followed by
    // its change's lines of `role`.
    QVariant CellExplanation(int row, int column, int role) const;
    const CellMark* MarkOf(int row, int column) const;

    RowStore& store_;
    QTimer publishTimer_;
    QElapsedTimer sinceLastPublish_;
    // By row, then by Metric; only rows a pass compared have an entry.
    std::map<int, std::array<std::optional<CellMark>, kMetricCount>> marks_;
};

}  // namespace tarvelo
