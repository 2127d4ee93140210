/*
 * Checks how a pass's changes show in the site list and in the alert window. A RowStore row is
 * filled with answered, blocked and ranking cells. A RowStoreModel over it is then given
 * CellChanges through ShowChanges, and the arrow, tooltip and accessible description roles are
 * read back. Separate cases check that marks leave a row once it is written again, and that
 * MarkColour keeps its contrast on light, dark and skin backgrounds. The last cases feed
 * AlertReports to AlertListWindow and read its lists through assistive technology.
 */
#include <QAccessible>
#include <QDateTime>
#include <QLabel>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>

#include "changes/alerts.h"
#include "gui/app/alert_list_window.h"
#include "gui/common/change_marks.h"
#include "gui/common/row_store_model.h"
#include "sitelist/row_store.h"
#include "support/accessible_lines.h"
#include "support/gbk.h"
#include "window_test_main.h"

// Needed so QFETCH can carry a CellChange through the data-driven test.
Q_DECLARE_METATYPE(tarvelo::CellChange)

namespace tarvelo {

using test::AccessibleLines;
using test::Gbk;

namespace {

// Noon of 2026-12-01 here, whatever the zone the tests run in.
std::chrono::system_clock::time_point FirstOfDecember()
{
    // The noon is built in local time and turned into epoch milliseconds, so the day printed in
    // tooltips is the same in every time zone.
    const QDateTime noon(QDate(2026, 12, 1), QTime(12, 0));
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(noon.toMSecsSinceEpoch()));
}

// The keyword defaults to empty for metrics other than ranking. The earlier value carries the
// fixed noon as its time, and every text goes through Gbk.
CellChange Change(Metric metric, const char* before, const char* after, ChangeDirection direction,
                  const char* keyword = "")
{
    return {metric, Gbk(keyword), {Gbk(before), FirstOfDecember()}, Gbk(after), direction};
}

// One row, a.com, whose cells hold what the second pass wrote.
struct MarkedRow {
    MarkedRow()
    {
        SiteRow row;
        row[kColumnSite] = "a.com";
        store.InsertRows(0, std::vector<SiteRow>{row});
        // Every write below is tagged with the generation taken after the insert.
        const RowStore::Generation generation = store.CurrentGeneration();
        const CellOutcome answered{Outcome::kAnswered, "成功（用时 5 毫秒）"};
        store.WriteCell(generation, 0, kColumnInclusion, Gbk("约900"), answered);
        store.WriteCell(generation, 0, kColumnBacklinks, Gbk("5,670"), answered);
        // The snapshot cell is blocked and has no text, which the "no answer now" case relies on.
        store.WriteCell(generation, 0, kColumnSnapshot, "", {Outcome::kBlocked, "被拦截：安全验证页"});
        store.WriteCell(generation, 0, kColumnWeight, "5", answered);
        store.WriteCell(generation, 0, kColumnSiteIp, " 1.2.3.9", answered);
        // Only "seo" and "优化" are ranked here, so a change for any other keyword matches nothing.
        store.WriteRanking(generation, 0, {{Gbk("seo"), RankState::kPage, 1}, {Gbk("优化"), RankState::kNotRanked, 0}},
                           answered);
    }
    // Reads row 0 of the model in the given role, as a string.
    QString Data(int column, int role) const { return model.index(0, column).data(role).toString(); }

    RowStore store;
    // Declared after the store because it binds to it, and members are built in declaration order.
    RowStoreModel model{store};
};

}  // namespace

// How a pass's changes look: the colours of the list's marks, and the alert list.
class ChangeViewsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // What a cell says of its change: the arrow beside the text, the earlier value and
    // its day in the tooltip after the cell's own words, the way in words for assistive
    // technology. Cells whose text is no longer the one compared say nothing.
    void cellsSayHowTheyMoved_data()
    {
        QTest::addColumn<CellChange>("change");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("arrow");
        QTest::addColumn<QString>("tooltip");  // after the cell's own words
        QTest::addColumn<QString>("description");
        const QString noon = QStringLiteral("（2026-12-01）");
        // The value after the change equals the cell's present text "约900", so the change is
        // shown.
        QTest::newRow("a count fell") << Change(Metric::kInclusion, "约1,120", "约900", ChangeDirection::kWorse)
                                      << int(kColumnInclusion) << "↓" << QStringLiteral("上次：约1,120") + noon
                                      << QStringLiteral("比上次减少，上次：约1,120") + noon;
        QTest::newRow("a weight rose") << Change(Metric::kWeight, "4", "5", ChangeDirection::kBetter)
                                       << int(kColumnWeight) << "↑" << QStringLiteral("上次：4") + noon
                                       << QStringLiteral("比上次增加，上次：4") + noon;
        QTest::newRow("an address changed")
            << Change(Metric::kSiteIp, " 1.2.3.4", " 1.2.3.9", ChangeDirection::kChanged) << int(kColumnSiteIp) << "≠"
            << QStringLiteral("上次： 1.2.3.4") + noon << QStringLiteral("比上次改变，上次： 1.2.3.4") + noon;
        // An unchanged value still earns a tooltip and a description, but no arrow.
        QTest::newRow("unchanged since") << Change(Metric::kBacklinks, "5,670", "5,670", ChangeDirection::kSame)
                                         << int(kColumnBacklinks) << "" << QStringLiteral("上次：5,670") + noon
                                         << QStringLiteral("与上次相同，上次：5,670") + noon;
        // The change's value after is "约1,000" while the cell holds "约900", so the change no
        // longer applies and every role stays as it was.
        QTest::newRow("the cell moved on since")
            << Change(Metric::kInclusion, "约1,120", "约1,000", ChangeDirection::kWorse) << int(kColumnInclusion) << ""
            << ""
            << "";
        // The snapshot cell holds no text, so a change to it shows nothing.
        QTest::newRow("the cell is no answer now")
            << Change(Metric::kSnapshot, "2024-05-01", "", ChangeDirection::kChanged) << int(kColumnSnapshot) << ""
            << ""
            << "";
        // For a ranking, the tooltip names the keyword before the old page, while the description
        // puts the keyword ahead of a colon.
        QTest::newRow("a keyword came forward")
            << Change(Metric::kRanking, "第3页", "第1页", ChangeDirection::kBetter, "seo") << int(kColumnKeywordRanking)
            << "↑" << QStringLiteral("上次：seo 第3页") + noon << QStringLiteral("seo：比上次前进，上次：第3页") + noon;
        QTest::newRow("a keyword left the first pages")
            << Change(Metric::kRanking, "第2页", "10页以外", ChangeDirection::kWorse, "优化")
            << int(kColumnKeywordRanking) << "↓" << QStringLiteral("上次：优化 第2页") + noon
            << QStringLiteral("优化：比上次后退，上次：第2页") + noon;
        // "其他" is not among the row's keywords, so this change is dropped.
        QTest::newRow("a keyword not in the ranking now")
            << Change(Metric::kRanking, "第2页", "第2页", ChangeDirection::kSame, "其他") << int(kColumnKeywordRanking)
            << ""
            << ""
            << "";
    }

    void cellsSayHowTheyMoved()
    {
        QFETCH(CellChange, change);
        QFETCH(int, column);
        QFETCH(QString, arrow);
        QFETCH(QString, tooltip);
        QFETCH(QString, description);
        MarkedRow row;
        const QString text = row.Data(column, Qt::DisplayRole);
        const QString own = row.Data(column, Qt::ToolTipRole);
        // ShowChanges maps a row index to that row's list of changes.
        row.model.ShowChanges({{0, {change}}});

        // Marks never alter the text shown.
        QCOMPARE(row.Data(column, Qt::DisplayRole), text);
        QCOMPARE(row.Data(column, RowStoreModel::kChangeArrowRole), arrow);
        // A newline joins the two only when both are non-empty. With own "成功（用时 5 毫秒）" and a
        // weight tooltip this gives "成功（用时 5 毫秒）\n上次：4（…）".
        const QString lead = own.isEmpty() || tooltip.isEmpty() ? own : own + QLatin1Char('\n');
        QCOMPARE(row.Data(column, Qt::ToolTipRole), lead + tooltip);
        QCOMPARE(row.Data(column, Qt::AccessibleDescriptionRole), lead + description);
    }

    // Keywords that moved both ways show both arrows, and each its own line.
    void aRankingThatMovedBothWaysSaysEachKeyword()
    {
        MarkedRow row;
        row.model.ShowChanges({{0,
                                {Change(Metric::kRanking, "第3页", "第1页", ChangeDirection::kBetter, "seo"),
                                 Change(Metric::kRanking, "第2页", "10页以外", ChangeDirection::kWorse, "优化")}}});
        // The arrows appear in the order the changes were given: first better, then worse.
        QCOMPARE(row.Data(kColumnKeywordRanking, RowStoreModel::kChangeArrowRole), QStringLiteral("↑↓"));
        // Only the ending is compared, because the tooltip starts with the cell's own words.
        QVERIFY(row.Data(kColumnKeywordRanking, Qt::ToolTipRole)
                    .endsWith(QStringLiteral("\n上次：seo 第3页（2026-12-01）\n上次：优化 第2页（2026-12-01）")));
    }

    // A row written again (queried anew) loses its marks; the others keep theirs, and a
    // list loaded anew has none.
    void marksGoWhenTheirRowChanges()
    {
        MarkedRow row;
        SiteRow other;
        other[kColumnSite] = "b.com";
        row.store.InsertRows(1, std::vector<SiteRow>{other});
        const RowStore::Generation generation = row.store.CurrentGeneration();
        // Row 1's weight is "2", so the change from "3" to "2" matches its present text.
        row.store.WriteCell(generation, 1, kColumnWeight, "2", {Outcome::kAnswered, ""});
        const CellChange fell = Change(Metric::kInclusion, "约1,120", "约900", ChangeDirection::kWorse);
        row.model.ShowChanges({{0, {fell}}, {1, {Change(Metric::kWeight, "3", "2", ChangeDirection::kWorse)}}});
        QCOMPARE(row.Data(kColumnInclusion, RowStoreModel::kChangeArrowRole), QStringLiteral("↓"));

        // Writing a status counts as writing row 0 again.
        row.store.WriteStatus(generation, 0, StatusCellOf(RowStatus::kSearching));
        // QTRY_COMPARE keeps processing events until the check holds or times out, so the marks
        // need not go at the moment of the write.
        QTRY_COMPARE(row.Data(kColumnInclusion, RowStoreModel::kChangeArrowRole), QString());
        QVERIFY(!row.Data(kColumnInclusion, Qt::ToolTipRole).contains(QStringLiteral("上次")));
        // Row 1 was not written again, so its mark stays.
        QCOMPARE(row.model.index(1, kColumnWeight).data(RowStoreModel::kChangeArrowRole).toString(),
                 QStringLiteral("↓"));

        row.store.ClearRows();
        row.store.InsertRows(0, std::vector<SiteRow>{other});
        // After a reload the row has no value at all for the role, not even an empty string, even
        // though the old changes named another row.
        QCOMPARE(row.model.index(0, kColumnWeight).data(RowStoreModel::kChangeArrowRole), QVariant());
    }

    // The arrow's colour must read on every background it is drawn on: the list's own
    // rows as the skin paints them, and the palettes of high-contrast desktops.
    void marksReadOnTheirBackground_data()
    {
        QTest::addColumn<QColor>("background");
        QTest::addColumn<bool>("coloured");  // false: the text's colour, the arrow alone tells
        QTest::newRow("white") << QColor(Qt::white) << true;
        QTest::newRow("high contrast black") << QColor(Qt::black) << true;
        QTest::newRow("high contrast navy") << QColor(0x00, 0x00, 0x80) << true;
        QTest::newRow("high contrast dark grey") << QColor(0x20, 0x20, 0x20) << true;
        // For this background every direction is expected to give an invalid colour.
        QTest::newRow("mid grey") << QColor(0x80, 0x80, 0x80) << false;
        // The skin the program starts with is applied to the whole application.
        QTreeView list;
        // Polishing applies the application's style and skin before the palette is read.
        list.ensurePolished();
        const QPalette& palette = list.palette();
        QTest::newRow("skin rows") << palette.color(QPalette::Base) << true;
        QTest::newRow("skin alternate rows") << palette.color(QPalette::AlternateBase) << true;
    }

    void marksReadOnTheirBackground()
    {
        QFETCH(QColor, background);
        QFETCH(bool, coloured);
        QColor up;
        QColor down;
        for (const ChangeDirection direction :
             {ChangeDirection::kBetter, ChangeDirection::kWorse, ChangeDirection::kChanged}) {
            const QColor colour = MarkColour(direction, background);
            QCOMPARE(colour.isValid(), coloured);
            if (!colour.isValid())
                continue;
            // Each valid colour must reach a contrast ratio of 4.5 against its background; on
            // failure the colour's name is printed.
            QVERIFY2(ContrastRatio(colour, background) >= 4.5, qPrintable(colour.name()));
            (direction == ChangeDirection::kBetter ? up : down) = colour;
        }
        // Up and down never share a colour.
        QVERIFY(!coloured || up != down);
        // An unchanged value never gets a colour.
        QVERIFY(!MarkColour(ChangeDirection::kSame, background).isValid());
    }

    // The alert list through assistive technology: each alert with its site, what, the
    // values and the rule, in the order they came; the unchecked sites apart.
    void theAlertListShowsAlertsAndUncheckedSitesApart()
    {
        AlertReport report;
        // The alerts are given b.com first, and the list must keep that order rather than sort by
        // site.
        report.alerts.push_back(
            {"b.com", Metric::kInclusion, {}, Gbk("约1,120"), Gbk("约900"), "inclusion_drop_percent"});
        report.alerts.push_back({"a.com", Metric::kRanking, Gbk("优化"), Gbk("第3页"), Gbk("10页以外"), "rank_lost"});
        report.unchecked.push_back({"c.com", Metric::kBacklinks, Outcome::kBlocked});
        report.unchecked.push_back({"d.com", Metric::kInclusion, Outcome::kFailed});
        AlertListWindow window;
        window.ShowReport(report);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* alerts = window.findChild<QTreeWidget*>(QStringLiteral("提醒列表"));
        auto* unchecked = window.findChild<QTreeWidget*>(QStringLiteral("无法检查列表"));
        QVERIFY(alerts && unchecked);
        // Each line is one item's columns joined by '|'.
        QCOMPARE(AccessibleLines(alerts),
                 (QStringList{QStringLiteral("b.com|收录|约1,120 → 约900|inclusion_drop_percent"),
                              QStringLiteral("a.com|关键字排名 优化|第3页 → 10页以外|rank_lost")}));
        QCOMPARE(AccessibleLines(unchecked),
                 (QStringList{QStringLiteral("c.com|反链|被拦截"), QStringLiteral("d.com|收录|失败")}));
        // The unchecked list is shown because it has entries.
        QVERIFY(unchecked->isVisible());
        QCOMPARE(window.findChild<QLabel*>(QStringLiteral("提醒摘要"))->text(),
                 QStringLiteral("本次查询有 2 条提醒，2 项无法检查。"));

        // The next pass's report replaces it; with every site checked, no empty list.
        report.unchecked.clear();
        report.alerts.pop_back();
        window.ShowReport(report);
        QCOMPARE(AccessibleLines(alerts),
                 QStringList{QStringLiteral("b.com|收录|约1,120 → 约900|inclusion_drop_percent")});
        // Once every site is checked, the unchecked list is hidden; with nothing held, the held
        // list stays hidden too.
        QVERIFY(!unchecked->isVisible());
        QVERIFY(!window.findChild<QTreeWidget*>(QStringLiteral("暂缓列表"))->isVisible());
    }

    // A suspect pass's ranking alerts are listed apart, as held, under why the pass is
    // suspect; the others stay in the alert list.
    void theAlertListShowsHeldAlertsUnderWhyThePassIsSuspect()
    {
        AlertReport report;
        report.alerts.push_back({"b.com", Metric::kSiteIp, {}, "1.2.3.4", "1.2.3.5", "ip_change"});
        report.held.push_back({"a.com", Metric::kRanking, Gbk("优化"), Gbk("第3页"), Gbk("10页以外"), "rank_lost"});
        report.held.push_back({"a.com", Metric::kRanking, Gbk("推广"), Gbk("第1页"), Gbk("第5页"), "rank_drop_pages"});
        // The 8 and the 6 come back in the held label as the keywords on the first pages last time
        // and the ones gone from them this time.
        report.suspicion = {8, 6, true};
        AlertListWindow window;
        window.ShowReport(report);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* held = window.findChild<QTreeWidget*>(QStringLiteral("暂缓列表"));
        QVERIFY(held && held->isVisible());
        QCOMPARE(AccessibleLines(held),
                 (QStringList{QStringLiteral("a.com|关键字排名 优化|第3页 → 10页以外|rank_lost"),
                              QStringLiteral("a.com|关键字排名 推广|第1页 → 第5页|rank_drop_pages")}));
        QCOMPARE(AccessibleLines(window.findChild<QTreeWidget*>(QStringLiteral("提醒列表"))),
                 QStringList{QStringLiteral("b.com|网站ip|1.2.3.4 → 1.2.3.5|ip_change")});
        QCOMPARE(
            window.findChild<QLabel*>(QStringLiteral("暂缓的提醒"))->text(),
            QStringLiteral("暂缓的提醒（本次查询可疑：上次在前 10 页的 8 个关键字有 6 个这次不在前 10 页，没有发送）"));
        // The summary counts held alerts apart from the one alert that is sent.
        QCOMPARE(window.findChild<QLabel*>(QStringLiteral("提醒摘要"))->text(),
                 QStringLiteral("本次查询有 1 条提醒，2 条暂缓。"));
    }
};

}  // namespace tarvelo

// The moc include below is needed because the Q_OBJECT class is declared in this source file.
TARVELO_WINDOW_TEST_MAIN(tarvelo::ChangeViewsTest)
#include "change_views_test.moc"
