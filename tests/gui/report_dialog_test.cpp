/*
 * Tests drive a ReportDialog built from a pass history, a list of selected domains in GBK and a
 * starting folder. Each test finds the controls by object name, sets them as a user would, and
 * checks the enabled states together with the optional ReportRequest that Request() returns.
 * ThreePasses gives a fixed history whose ids and counts the checks depend on, and Find looks up a
 * named child. Every slot builds its own dialog, and most never show it, so the tests share no
 * state and need no order.
 */
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <chrono>
#include <memory>
#include <variant>

#include "gui/report/report_dialog.h"
#include "support/gbk.h"
#include "window_test_main.h"

namespace tarvelo {
namespace {

using namespace std::chrono_literals;

// Three passes a day apart, newest first as the history lists them; the newest was cut
// short.
std::vector<PassListing> ThreePasses()
{
    // A fixed instant, so ids, times and labels come out the same on every run.
    const std::chrono::system_clock::time_point first{std::chrono::milliseconds(1'765'000'000'000)};
    std::vector<PassListing> passes;
    // Counting the day down keeps the vector newest first, as the history lists it: index 0 is id
    // 12, index 1 is id 11 and index 2 is id 10. The index columns in okOnlyWhenSound rely on this
    // order.
    for (int day = 2; day >= 0; --day) {
        PassListing pass;
        pass.id = 10 + day;
        pass.startedAt = first + std::chrono::days(day);
        // Only day 2, id 12, is left without an end, which makes it the cut-short pass whose
        // picker text must show "未查完".
        if (day < 2)
            pass.endedAt = pass.startedAt + 1h;
        pass.rowsFinished = 200;
        // Id 10 gets 180 of 200, which is what the "完成 180/200" check on the from picker matches.
        pass.rowsComplete = 180 + day;
        passes.push_back(pass);
    }
    return passes;
}

template <typename Widget>
Widget* Find(const ReportDialog& dialog, const char* name)
{
    // findChild searches all descendants by name. The warning names the missing control, so a
    // later failing check can be traced to a renamed widget.
    auto* widget = dialog.findChild<Widget*>(QString::fromLatin1(name));
    if (widget == nullptr)
        qWarning("no %s in the dialog", name);
    return widget;
}

}  // namespace

class ReportDialogTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // With passes in the history the span runs from the oldest to the newest; without,
    // only days can be asked for. The sites are all of them, the file is still to name.
    void startsFromTheWholeHistory_data()
    {
        QTest::addColumn<bool>("withPasses");
        QTest::newRow("a history with passes") << true;
        QTest::newRow("an empty history") << false;
    }
    void startsFromTheWholeHistory()
    {
        QFETCH(bool, withPasses);
        // An empty selection leaves the dialog nothing to offer for "selectedSites", which the
        // test expects to be disabled.
        const ReportDialog dialog(withPasses ? ThreePasses() : std::vector<PassListing>{}, {}, QStringLiteral("/tmp"));
        auto* byPasses = Find<QRadioButton>(dialog, "betweenPasses");
        auto* byDates = Find<QRadioButton>(dialog, "betweenDates");
        QVERIFY(byPasses && byDates);
        QCOMPARE(byPasses->isEnabled(), withPasses);
        QCOMPARE(byPasses->isChecked(), withPasses);
        QCOMPARE(byDates->isChecked(), !withPasses);
        auto* from = Find<QComboBox>(dialog, "fromPass");
        auto* to = Find<QComboBox>(dialog, "toPass");
        QVERIFY(from && to);
        if (withPasses) {
            QCOMPARE(from->count(), 3);
            // The defaults span the whole history: the from picker holds the oldest pass (id 10)
            // and the to picker the newest (id 12).
            QCOMPARE(from->currentData().toLongLong(), 10);
            QCOMPARE(to->currentData().toLongLong(), 12);
            QVERIFY2(from->currentText().contains(QStringLiteral("完成 180/200")), qPrintable(from->currentText()));
            QVERIFY2(to->currentText().contains(QStringLiteral("未查完")), qPrintable(to->currentText()));
        }
        QCOMPARE(Find<QDateEdit>(dialog, "toDate")->date(), QDate::currentDate());
        // The default date span covers 30 days, counting both ends: from today minus 29 through
        // today.
        QCOMPARE(Find<QDateEdit>(dialog, "fromDate")->date(), QDate::currentDate().addDays(-29));
        QVERIFY(Find<QRadioButton>(dialog, "allSites")->isChecked());
        QVERIFY(!Find<QRadioButton>(dialog, "selectedSites")->isEnabled());
        QVERIFY(Find<QLineEdit>(dialog, "reportFile")->text().isEmpty());
        QVERIFY(!Find<QPushButton>(dialog, "reportOk")->isEnabled());
        // The span is sound but the file field is empty, so no request is made and OK stays
        // disabled.
        QVERIFY(!dialog.Request());
    }

    // OK waits for a file and a span that runs forwards; the request says what was
    // picked.
    void okOnlyWhenSound_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("byPasses");
        QTest::addColumn<int>("fromIndex");  // in the pickers, newest first
        QTest::addColumn<int>("toIndex");
        QTest::addColumn<int>("fromDaysAgo");
        QTest::addColumn<int>("toDaysAgo");
        QTest::addColumn<bool>("sound");
        // Indices point into the newest-first list. From 2 to 0 runs id 10 to id 12, forwards.
        // "passes backwards" runs from id 12 to id 10. The day columns count back from today, so 7
        // to 0 is forwards and 0 to 1 is backwards.
        QTest::newRow("no file") << QString() << true << 2 << 0 << 0 << 0 << false;
        // A file of only spaces counts as no file, because the name is trimmed; the "spaces
        // around" row below relies on the same trimming.
        QTest::newRow("only spaces for a file") << QStringLiteral("  ") << true << 2 << 0 << 0 << 0 << false;
        QTest::newRow("oldest to newest pass") << QStringLiteral("/tmp/r") << true << 2 << 0 << 0 << 0 << true;
        QTest::newRow("one pass alone") << QStringLiteral("/tmp/r") << true << 1 << 1 << 0 << 0 << true;
        QTest::newRow("passes backwards") << QStringLiteral("/tmp/r") << true << 0 << 2 << 0 << 0 << false;
        QTest::newRow("a week of days") << QStringLiteral("/tmp/r") << false << 0 << 0 << 7 << 0 << true;
        QTest::newRow("one day") << QStringLiteral("/tmp/r") << false << 0 << 0 << 3 << 3 << true;
        QTest::newRow("days backwards") << QStringLiteral("/tmp/r") << false << 0 << 0 << 0 << 1 << false;
    }
    void okOnlyWhenSound()
    {
        QFETCH(QString, file);
        QFETCH(bool, byPasses);
        QFETCH(int, fromIndex);
        QFETCH(int, toIndex);
        QFETCH(int, fromDaysAgo);
        QFETCH(int, toDaysAgo);
        QFETCH(bool, sound);
        const std::vector<PassListing> passes = ThreePasses();
        const ReportDialog dialog(passes, {}, QStringLiteral("/tmp"));
        Find<QLineEdit>(dialog, "reportFile")->setText(file);
        if (byPasses) {
            Find<QComboBox>(dialog, "fromPass")->setCurrentIndex(fromIndex);
            Find<QComboBox>(dialog, "toPass")->setCurrentIndex(toIndex);
        } else {
            // Choosing the date span is what moves input from the pass pickers to the date
            // editors, as checked just below.
            Find<QRadioButton>(dialog, "betweenDates")->setChecked(true);
            Find<QDateEdit>(dialog, "fromDate")->setDate(QDate::currentDate().addDays(-fromDaysAgo));
            Find<QDateEdit>(dialog, "toDate")->setDate(QDate::currentDate().addDays(-toDaysAgo));
        }
        // Only the span's own pickers take input.
        QCOMPARE(Find<QComboBox>(dialog, "fromPass")->isEnabled(), byPasses);
        QCOMPARE(Find<QDateEdit>(dialog, "fromDate")->isEnabled(), !byPasses);
        QCOMPARE(Find<QPushButton>(dialog, "reportOk")->isEnabled(), sound);
        // The OK button and Request() must agree, so the test checks both for every row.
        const std::optional<ReportRequest> request = dialog.Request();
        QCOMPARE(request.has_value(), sound);
        if (!sound)
            return;
        if (byPasses) {
            const auto* span = std::get_if<PassSpan>(&request->span);
            QVERIFY(span);
            // The span holds pass ids, not picker indices, so each index is mapped back through
            // the same vector.
            QCOMPARE(span->first, passes[static_cast<std::size_t>(fromIndex)].id);
            QCOMPARE(span->last, passes[static_cast<std::size_t>(toIndex)].id);
        } else {
            const auto* span = std::get_if<TimeSpan>(&request->span);
            QVERIFY(span && span->from && span->until);
            // Whole local days, the last one in.
            const QDate last = QDate::currentDate().addDays(-toDaysAgo);
            // The span ends at local midnight starting the day after the last picked day. For
            // example, toDaysAgo 3 gives the start of the day two days ago, so the whole last day
            // is included.
            const auto lastEnd = std::chrono::system_clock::time_point(
                std::chrono::milliseconds(last.addDays(1).startOfDay().toMSecsSinceEpoch()));
            QCOMPARE(*span->until == lastEnd, true);
        }
    }

    // The file's suffix picks the format; a name without a known one becomes HTML.
    void theSuffixPicksTheFormat_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("pdf");
        // A name with no known suffix gets ".html" appended, so "r.txt" becomes "r.txt.html".
        // Suffixes match regardless of case, and a dot in a folder name is not a suffix.
        QTest::newRow("no suffix") << QStringLiteral("/tmp/报告") << QStringLiteral("/tmp/报告.html") << false;
        QTest::newRow("html") << QStringLiteral("/tmp/r.html") << QStringLiteral("/tmp/r.html") << false;
        QTest::newRow("htm") << QStringLiteral("/tmp/r.htm") << QStringLiteral("/tmp/r.htm") << false;
        QTest::newRow("pdf") << QStringLiteral("/tmp/r.pdf") << QStringLiteral("/tmp/r.pdf") << true;
        QTest::newRow("PDF in capitals") << QStringLiteral("/tmp/r.PDF") << QStringLiteral("/tmp/r.PDF") << true;
        QTest::newRow("another suffix") << QStringLiteral("/tmp/r.txt") << QStringLiteral("/tmp/r.txt.html") << false;
        QTest::newRow("a dot in the folder only")
            << QStringLiteral("/tmp/v1.2/r") << QStringLiteral("/tmp/v1.2/r.html") << false;
        QTest::newRow("spaces around") << QStringLiteral("  /tmp/r.pdf ") << QStringLiteral("/tmp/r.pdf") << true;
    }
    void theSuffixPicksTheFormat()
    {
        QFETCH(QString, typed);
        QFETCH(QString, file);
        QFETCH(bool, pdf);
        const ReportDialog dialog(ThreePasses(), {}, QStringLiteral("/tmp"));
        Find<QLineEdit>(dialog, "reportFile")->setText(typed);
        const std::optional<ReportRequest> request = dialog.Request();
        QVERIFY(request);
        QCOMPARE(request->file, file);
        QCOMPARE(request->format == ReportFormat::kPdf, pdf);
    }

    // The selected rows are offered by their count and, when picked, are the sites.
    void theSelectedRowsCanBeTheSites()
    {
        // Domains go in as GBK bytes and must come back byte for byte in domainsGbk.
        const std::vector<std::string> selected = {test::Gbk("例子.中国"), "b.example"};
        const ReportDialog dialog(ThreePasses(), selected, QStringLiteral("/tmp"));
        auto* chosen = Find<QRadioButton>(dialog, "selectedSites");
        QVERIFY(chosen);
        QVERIFY(chosen->isEnabled());
        // The count of selected rows is part of the radio's accessible name.
        QCOMPARE(chosen->accessibleName(), QStringLiteral("选中的 2 行"));
        Find<QLineEdit>(dialog, "reportFile")->setText(QStringLiteral("/tmp/r.pdf"));
        QVERIFY(dialog.Request());
        // While "allSites" is checked the list stays empty, and an empty list stands for every
        // site.
        QVERIFY(dialog.Request()->domainsGbk.empty());
        chosen->setChecked(true);
        QVERIFY(dialog.Request());
        QCOMPARE(dialog.Request()->domainsGbk, selected);
    }

    // "浏览…" starts from the list's folder and fills in the answer; no answer keeps
    // what was typed.
    void browseFillsTheFile()
    {
        // The folder given here is where the first browse offer is placed.
        ReportDialog dialog(ThreePasses(), {}, QStringLiteral("/data/sites"));
        QStringList suggested;
        QString answer = QStringLiteral("/data/out/周报.pdf");
        // The chooser stands in for the save dialog. It records each path offered and returns the
        // current answer, where an empty answer acts as a cancel.
        dialog.SetSavePathChooser([&](const QString& offered) {
            suggested << offered;
            return answer;
        });
        auto* browse = Find<QPushButton>(dialog, "browseReportFile");
        QVERIFY(browse);
        QTest::mouseClick(browse, Qt::LeftButton);
        QCOMPARE(Find<QLineEdit>(dialog, "reportFile")->text(), answer);
        answer.clear();
        QTest::mouseClick(browse, Qt::LeftButton);
        // The first offer is the folder plus a default name, because the field was empty. The
        // second offer is the file filled in by the first answer. After the empty answer the field
        // keeps that file.
        QCOMPARE(suggested, (QStringList{QStringLiteral("/data/sites/tarvelo-report.html"),
                                         QStringLiteral("/data/out/周报.pdf")}));
        QCOMPARE(Find<QLineEdit>(dialog, "reportFile")->text(), QStringLiteral("/data/out/周报.pdf"));
    }

    // Every control is known to assistive technology, and the dialog fits a small screen.
    void fitsAndIsNamed()
    {
        // One selected domain enables "selectedSites", so its name is checked along with the other
        // controls.
        ReportDialog dialog(ThreePasses(), {"a.example"}, QStringLiteral("/tmp"));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // The dialog must fit a 1024 by 768 screen.
        QVERIFY(dialog.width() <= 1024 && dialog.height() <= 768);
        for (const QWidget* control : dialog.findChildren<QWidget*>()) {
            // Qt's own parts inside a control ("qt_spinbox_lineedit") speak for it.
            if (control->focusPolicy() != Qt::NoFocus && control->isVisible()
                && !control->objectName().startsWith(QStringLiteral("qt_")))
                QVERIFY2(!control->accessibleName().isEmpty(), qPrintable(control->objectName()));
        }
    }
};

}  // namespace tarvelo

TARVELO_WINDOW_TEST_MAIN(tarvelo::ReportDialogTest)
#include "report_dialog_test.moc"
