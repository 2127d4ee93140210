#pragma once

#include <QLabel>
#include <QRect>
#include <QString>
#include <QWidget>

namespace tarvelo {

// A control at its fixed place in `parent`, named as in the window's layout and known to
// assistive technology (and to our tests) by `accessibleName`.
template <typename Widget>
Widget* PlaceControl(QWidget* parent, const QString& name, const QString& accessibleName, const QRect& place)
{
    auto* widget = new Widget(parent);
    widget->setObjectName(name);
    widget->setAccessibleName(accessibleName);
    widget->setGeometry(place);
    return widget;
}

inline QLabel* PlaceLabel(QWidget* parent, const QString& name, const QString& text, const QRect& place)
{
    auto* label = PlaceControl<QLabel>(parent, name, text, place);
    label->setText(text);
    return label;
}

}  // namespace tarvelo
