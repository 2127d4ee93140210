#pragma once

#include <QAbstractSpinBox>

namespace tarvelo {

// The thread-count box: an edit box that takes any typed text, with an up-down control
// that steps the number it reads within 1 to 100. The text is read as is by whoever
// needs the number; nothing here corrects or refuses it.
class ThreadCountBox : public QAbstractSpinBox {
    Q_OBJECT
    // Qt's accessibility reads a spin box's number and range through these names.
    Q_PROPERTY(int value READ SteppingValue WRITE setValue)
    Q_PROPERTY(int minimum READ Minimum CONSTANT)
    Q_PROPERTY(int maximum READ Maximum CONSTANT)
    Q_PROPERTY(int stepSize READ StepSize CONSTANT)

public:
    static constexpr int kMinimum = 1;
    static constexpr int kMaximum = 100;

    explicit ThreadCountBox(QWidget* parent = nullptr);

    void setText(const QString& text);
    // Writes `value`, held within range, as the box's text.
    void setValue(int value);

    // The number the up-down control starts from: the text's value, held within range.
    int SteppingValue() const;
    static int Minimum() { return kMinimum; }
    static int Maximum() { return kMaximum; }
    static int StepSize() { return 1; }

    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
    void stepBy(int steps) override;

protected:
    StepEnabled stepEnabled() const override;
};

}  // namespace tarvelo
