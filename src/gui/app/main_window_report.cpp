/*
 * Builds a report from the recorded history in three steps: MakeReport reads the pass listing off
 * the GUI thread, AskForReport shows the report dialog and checks the chosen file against the
 * program's own files, and WriteReport reads and writes the report in the background.
 * reportRunning_ stops a second report from starting meanwhile, and the window title carries
 * ReportNote while one runs.
 */
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/app/main_window.h"
#include "gui/app/url_opener.h"
#include "gui/common/background_task.h"
#include "gui/report/report_dialog.h"
#include "gui/report/report_pdf.h"
#include "history/recorded_passes.h"
#include "report/report_html.h"
#include "session/report_source.h"
#include "sitelist/own_files.h"

namespace tarvelo {

// The suffix added to the window title while a report runs; WriteReport adds it and its done step
// removes it by the same text, so both must go through this function.
QString MainWindow::ReportNote()
{
    return QStringLiteral(" - 正在生成报告…");
}

void MainWindow::MakeReport()
{
    // Set by WriteReport until its done step runs, so a request made while a report is being
    // written is ignored.
    if (reportRunning_)
        return;
    // One short query, off the GUI thread all the same: the history may be large or busy.
    auto listing = std::make_shared<PassListingRead>();
    RunInBackground(
        this, [listing, database = HistoryFile()] { *listing = ReadPassListing(database); },
        [this, listing] { AskForReport(*listing); });
}

void MainWindow::AskForReport(const PassListingRead& listing)
{
    if (listing.problem) {
        ShowMessage(QStringLiteral("无法读取历史记录，不能生成报告。\n") + QString::fromStdString(*listing.problem));
        return;
    }
    std::vector<std::string> selected;
    for (const int row : SelectedRows())
        selected.push_back(store_.ReadCell(row, kColumnSite));
    ReportDialog dialog(listing.passes, std::move(selected),
                        QString::fromStdString(siteListFile_.parent_path().string()), this);
    if (chooseSavePath_)
        dialog.SetSavePathChooser(chooseSavePath_);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const std::optional<ReportRequest> request = dialog.Request();
    if (!request)
        return;
    // The site list, history and settings files must not become the report's target; a path
    // OutputTargetProblem objects to is refused before any work starts.
    const std::vector<OwnFile> own = OwnFilesOf(siteListFile_, HistoryFile(), SettingsFile());
    if (const std::optional<std::string> problem = OutputTargetProblem(request->file.toStdString(), own)) {
        ShowMessage(QStringLiteral("报告没能写到“%1”，原有文件没有改动：%2。")
                        .arg(request->file, QString::fromStdString(*problem)));
        return;
    }
    WriteReport(*request);
}

void MainWindow::WriteReport(const ReportRequest& request)
{
    reportRunning_ = true;
    setWindowTitle(windowTitle() + ReportNote());
    // Filled by the work, read once it has ended.
    auto problem = std::make_shared<std::optional<QString>>();
    const auto work = [problem, request, database = HistoryFile()] {
        const ReportRead read =
            ReadReport(database, request.domainsGbk, request.span, std::chrono::system_clock::now());
        if (read.problem) {
            *problem = QStringLiteral("报告没能生成，“%1”没有改动：%2")
                           .arg(request.file, QString::fromStdString(*read.problem));
            return;
        }
        if (request.format == ReportFormat::kPdf) {
            *problem = WriteReportPdf(read.report, request.file);
        } else if (const std::optional<std::string> failed = WriteReportHtml(read.report, request.file.toStdString())) {
            *problem = QString::fromStdString(*failed);
        }
    };
    const auto done = [this, problem, file = request.file] {
        reportRunning_ = false;
        // The note is chopped only if the title still ends with it, so a title changed in the
        // meantime is left as it is.
        if (QString title = windowTitle(); title.endsWith(ReportNote())) {
            title.chop(ReportNote().size());
            setWindowTitle(title);
        }
        if (*problem) {
            ShowMessage(**problem);
        } else if (!closeAfterReport_ && OfferToOpen(QStringLiteral("报告已写入“%1”。").arg(file))) {
            OpenUrl(QUrl::fromLocalFile(file).toString());
        }
        if (closeAfterReport_)
            close();
    };
    // The window keeps painting meanwhile; a close waits for the report, which takes
    // seconds at most, and then goes ahead.
    RunInBackground(this, work, done, [this] { closeAfterReport_ = true; });
}

bool MainWindow::OfferToOpen(const QString& message)
{
    // ask_ replaces the box when set; otherwise the open button is the default and any other way
    // out of the box counts as declining.
    if (ask_)
        return ask_(message);
    QMessageBox box(QMessageBox::Information, PlainTitle(), message, QMessageBox::NoButton, this);
    QPushButton* open = box.addButton(QStringLiteral("打开"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("关闭"), QMessageBox::RejectRole);
    box.setDefaultButton(open);
    box.exec();
    return box.clickedButton() == open;
}

}  // namespace tarvelo
