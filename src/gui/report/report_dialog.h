#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "history/recorded_passes.h"
#include "report/report_span.h"

class QAbstractButton;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace tarvelo {

enum class ReportFormat : std::uint8_t { kHtml, kPdf };

// The file a report is written to: ".pdf" makes a PDF, ".html" or ".htm" an HTML page,
// and any other name gets ".html" added. Empty stays empty.
QString ReportFileName(const QString& typed);
ReportFormat ReportFormatOf(const QString& file);

// What the user asked for.
struct ReportRequest {
    ReportSpan span;
    std::vector<std::string> domainsGbk;  // empty: every site
    QString file;                         // as ReportFileName gives it
    ReportFormat format = ReportFormat::kHtml;
};

// "生成报告": asks for the span (two passes of the history, or a range of days), the
// sites (all, or the rows selected in the list) and the file.
class ReportDialog : public QDialog {
    Q_OBJECT

public:
    // `passes` newest first, as the history lists them; `selectedDomainsGbk` the sites of
    // the selected rows; `folder` where the file dialog starts.
    ReportDialog(std::vector<PassListing> passes, std::vector<std::string> selectedDomainsGbk, QString folder,
                 QWidget* parent = nullptr);

    // Asks where to save; an empty answer keeps the file named before. By default a file
    // dialog; tests answer it themselves.
    using SavePathChooser = std::function<QString(const QString& suggested)>;
    void SetSavePathChooser(SavePathChooser chooser);

    // What the dialog says now; nothing while it is not sound (OK is then disabled).
    std::optional<ReportRequest> Request() const;

private:
    void Browse();
    void UpdateState();
    std::optional<ReportSpan> Span() const;

    std::vector<PassListing> passes_;
    std::vector<std::string> selected_;
    QString folder_;
    SavePathChooser chooseSavePath_;

    QRadioButton* betweenPasses_ = nullptr;
    QComboBox* fromPass_ = nullptr;
    QComboBox* toPass_ = nullptr;
    QRadioButton* betweenDates_ = nullptr;
    QDateEdit* fromDate_ = nullptr;
    QDateEdit* toDate_ = nullptr;
    QRadioButton* allSites_ = nullptr;
    QRadioButton* selectedSites_ = nullptr;
    QLineEdit* file_ = nullptr;
    QPushButton* browse_ = nullptr;
    QPushButton* ok_ = nullptr;
};

}  // namespace tarvelo
