#pragma once

#include <QDialog>

#include "gui/keywords/keyword_window_layout.h"

namespace tarvelo {

// "提取关键字": fetches the home page of every domain in the big box and rebuilds the
// box as site-list lines, domain "|" the text of the page's keywords meta tag.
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

    KeywordWindowControls controls_;
    bool extracting_ = false;
};

}  // namespace tarvelo
