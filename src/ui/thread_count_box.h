#pragma once

#include <QAbstractSpinBox>

namespace tarvelo {

// The thread-count box: an edit box that takes any typed text, with an up-down control
// that steps the number it reads within 1 to 100. The text is read as is by whoever
// needs the number; nothing here corrects or refuses it.
class ThreadCountBox : public QAbstractSpinBox {
    Q_OBJECT

public:
    static constexpr int kMinimum = 1;
    static constexpr int kMaximum = 100;

    explicit ThreadCountBox(QWidget* parent = nullptr);

    void setText(const QString& text);

    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
    void stepBy(int steps) override;

protected:
    StepEnabled stepEnabled() const override;

private:
    // The number the up-down control starts from: the text's value, held within range.
    int SteppingValue() const;
};

}  // namespace tarvelo
