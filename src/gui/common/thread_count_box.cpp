/*
 * An edit box with an up-down control whose text is never refused or corrected: validate accepts
 * every input and fixup changes nothing. Stepping, the arrows' enabled state and accessibility all
 * read the number through SteppingValue, which parses the text with ParseThreadLimit and clamps it
 * to 1..100; stepping writes the clamped sum back as text.
 */
#include "gui/common/thread_count_box.h"

#include <QAccessible>
#include <QLineEdit>

#include <algorithm>

#include "gui/common/gbk_qstring.h"
#include "query/thread_limit.h"

namespace tarvelo {

ThreadCountBox::ThreadCountBox(QWidget* parent) : QAbstractSpinBox(parent)
{
    setAlignment(Qt::AlignCenter);
    // Every text change, typed or set, reports the clamped number to assistive technology when it
    // is listening.
    connect(lineEdit(), &QLineEdit::textChanged, this, [this] {
        if (QAccessible::isActive()) {
            QAccessibleValueChangeEvent event(this, SteppingValue());
            QAccessible::updateAccessibility(&event);
        }
    });
}

void ThreadCountBox::setText(const QString& text)
{
    lineEdit()->setText(text);
}

void ThreadCountBox::setValue(int value)
{
    setText(QString::number(std::clamp(value, kMinimum, kMaximum)));
}

QValidator::State ThreadCountBox::validate(QString&, int&) const
{
    return QValidator::Acceptable;
}

void ThreadCountBox::fixup(QString&) const {}

int ThreadCountBox::SteppingValue() const
{
    return std::clamp(ParseThreadLimit(ToGbk(text())), kMinimum, kMaximum);
}

void ThreadCountBox::stepBy(int steps)
{
    setValue(SteppingValue() + steps);
    // Selecting the whole text lets the next typed digits replace the number.
    lineEdit()->selectAll();
}

QAbstractSpinBox::StepEnabled ThreadCountBox::stepEnabled() const
{
    if (isReadOnly())
        return StepNone;
    const int value = SteppingValue();
    StepEnabled enabled = StepNone;
    if (value < kMaximum)
        enabled |= StepUpEnabled;
    if (value > kMinimum)
        enabled |= StepDownEnabled;
    return enabled;
}

}  // namespace tarvelo
