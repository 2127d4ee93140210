#pragma once

#include <QColor>
#include <QString>

#include <optional>
#include <vector>

#include "changes/row_changes.h"

namespace tarvelo {

// What one cell of the list shows of its change since the last answer of the same cell.
struct CellMark {
    // The cell's way: a ranking whose keywords moved both ways reads as kChanged.
    ChangeDirection direction = ChangeDirection::kSame;
    QString arrow;  // "↑", "↓", "≠", or "↑↓" for a ranking that moved both ways; empty: unchanged
    // The tooltip's lines: "上次：约1,120（2026-12-01）", one per keyword for a ranking.
    QString earlier;
    // For assistive technology: "比上次增加", "比上次减少", ... then the earlier value.
    QString description;
};

// The mark of `metric`'s cell from the compared values of its row; nothing when the
// cell has no earlier answer to stand beside.
std::optional<CellMark> MarkOfCell(const std::vector<CellChange>& changes, Metric metric);

// The contrast of two colours as WCAG reckons it, 1 to 21.
double ContrastRatio(const QColor& a, const QColor& b);

// The colour a mark of `direction` takes on `background`: green up, red down, amber for
// a changed text, each in a dark and a light shade so that one of them reads (4.5:1 or
// more) on light skins and dark high-contrast palettes alike. Invalid when neither does;
// the mark then takes the text's own colour and its arrow alone tells the way.
QColor MarkColour(ChangeDirection direction, const QColor& background);

}  // namespace tarvelo
