#pragma once

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

namespace tarvelo::test {

// The width a control needs to show its whole caption under the application's style,
// font and skin; 0 for a control without a caption.
inline int CaptionWidth(QWidget* control)
{
    // A button's caption is drawn centred between the skin's border and padding, 3
    // pixels a side.
    if (auto* button = qobject_cast<QPushButton*>(control))
        return button->fontMetrics().horizontalAdvance(button->text()) + 6;
    // The title sits in the top frame line, indented from its left end and with a gap
    // on each side of it.
    if (auto* group = qobject_cast<QGroupBox*>(control))
        return group->fontMetrics().horizontalAdvance(group->title()) + 16;
    // Labels, and check boxes and radio buttons with their indicator.
    if (qobject_cast<QLabel*>(control) || qobject_cast<QAbstractButton*>(control))
        return control->sizeHint().width();
    return 0;
}

}  // namespace tarvelo::test
