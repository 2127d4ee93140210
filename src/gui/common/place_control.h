#pragma once

#include <QLabel>
#include <QPushButton>
#include <QRect>
#include <QString>
#include <QWidget>

#include <initializer_list>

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

// A control that shows `caption` (a label, button, check box or radio button) and is
// known by it.
template <typename Widget>
Widget* PlaceCaptioned(QWidget* parent, const QString& name, const QString& caption, const QRect& place)
{
    auto* widget = PlaceControl<Widget>(parent, name, caption, place);
    widget->setText(caption);
    return widget;
}

inline QLabel* PlaceLabel(QWidget* parent, const QString& name, const QString& text, const QRect& place)
{
    return PlaceCaptioned<QLabel>(parent, name, text, place);
}

// A button that Return presses only when it has the focus: none of our windows has a
// default button, so Return in a text box never runs a command.
inline QPushButton* PlaceButton(QWidget* parent, const QString& name, const QString& caption, const QRect& place)
{
    auto* button = PlaceCaptioned<QPushButton>(parent, name, caption, place);
    button->setAutoDefault(false);
    return button;
}

// Keyboard focus moves through `controls` in the order given.
inline void SetTabOrder(std::initializer_list<QWidget*> controls)
{
    QWidget* previous = nullptr;
    for (QWidget* control : controls) {
        if (previous != nullptr)
            QWidget::setTabOrder(previous, control);
        previous = control;
    }
}

}  // namespace tarvelo
