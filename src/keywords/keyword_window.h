#pragma once

#include <QDialog>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace tarvelo {

// "提取关键字": fetches the home page of every domain in the big box and rebuilds the
// box as site-list lines, domain "|" the text of the page's keywords meta tag.
// Controls carry their designer names as object names.
class KeywordWindow : public QDialog {
    Q_OBJECT

public:
    explicit KeywordWindow(QWidget* parent = nullptr);

    // True while an extraction runs; the window then takes no input.
    bool IsExtracting() const { return extracting_; }

Q_SIGNALS:
    // Emitted when the last line of an extraction is done.
    void ExtractionFinished();

private:
    void ExtractKeywords();
    void AppendResultLine(const QString& line);
    void ShowProgress(int done, int total, const QString& line);

    QPlainTextEdit* sitesEdit_ = nullptr;
    QLineEdit* startMarkerEdit_ = nullptr;
    QLineEdit* endMarkerEdit_ = nullptr;
    QRadioButton* gbkButton_ = nullptr;
    QRadioButton* utf8Button_ = nullptr;
    QPushButton* extractButton_ = nullptr;
    bool extracting_ = false;
};

}  // namespace tarvelo
