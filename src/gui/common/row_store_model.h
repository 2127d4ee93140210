#pragma once

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QTimer>

#include "sitelist/row_store.h"

namespace tarvelo {

// The list's table model: a view of the RowStore itself, never a copy. Rows are added
// and cleared on the GUI thread only; cell writes may come from any thread and reach
// the view as one queued repaint per burst, one dataChanged per run of adjacent rows.
class RowStoreModel : public QAbstractTableModel, private RowStoreListener {
    Q_OBJECT

public:
    explicit RowStoreModel(RowStore& store, QObject* parent = nullptr);
    ~RowStoreModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The header caption of a column.
    static QString ColumnCaption(int column);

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
    // The cell's outcome in words, for its tooltip and assistive technology.
    QVariant CellExplanation(int row, int column) const;

    RowStore& store_;
    QTimer publishTimer_;
    QElapsedTimer sinceLastPublish_;
};

}  // namespace tarvelo
