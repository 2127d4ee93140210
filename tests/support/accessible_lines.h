/*
 * Reads a Qt item view through its accessibility interface and returns one string per table row,
 * built from each cell's accessible name.
 */
#pragma once

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleInterface>
#include <QStringList>

namespace tarvelo::test {

// A list's lines as assistive technology reads them, cells joined by "|".
inline QStringList AccessibleLines(QAbstractItemView* view)
{
    QStringList lines;
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view);
    // A view with no accessible table gives an empty list rather than failing.
    if (!list || !list->tableInterface())
        return lines;
    QAccessibleTableInterface* table = list->tableInterface();
    for (int row = 0; row < table->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < table->columnCount(); ++column) {
            QAccessibleInterface* cell = table->cellAt(row, column);
            // A missing cell shows as "?", so each line keeps one slot per column.
            cells << (cell ? cell->text(QAccessible::Name) : QStringLiteral("?"));
        }
        lines << cells.join(QLatin1Char('|'));
    }
    return lines;
}

}  // namespace tarvelo::test
