#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>

#include "gui/report/chart_words.h"
#include "gui/report/report_pages.h"
#include "gui/report/report_pdf.h"
#include "report/report_charts.h"
#include "report/report_tables.h"
#include "report_pdf_reader.h"
#include "support/gbk.h"
#include "text/codepage.h"
#include "window_test_main.h"

namespace tarvelo {
namespace {

using test::PdfRead;
using test::ReadPdf;

const PageHeader kHeader{QStringLiteral("测试报告"), QStringLiteral("2026-12-01 08:00 至 2026-12-13 08:00")};

// A table of `rows` sites, the hostile and the Chinese among them, every site with a
// count that rose and one that fell.
ReportTable SitesTable(int rows)
{
    ReportTable table;
    table.header = {"网址", "收录", "反链"};
    const std::vector<std::string> names = {"例子.中国", "<script>alert(\"x\")</script>", "it's.example.com"};
    for (int row = 0; row < rows; ++row) {
        // Told apart by letters: poppler drops some digits Qt shapes after a hyphen.
        const std::string domain = names[static_cast<std::size_t>(row) % names.size()] + "-"
                                   + static_cast<char>('a' + row / 26) + static_cast<char>('a' + row % 26);
        table.rows.push_back({{domain, CellMark::kNone}, {"1,234 (+56)", CellMark::kUp}, {"—", CellMark::kGap}});
    }
    return table;
}

// A chart-shaped drawing with a word at its top edge and one at its bottom edge, so a
// page that shows only part of it shows only one of them.
QByteArray Drawing(const char* top, const char* bottom, int width, int height)
{
    return QStringLiteral(
               "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 %1 %2\" width=\"%1\" height=\"%2\">"
               "<rect x=\"0\" y=\"0\" width=\"%1\" height=\"%2\" fill=\"none\" stroke=\"#333333\"/>"
               "<text x=\"10\" y=\"20\" font-size=\"14\">%3</text>"
               "<text x=\"10\" y=\"%4\" font-size=\"14\">%5</text></svg>")
        .arg(width)
        .arg(height)
        .arg(QString::fromUtf8(top))
        .arg(height - 8)
        .arg(QString::fromUtf8(bottom))
        .toUtf8();
}

using std::chrono::system_clock;

SeriesPoint Point(system_clock::time_point at, std::optional<double> value)
{
    return {at, value};
}

// A report made by hand over three passes a day apart, the last one cut short: each site
// rose in 收录 with a gap in the middle pass, fell in 反链, and has two keywords.
ReportData HandMadeReport(const std::vector<std::string>& domainsGbk)
{
    ReportData report;
    const system_clock::time_point first{std::chrono::milliseconds(1'765'000'000'000)};
    for (int pass = 0; pass < 3; ++pass)
        report.passes.push_back({pass + 1, first + std::chrono::days(pass), pass == 2});
    report.madeAt = first + std::chrono::days(3);
    const auto at = [&](int pass) { return report.passes[static_cast<std::size_t>(pass)].startedAt; };
    for (const std::string& domain : domainsGbk) {
        SiteReport site;
        site.domain = domain;
        auto& inclusion = site.values[static_cast<std::size_t>(Metric::kInclusion)];
        inclusion.metric = Metric::kInclusion;
        inclusion.first = ComparedValue{"1000", 1000};
        inclusion.latest = ComparedValue{"1234", 1234};
        inclusion.latestAt = at(2);
        inclusion.direction = ChangeDirection::kBetter;
        auto& backlinks = site.values[static_cast<std::size_t>(Metric::kBacklinks)];
        backlinks.metric = Metric::kBacklinks;
        backlinks.first = ComparedValue{"90", 90};
        backlinks.latest = ComparedValue{"70", 70};
        backlinks.latestAt = at(2);
        backlinks.direction = ChangeDirection::kWorse;
        for (std::size_t metric = 2; metric < site.values.size(); ++metric)
            site.values[metric].metric = kAllMetrics[metric];
        site.inclusion = {Point(at(0), 1000), Point(at(1), std::nullopt), Point(at(2), 1234)};
        site.backlinks = {Point(at(0), 90), Point(at(1), 80), Point(at(2), 70)};
        site.weight = {Point(at(0), 3), Point(at(1), 3), Point(at(2), 4)};
        for (const char* keyword : {"seo", "关键字"}) {
            KeywordReport words;
            words.keyword = test::Gbk(keyword);
            words.first = KeywordRank{words.keyword, RankState::kPage, 5};
            words.latest = KeywordRank{words.keyword, RankState::kPage, 2};
            words.direction = ChangeDirection::kBetter;
            words.best = 2;
            words.pages = {Point(at(0), 5), Point(at(1), std::nullopt), Point(at(2), 2)};
            site.keywords.push_back(std::move(words));
        }
        site.passesWithSite = 3;
        site.checkedCells = 21;
        // Told apart by their notes.
        site.uncheckedCells = 1 + static_cast<int>(report.sites.size());
        report.checkedCells += site.checkedCells;
        report.uncheckedCells += site.uncheckedCells;
        report.sites.push_back(std::move(site));
    }
    return report;
}

const std::vector<std::string> kTwoSites = {test::Gbk("例子.中国"), "<script>alert(\"x\")</script>'q'.example"};

}  // namespace

class ReportPdfTest : public QObject {
    Q_OBJECT

private:
    std::optional<QTemporaryDir> directory_;

    QString File(const QString& name) const { return directory_->filePath(name); }

    // Writes blocks through `layOut` and reads the PDF back; fails the test on a problem.
    static PdfRead Written(const QString& file, const std::function<void(ReportPages&)>& layOut)
    {
        const std::optional<QString> problem = WritePagesPdf(file, kHeader, layOut);
        if (problem) {
            PdfRead failed;
            failed.problem = *problem;
            return failed;
        }
        return ReadPdf(file);
    }

private Q_SLOTS:  // NOLINT(readability-redundant-access-specifiers)
    void init()
    {
        directory_.emplace();
        QVERIFY(directory_->isValid());
    }

    // Every page carries the title, the span and "第 n 页，共 m 页", however the body
    // breaks; a table that runs on repeats its header row, and its cells come out as
    // written, marks before the changes.
    void pagesCarryTheirFrameAndTablesTheirHeader_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("spillsOver");
        QTest::newRow("a short table") << 5 << false;
        QTest::newRow("a table of three pages") << 150 << true;
    }
    void pagesCarryTheirFrameAndTablesTheirHeader()
    {
        QFETCH(int, rows);
        QFETCH(bool, spillsOver);
        const ReportTable table = SitesTable(rows);
        const PdfRead pdf = Written(File(QStringLiteral("table.pdf")), [&](ReportPages& pages) {
            pages.AddTitle(QStringLiteral("测试报告"));
            pages.AddLine(QStringLiteral("共 %1 个网址。").arg(rows));
            pages.AddTable(table);
        });
        QVERIFY2(pdf.problem.isEmpty(), qPrintable(pdf.problem));
        QCOMPARE(pdf.pages.size(), pdf.pageCount);
        QCOMPARE(pdf.pageCount > 1, spillsOver);
        for (int page = 0; page < pdf.pageCount; ++page) {
            const QString& text = pdf.pages[page];
            QVERIFY2(text.contains(kHeader.title), qPrintable(text.left(200)));
            QVERIFY2(text.contains(kHeader.span), qPrintable(text.left(200)));
            QVERIFY2(text.contains(QStringLiteral("第 %1 页，共 %2 页").arg(page + 1).arg(pdf.pageCount)),
                     qPrintable(text.right(200)));
            QVERIFY2(text.contains(QStringLiteral("网址")) && text.contains(QStringLiteral("反链")),
                     qPrintable(QStringLiteral("no header row on page %1").arg(page + 1)));
        }
        const QString all = pdf.pages.join(QString());
        for (const auto& row : table.rows)
            QVERIFY2(all.contains(QString::fromStdString(row[0].text)), row[0].text.c_str());
        QCOMPARE(all.count(QStringLiteral("▲ 1,234 (+56)")), rows);
    }

    // A chart is never cut by a page's end: it moves whole to the next page, the words
    // at its top and bottom edges always on the same page.
    void chartsStayWhole_data()
    {
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("charts");
        QTest::addColumn<int>("pageCount");
        QTest::newRow("two low charts share a page") << 220 << 2 << 1;
        // Run on without a break, three would fill two pages.
        QTest::newRow("three tall charts take a page each") << 600 << 3 << 3;
    }
    void chartsStayWhole()
    {
        QFETCH(int, height);
        QFETCH(int, charts);
        QFETCH(int, pageCount);
        const PdfRead pdf = Written(File(QStringLiteral("charts.pdf")), [&](ReportPages& pages) {
            pages.AddLine(QStringLiteral("开头"));
            for (int chart = 0; chart < charts; ++chart)
                pages.AddChart(Drawing("上端", "下端", 640, height));
            pages.AddLine(QStringLiteral("结尾"));
        });
        QVERIFY2(pdf.problem.isEmpty(), qPrintable(pdf.problem));
        QCOMPARE(pdf.pageCount, pageCount);
        QCOMPARE(pdf.pages.join(QString()).count(QStringLiteral("上端")), charts);
        for (const QString& page : pdf.pages)
            QCOMPARE(page.count(QStringLiteral("上端")), page.count(QStringLiteral("下端")));
        QVERIFY(pdf.pages.back().contains(QStringLiteral("结尾")));
    }

    // A chart's texts are taken out of its drawing to be set as text, each where the
    // drawing puts it and as it looks there; a drawing that does not read stays whole.
    void chartWordsKeepTheirPlaceAndLook_data()
    {
        QTest::addColumn<QByteArray>("svg");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QPointF>("at");
        QTest::addColumn<double>("size");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<int>("anchor");
        const QByteArray open = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 640 220" font-size="12">)";
        QTest::newRow("the drawing's own size and black")
            << open + "<text x=\"10\" y=\"20\">收录</text></svg>" << QStringLiteral("收录") << QPointF(10, 20) << 12.0
            << false << QColor(Qt::black) << int(Qt::AlignLeft);
        QTest::newRow("a bold title of its own size")
            << open + "<text x=\"56\" y=\"20\" font-size=\"14\" font-weight=\"bold\" fill=\"#222222\">关键字排名</text></svg>"
            << QStringLiteral("关键字排名") << QPointF(56, 20) << 14.0 << true << QColor(0x22, 0x22, 0x22)
            << int(Qt::AlignLeft);
        QTest::newRow("a label ending at its point")
            << open + "<g fill=\"#555555\"><text x=\"50.5\" y=\"104\" text-anchor=\"end\">10页以外</text></g></svg>"
            << QStringLiteral("10页以外") << QPointF(50.5, 104) << 12.0 << false << QColor(0x55, 0x55, 0x55)
            << int(Qt::AlignRight);
        QTest::newRow("an escaped text centred")
            << open + R"(<text x="320" y="110" text-anchor="middle">&lt;script&gt; &amp; "q"</text></svg>)"
            << QStringLiteral(R"(<script> & "q")") << QPointF(320, 110) << 12.0 << false << QColor(Qt::black)
            << int(Qt::AlignHCenter);
        QTest::newRow("a drawing that does not read")
            << QByteArray("<svg><text>x</svg>") << QString() << QPointF() << 0.0 << false << QColor() << 0;
    }
    void chartWordsKeepTheirPlaceAndLook()
    {
        QFETCH(QByteArray, svg);
        QFETCH(QString, text);
        QFETCH(QPointF, at);
        QFETCH(double, size);
        QFETCH(bool, bold);
        QFETCH(QColor, colour);
        QFETCH(int, anchor);
        const ChartParts parts = SplitChart(svg);
        if (text.isEmpty()) {
            QCOMPARE(parts.shapes, svg);
            QVERIFY(parts.words.empty());
            return;
        }
        QCOMPARE(parts.viewBox, QRectF(0, 0, 640, 220));
        QVERIFY2(!parts.shapes.contains("<text"), parts.shapes.constData());
        QVERIFY2(parts.shapes.startsWith("<svg xmlns=\"http://www.w3.org/2000/svg\""), parts.shapes.constData());
        QCOMPARE(parts.words.size(), std::size_t{1});
        const ChartWord& word = parts.words.front();
        QCOMPARE(word.text, text);
        QCOMPARE(word.at, at);
        QCOMPARE(word.size, size);
        QCOMPARE(word.bold, bold);
        QCOMPARE(word.colour, colour);
        QCOMPARE(int(word.anchor), anchor);
    }

    // A heading never ends a page: wherever the page runs out, the line after it is on
    // the same page.
    void aHeadingKeepsItsFirstLine()
    {
        // How many lines fill the first page.
        int fill = 0;
        const PdfRead probe = Written(File(QStringLiteral("probe.pdf")), [&](ReportPages& pages) {
            while (pages.PageCount() == 1 && fill < 1000) {
                pages.AddLine(QStringLiteral("行"));
                ++fill;
            }
        });
        QVERIFY2(probe.problem.isEmpty(), qPrintable(probe.problem));
        QVERIFY(fill > 10 && fill < 1000);
        // Every place near the foot, so the heading lands at the very end of the page once.
        for (int lines = fill - 8; lines < fill; ++lines) {
            const PdfRead pdf = Written(File(QStringLiteral("heading.pdf")), [&](ReportPages& pages) {
                for (int line = 0; line < lines; ++line)
                    pages.AddLine(QStringLiteral("行"));
                pages.AddHeading(QStringLiteral("小标题"));
                pages.AddLine(QStringLiteral("标题下的一行"));
            });
            QVERIFY2(pdf.problem.isEmpty(), qPrintable(pdf.problem));
            const auto page = std::find_if(pdf.pages.begin(), pdf.pages.end(),
                                           [](const QString& text) { return text.contains(QStringLiteral("小标题")); });
            QVERIFY(page != pdf.pages.end());
            QVERIFY2(page->contains(QStringLiteral("标题下的一行")), qPrintable(QString::number(lines)));
        }
    }

    // A drawing that does not read takes no room and stops nothing.
    void aBrokenChartIsLeftOut()
    {
        const PdfRead pdf = Written(File(QStringLiteral("broken.pdf")), [](ReportPages& pages) {
            pages.AddChart("<svg");
            pages.AddChart(QByteArray());
            pages.AddLine(QStringLiteral("图后的一行"));
        });
        QVERIFY2(pdf.problem.isEmpty(), qPrintable(pdf.problem));
        QCOMPARE(pdf.pageCount, 1);
        QVERIFY(pdf.pages.front().contains(QStringLiteral("图后的一行")));
    }

    // The report's own words come out in the PDF: the title and the page's number on
    // every page, the intro, the summary's captions, every site's heading with its domain
    // as written; more sites take more pages.
    void aReportSaysWhatTheHtmlSays_data()
    {
        QTest::addColumn<int>("extraSites");
        QTest::newRow("two sites") << 0;
        QTest::newRow("twelve sites") << 10;
    }
    void aReportSaysWhatTheHtmlSays()
    {
        QFETCH(int, extraSites);
        std::vector<std::string> domains = kTwoSites;
        for (int extra = 0; extra < extraSites; ++extra)
            domains.push_back("site" + std::string(1, static_cast<char>('a' + extra)) + ".example");
        const ReportData report = HandMadeReport(domains);
        const QString file = File(QStringLiteral("report.pdf"));
        const std::optional<QString> problem = WriteReportPdf(report, file);
        QVERIFY2(!problem, problem ? qPrintable(*problem) : "");
        const PdfRead pdf = ReadPdf(file);
        QVERIFY2(pdf.problem.isEmpty(), qPrintable(pdf.problem));
        QCOMPARE(pdf.pages.size(), pdf.pageCount);
        // Each site's section has charts, which take about half a page at the least.
        QVERIFY2(pdf.pageCount >= 1 + static_cast<int>(domains.size()) / 2, qPrintable(QString::number(pdf.pageCount)));

        const QString title = QString::fromStdString(ReportTitle());
        QVERIFY(!title.isEmpty());
        for (int page = 0; page < pdf.pageCount; ++page) {
            QVERIFY2(pdf.pages[page].contains(title), qPrintable(QString::number(page + 1)));
            QVERIFY(pdf.pages[page].contains(QStringLiteral("第 %1 页，共 %2 页").arg(page + 1).arg(pdf.pageCount)));
        }
        const QString all = pdf.pages.join(QString());
        for (const std::string& line : ReportIntroLines(report))
            QVERIFY2(all.contains(QString::fromStdString(line)), line.c_str());
        const ReportTable summary = SummaryTable(report);
        QVERIFY(!summary.header.empty());
        for (const std::string& caption : summary.header)
            QVERIFY2(all.contains(QString::fromStdString(caption)), caption.c_str());
        for (const SiteReport& site : report.sites) {
            const QString heading = QString::fromStdString(SiteHeading(site));
            QVERIFY2(all.contains(heading), qPrintable(heading));
            // A section never begins at the foot of a page: its note follows its heading
            // there (the last page naming the site, the summary being before every section).
            const QString note = QString::fromStdString(SiteNote(site));
            const auto last = std::find_if(pdf.pages.rbegin(), pdf.pages.rend(),
                                           [&](const QString& page) { return page.contains(heading); });
            QVERIFY(last != pdf.pages.rend());
            QVERIFY2(last->contains(note), qPrintable(heading + QStringLiteral(": ") + note));
            QVERIFY2(heading.contains(QString::fromStdString(GbkToUtf8(site.domain))), qPrintable(heading));
            for (const KeywordReport& keyword : site.keywords)
                QVERIFY(all.contains(QString::fromStdString(GbkToUtf8(keyword.keyword))));
            // The charts' captions are text in the PDF too.
            for (const ChartSpec& chart : ChartsOfSite(site))
                QVERIFY2(all.contains(QString::fromStdString(chart.title)), chart.title.c_str());
        }
        QVERIFY(all.contains(QStringLiteral("▲")) && all.contains(QStringLiteral("▼")));
        // Text copied or searched in the PDF reads as written: no ideograph comes back as
        // its look-alike radical (⽹ for 网, ⻚ for 页).
        const auto radical = std::find_if(all.begin(), all.end(),
                                          [](QChar c) { return c.unicode() >= 0x2E80 && c.unicode() <= 0x2FDF; });
        QVERIFY2(radical == all.end(), qPrintable(all.mid(std::max<qsizetype>(0, radical - all.begin() - 20), 40)));
    }

    // A file that cannot be written is a problem naming it, and whatever was in its
    // place stays as it was.
    void aFailedWriteLeavesThePlaceAlone_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("before");  // "folder", "read-only file" or "nothing"
        QTest::newRow("a folder in its place") << QStringLiteral("报告.pdf") << QStringLiteral("folder");
        QTest::newRow("an earlier report kept read-only")
            << QStringLiteral("报告.pdf") << QStringLiteral("read-only file");
        QTest::newRow("a folder that does not exist")
            << QStringLiteral("无此目录/报告.pdf") << QStringLiteral("nothing");
    }
    void aFailedWriteLeavesThePlaceAlone()
    {
        QFETCH(QString, name);
        QFETCH(QString, before);
        const QString file = File(name);
        const QByteArray earlier = "%PDF-1.4 an earlier report";
        if (before == QStringLiteral("folder")) {
            QVERIFY(QDir(directory_->path()).mkdir(name));
        } else if (before == QStringLiteral("read-only file")) {
            QFile existing(file);
            QVERIFY(existing.open(QIODevice::WriteOnly));
            existing.write(earlier);
            existing.close();
            QVERIFY(existing.setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadGroup));
        }

        const std::optional<QString> problem = WriteReportPdf(ReportData{}, file);
        QVERIFY(problem.has_value());
        QVERIFY2(problem->contains(file), qPrintable(*problem));

        if (before == QStringLiteral("folder")) {
            QVERIFY(QFileInfo(file).isDir());
        } else if (before == QStringLiteral("read-only file")) {
            QFile existing(file);
            QVERIFY(existing.open(QIODevice::ReadOnly));
            QCOMPARE(existing.readAll(), earlier);
        } else {
            QVERIFY(!QFileInfo::exists(file));
        }
        // No half-written file is left beside it.
        QCOMPARE(QDir(directory_->path()).entryList(QDir::Files | QDir::Hidden).size(),
                 before == QStringLiteral("read-only file") ? 1 : 0);
    }
};

}  // namespace tarvelo

TARVELO_WINDOW_TEST_MAIN(tarvelo::ReportPdfTest)
#include "report_pdf_test.moc"
