#include "gui/report/report_pdf.h"

#include <QBuffer>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <string>
#include <vector>

#include "files/atomic_file.h"
#include "gui/common/write_failure_reason.h"
#include "gui/report/report_pages.h"
#include "report/report_charts.h"
#include "report/report_tables.h"

namespace tarvelo {
namespace {

constexpr int kDotsPerInch = 300;

QString FromUtf8(const std::string& text)
{
    return QString::fromStdString(text);
}

void LayOut(ReportPages& pages, const ReportData& report)
{
    pages.AddTitle(FromUtf8(ReportTitle()));
    for (const std::string& line : ReportIntroLines(report))
        pages.AddLine(FromUtf8(line));
    pages.AddTable(SummaryTable(report));
    for (const SiteReport& site : report.sites) {
        const std::vector<ChartSpec> charts = ChartsOfSite(site);
        // A section begins where at least its heading and a chart fit.
        const ChartSpec shape = charts.empty() ? ChartSpec{} : charts.front();
        pages.KeepTogether(pages.ChartHeight(shape.width, shape.height));
        pages.AddHeading(FromUtf8(SiteHeading(site)));
        pages.AddLine(FromUtf8(SiteNote(site)));
        pages.AddTable(SiteValuesTable(site));
        for (const ChartSpec& chart : charts)
            pages.AddChart(QByteArray::fromStdString(SvgChart(chart)));
        pages.AddTable(KeywordTable(site));
    }
}

}  // namespace

std::optional<QString> WritePagesPdf(const QString& file, const PageHeader& header,
                                     const std::function<void(ReportPages&)>& layOut)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setResolution(kDotsPerInch);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(16, 14, 16, 12),
                                         QPageLayout::Millimeter));
        writer.setTitle(header.title);
        writer.setCreator(QStringLiteral("Tarvelo"));

        ReportPages pages(writer, header);
        layOut(pages);

        QPainter painter;
        if (!painter.begin(&writer))
            return QStringLiteral("报告没能写到“%1”，原有文件没有改动：PDF 无法绘制。").arg(file);
        for (int page = 0; page < pages.PageCount(); ++page) {
            if (page > 0 && !writer.newPage())
                return QStringLiteral("报告没能写到“%1”，原有文件没有改动：PDF 无法分页。").arg(file);
            pages.PaintPage(painter, page);
        }
        painter.end();
    }
    const QByteArray& bytes = buffer.data();
    const FileWriteResult written = WriteFileAtomically(
        file.toStdString(), std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (!written.ok)
        return QStringLiteral("报告没能写到“%1”，原有文件没有改动：%2").arg(file, WriteFailureReason(written));
    return std::nullopt;
}

std::optional<QString> WriteReportPdf(const ReportData& report, const QString& file)
{
    const std::vector<std::string> intro = ReportIntroLines(report);
    // The span's line heads every page beside the title.
    const PageHeader header{FromUtf8(ReportTitle()), intro.empty() ? QString() : FromUtf8(intro.front())};
    return WritePagesPdf(file, header, [&report](ReportPages& pages) { LayOut(pages, report); });
}

}  // namespace tarvelo
