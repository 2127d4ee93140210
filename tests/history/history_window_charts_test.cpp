#include <QAccessible>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QLegendMarker>
#include <QLineSeries>
#include <QScatterSeries>
#include <QTest>

#include <cstdint>
#include <memory>

#include "gui/history/history_window.h"
#include "gui/window_test_main.h"
#include "history/history_store.h"
#include "history/history_test_support.h"
#include "history/history_window_fixture.h"
#include "support/gbk.h"

namespace tarvelo {

using test::Cell;
using test::kDay;
using test::kFirst;
using test::Row;
using test::UtcMilliseconds;

namespace {

QList<QPointF> Points(const QXYSeries* series)
{
    return series->points();
}

// Finds the chart view by object name, "countChart" or "rankChart", and returns the chart inside
// it.
QChart* Chart(HistoryWindow* window, const char* name)
{
    return window->findChild<QChartView*>(QString::fromLatin1(name))->chart();
}

// The pieces a line is drawn in, in the order they were added.
QList<QList<QPointF>> Pieces(QChart* chart, const QString& name)
{
    QList<QList<QPointF>> pieces;
    // Each line series with a matching name adds one piece, in the chart's series order, so a line
    // broken at two gaps gives three lists. Scatter series of the same name fail the cast and are
    // skipped.
    for (QAbstractSeries* series : chart->series()) {
        if (auto* line = qobject_cast<QLineSeries*>(series); line && line->name() == name)
            pieces.append(Points(line));
    }
    return pieces;
}

// Points of the first scatter series with this name, or an empty list when there is none; a test
// expecting no markers of a kind compares against that empty list.
QList<QPointF> Markers(QChart* chart, const QString& name)
{
    for (QAbstractSeries* series : chart->series()) {
        if (auto* scatter = qobject_cast<QScatterSeries*>(series); scatter && scatter->name() == name)
            return Points(scatter);
    }
    return {};
}

// Counts visible legend markers with this label. One entry for a line drawn in several pieces
// shows the pieces share it, and zero for a marker series shows it stays out of the legend.
int LegendEntries(QChart* chart, const QString& name)
{
    int entries = 0;
    for (QLegendMarker* marker : chart->legend()->markers()) {
        if (marker->isVisible() && marker->label() == name)
            ++entries;
    }
    return entries;
}

QAccessibleInterface* FindAccessible(QAccessibleInterface* parent, const QString& name)
{
    // Depth-first search that returns the first node whose accessible name matches. Null children
    // are skipped, and nullptr means no match anywhere below parent.
    for (int i = 0; i < parent->childCount(); ++i) {
        QAccessibleInterface* child = parent->child(i);
        if (!child)
            continue;
        if (child->text(QAccessible::Name) == name)
            return child;
        if (QAccessibleInterface* found = FindAccessible(child, name))
            return found;
    }
    return nullptr;
}

// X values are milliseconds since the epoch, as qreal, so expected points compare directly with
// the series' points.
QPointF At(std::int64_t milliseconds, qreal value)
{
    return {static_cast<qreal>(milliseconds), value};
}

}  // namespace

// The history window's charts of counts and ranks, and its summary of each keyword.
class HistoryWindowChartsTest : public QObject, private test::HistoryWindowFixture {
    Q_OBJECT

    // moc reads the slots from this section, whatever the access before it.
private Q_SLOTS:  // NOLINT(readability-redundant-access-specifiers)
    void initTestCase() { StartSuite(); }

    void init() { StartTest(); }

    void cleanup() { EndTest(); }

    void countLinesBreakAtEveryCheckWithoutANumber()
    {
        RecordFourChecks();
        auto window = OpenShown("www.example.cn");
        QChart* chart = Chart(window.get(), "countChart");
        // The second check's inclusion failed and its backlinks were blocked, both with empty
        // text. Each line therefore has day 0 alone, a gap, then days 2 and 3 as a second piece;
        // "约1,230" reads as 1230.
        const QList<QList<QPointF>> inclusion = {{At(kFirst, 1230)},
                                                 {At(kFirst + 2 * kDay, 1500), At(kFirst + 3 * kDay, 1600)}};
        QCOMPARE(Pieces(chart, QStringLiteral("收录")), inclusion);
        const QList<QList<QPointF>> backlinks = {{At(kFirst, 5670)},
                                                 {At(kFirst + 2 * kDay, 6000), At(kFirst + 3 * kDay, 6100)}};
        QCOMPARE(Pieces(chart, QStringLiteral("反链")), backlinks);
        // Though each line is two series, it has a single legend entry.
        QCOMPARE(LegendEntries(chart, QStringLiteral("收录")), 1);
        QCOMPARE(LegendEntries(chart, QStringLiteral("反链")), 1);
    }

    void rankLinesPutPageOneOnTopAndMarkNotInTenPagesBelow()
    {
        RecordFourChecks();
        auto window = OpenShown("www.example.cn");
        QChart* chart = Chart(window.get(), "rankChart");

        // seo: page 3, a failed search, not in ten pages, page 1.
        const QList<QList<QPointF>> seo = {{At(kFirst, 3)}, {At(kFirst + 3 * kDay, 1)}};
        QCOMPARE(Pieces(chart, QStringLiteral("seo")), seo);
        // Day 2 reports every ranking beyond ten pages, which becomes a marker at
        // kBeyondTenPagesValue rather than a point on the line. The failed day 1 leaves only a
        // gap.
        const QList<QPointF> seoBeyond = {At(kFirst + 2 * kDay, HistoryWindow::kBeyondTenPagesValue)};
        QCOMPARE(Markers(chart, QStringLiteral("seo：10页以外")), seoBeyond);

        // 优化: left out of the first three results (read to page 10, not found), then page 2.
        const QList<QList<QPointF>> optimise = {{At(kFirst + 3 * kDay, 2)}};
        QCOMPARE(Pieces(chart, QStringLiteral("优化")), optimise);
        // No ranking text before day 3 names 优化, so each of the first three days, the failed day 1
        // included, gets a marker at 11. Its line holds only day 3.
        const QList<QPointF> optimiseBeyond = {At(kFirst, 11), At(kFirst + kDay, 11), At(kFirst + 2 * kDay, 11)};
        QCOMPARE(Markers(chart, QStringLiteral("优化：10页以外")), optimiseBeyond);

        QCOMPARE(LegendEntries(chart, QStringLiteral("seo")), 1);
        QCOMPARE(LegendEntries(chart, QStringLiteral("seo：10页以外")), 0);

        // The page axis is the chart's first vertical axis, reversed so that page 1 sits on top.
        // Its last category ends at kBeyondTenPagesValue, and the axis runs past that value.
        auto* pages = qobject_cast<QCategoryAxis*>(chart->axes(Qt::Vertical).value(0));
        QVERIFY(pages);
        QVERIFY(pages->isReverse());
        QCOMPARE(pages->categoriesLabels().first(), QStringLiteral("1"));
        QCOMPARE(pages->categoriesLabels().last(), QStringLiteral("10页以外"));
        QCOMPARE(pages->endValue(QStringLiteral("10页以外")), HistoryWindow::kBeyondTenPagesValue);
        QVERIFY(pages->max() > HistoryWindow::kBeyondTenPagesValue);
    }

    // Each move between two answered pages is a triangle where it happened, at the new
    // page: up towards page 1, down away from it. The failed search between page 3 and
    // "not in ten pages" is stepped over, never a move of its own.
    void rankChartMarksEveryPageMove()
    {
        RecordFourChecks();
        auto window = OpenShown("www.example.cn");
        QChart* chart = Chart(window.get(), "rankChart");
        // seo goes from page 3 to beyond ten pages on day 2, a backward move drawn at 11, then to
        // page 1 on day 3, a forward move.
        QCOMPARE(Markers(chart, QStringLiteral("seo：后退")), (QList<QPointF>{At(kFirst + 2 * kDay, 11)}));
        QCOMPARE(Markers(chart, QStringLiteral("seo：前进")), (QList<QPointF>{At(kFirst + 3 * kDay, 1)}));
        // 优化 moves once, from beyond ten pages to page 2, so its backward series is empty.
        QCOMPARE(Markers(chart, QStringLiteral("优化：前进")), (QList<QPointF>{At(kFirst + 3 * kDay, 2)}));
        QCOMPARE(Markers(chart, QStringLiteral("优化：后退")), QList<QPointF>());
        // Move markers stay out of the legend; the chart title carries their key instead.
        QCOMPARE(LegendEntries(chart, QStringLiteral("seo：前进")), 0);
        QVERIFY(chart->title().contains(QStringLiteral("▲ 前进")));
    }

    // Per keyword, as assistive technology reads the summary: the newest search, the
    // best and the worst page. A newest search that failed says so and is no page; it
    // is never the worst.
    void keywordSummaryGivesLastBestAndWorst_data()
    {
        QTest::addColumn<bool>("lastFailed");
        QTest::addColumn<QList<QStringList>>("rows");
        QTest::newRow("four checks") << false
                                     << QList<QStringList>{{QStringLiteral("seo"), QStringLiteral("第1页"),
                                                            QStringLiteral("第1页"), QStringLiteral("10页以外")},
                                                           {QStringLiteral("优化"), QStringLiteral("第2页"),
                                                            QStringLiteral("第2页"), QStringLiteral("10页以外")}};
        // This case records its own two checks: seo on page 4 with 优化 failed, then a blocked
        // search. 优化 never has a page, so its best and worst show "—".
        QTest::newRow("newest blocked") << true
                                        << QList<QStringList>{{QStringLiteral("seo"), QStringLiteral("未得到"),
                                                               QStringLiteral("第4页"), QStringLiteral("第4页")},
                                                              {QStringLiteral("优化"), QStringLiteral("未得到"),
                                                               QStringLiteral("—"), QStringLiteral("—")}};
    }

    void keywordSummaryGivesLastBestAndWorst()
    {
        QFETCH(bool, lastFailed);
        QFETCH(QList<QStringList>, rows);
        // Only rows on kFirst and kFirst + kDay are written here, so the newest check is the
        // blocked one.
        if (lastFailed) {
            auto store = HistoryStore::Open(Database());
            const HistoryStore::PassId pass = store->BeginPass({UtcMilliseconds(kFirst), 10, {}});
            store->RecordRow(pass,
                             Row(Cell{"完成"}, Cell{"约1,230"}, Cell{"5,670"},
                                 Cell{"seo【4】页 优化【失败】 ", Outcome::kFailed, "失败"}),
                             UtcMilliseconds(kFirst));
            store->RecordRow(pass,
                             Row(Cell{"被拦截", Outcome::kBlocked, "被拦截"}, Cell{"约1,230"}, Cell{"5,670"},
                                 Cell{"", Outcome::kBlocked, "被拦截：搜索引擎返回了安全验证页"}),
                             UtcMilliseconds(kFirst + kDay));
            store->EndPass(pass, UtcMilliseconds(kFirst + kDay));
            QVERIFY(store->Flush());
        } else {
            RecordFourChecks();
        }
        auto window = OpenShown("www.example.cn");
        // Finds the summary by its accessible name below the window's root, then reads it through
        // its table interface, seo's row first.
        QAccessibleInterface* root = QAccessible::queryAccessibleInterface(window.get());
        QAccessibleInterface* summary = FindAccessible(root, QStringLiteral("关键字排名概况"));
        QVERIFY(summary);
        QAccessibleTableInterface* table = summary->tableInterface();
        QVERIFY(table);
        QCOMPARE(table->columnCount(), 4);
        QCOMPARE(table->rowCount(), rows.size());
        const QStringList captions = {QStringLiteral("关键字"), QStringLiteral("最近一次"), QStringLiteral("最好"),
                                      QStringLiteral("最差")};
        for (int column = 0; column < 4; ++column)
            QCOMPARE(table->columnDescription(column), captions[column]);
        for (int row = 0; row < rows.size(); ++row) {
            for (int column = 0; column < 4; ++column)
                QCOMPARE(table->cellAt(row, column)->text(QAccessible::Name), rows[row][column]);
        }
        // kFirst is 22:13:20 UTC on 2023-11-14, which StartSuite's CST-8 zone shows as 06:13:20 on
        // the 15th. The blocked case's newest check is one day later, the 16th; the four-check
        // case's newest is three days later, the 18th.
        const QString lastTime = QStringLiteral("2023-11-") + (lastFailed ? QStringLiteral("16") : QStringLiteral("18"))
                                 + QStringLiteral(" 06:13:20");
        const QString description = table->cellAt(0, 1)->text(QAccessible::Description);
        QVERIFY2(description.startsWith(lastTime), qPrintable(description));
        // Only a failed newest search adds the no-ranking note to that cell's description.
        QCOMPARE(description.contains(QStringLiteral("没有得到排名")), lastFailed);
    }
};

}  // namespace tarvelo

TARVELO_WINDOW_TEST_MAIN(tarvelo::HistoryWindowChartsTest)
#include "history_window_charts_test.moc"
