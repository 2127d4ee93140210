#pragma once

#include <QStyledItemDelegate>

namespace tarvelo {

// Draws a cell's change mark (RowStoreModel::kChangeArrowRole) at its right edge, beside
// the text, which keeps its own place and colour. The arrow is coloured by its way
// where that reads on the row's background; on a selected row it takes the selection's
// text colour, as the style gives it.
class ChangeMarkDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace tarvelo
