#include "gui/common/change_mark_delegate.h"

#include <QApplication>
#include <QPainter>

#include <algorithm>

#include "changes/value_change.h"
#include "gui/common/change_marks.h"
#include "gui/common/row_store_model.h"

namespace tarvelo {

void ChangeMarkDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QString arrow = index.data(RowStoreModel::kChangeArrowRole).toString();
    if (arrow.isEmpty()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem mark = option;
    initStyleOption(&mark, index);
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();

    // The arrow goes just after the text. Where the cell has no room for it, a smaller
    // arrow goes in what room there is, and where there is none, a corner: a value is
    // never cut short for its mark when it would fit alone.
    constexpr int kGap = 2;
    const int textMargin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const int textWidth = std::min(mark.fontMetrics.horizontalAdvance(mark.text), option.rect.width() - 2 * textMargin);
    const bool centred = (mark.displayAlignment & Qt::AlignHorizontal_Mask) == Qt::AlignHCenter;
    const int textEnd =
        centred ? option.rect.center().x() + (textWidth + 1) / 2 : option.rect.left() + textMargin + textWidth;
    const int room = option.rect.right() - textEnd;
    QRect strip = option.rect;
    const int wide = mark.fontMetrics.horizontalAdvance(arrow) + 2 * kGap;
    bool placed = false;
    if (room >= wide) {
        strip.setLeft(textEnd + 1);
        strip.setWidth(wide);
        placed = true;
    }
    // The list's narrow number columns leave a few pixels beside a long value.
    for (const double scale : {0.75, 0.6}) {
        if (placed)
            break;
        QFont smaller = mark.font;
        smaller.setPointSizeF(mark.font.pointSizeF() * scale);
        const int width = QFontMetrics(smaller).horizontalAdvance(arrow);
        if (room >= width) {
            mark.font = smaller;
            mark.fontMetrics = QFontMetrics(smaller);
            strip.setLeft(option.rect.right() - room + 1);
            placed = true;
        }
    }
    QStyledItemDelegate::paint(painter, option, index);
    const auto direction = static_cast<ChangeDirection>(index.data(RowStoreModel::kChangeDirectionRole).toInt());
    const bool selected = (mark.state & QStyle::State_Selected) != 0;
    QColor colour;
    if (!selected) {
        const QColor background = mark.palette.color(
            mark.features & QStyleOptionViewItem::Alternate ? QPalette::AlternateBase : QPalette::Base);
        colour = MarkColour(direction, background);
    }
    if (!placed) {
        // A value that fills its cell stays whole: its mark shrinks to a corner above
        // or below the text, up or down as the arrow would point.
        constexpr int kCorner = 5;
        const QRect& cell = option.rect;
        QPolygon corner;
        if (direction == ChangeDirection::kWorse)
            corner << cell.bottomRight() << cell.bottomRight() - QPoint(kCorner, 0)
                   << cell.bottomRight() - QPoint(0, kCorner);
        else if (direction == ChangeDirection::kBetter)
            corner << cell.topRight() << cell.topRight() - QPoint(kCorner, 0) << cell.topRight() + QPoint(0, kCorner);
        else
            corner << cell.topRight() << cell.topRight() - QPoint(kCorner, 0)
                   << cell.topRight() + QPoint(-kCorner, kCorner) << cell.topRight() + QPoint(0, kCorner);
        painter->save();
        painter->setPen(Qt::NoPen);
        painter->setBrush(colour.isValid() ? colour
                                           : mark.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        painter->drawPolygon(corner);
        painter->restore();
        return;
    }

    // Drawn by the style as an item of its own, so a selected or hovered row's strip is
    // filled as the rest of the row and the arrow takes the selection's text colour.
    mark.rect = strip;
    mark.text = arrow;
    mark.features &= ~(QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::HasCheckIndicator);
    mark.icon = QIcon();
    mark.state &= ~QStyle::State_HasFocus;
    mark.displayAlignment = Qt::AlignCenter;
    mark.textElideMode = Qt::ElideNone;
    if (colour.isValid())
        mark.palette.setColor(QPalette::Text, colour);
    style->drawControl(QStyle::CE_ItemViewItem, &mark, painter, widget);
}

}  // namespace tarvelo
