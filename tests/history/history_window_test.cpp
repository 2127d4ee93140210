#include <QAccessible>
#include <QApplication>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QInputDialog>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMessageBox>
#include <QPushButton>
#include <QScatterSeries>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <sqlite3.h>

#include <cstdlib>
#include <ctime>
#include <memory>

#include "gui/history/history_window.h"
#include "gui/window_test_main.h"
#include "history/history_reader.h"
#include "history/history_store.h"
#include "history/history_test_support.h"
#include "history/sqlite_database.h"
#include "support/gbk.h"

namespace tarvelo {
namespace {

using test::Cell;
using test::Gbk;
using test::UtcMilliseconds;

constexpr std::int64_t kDay = std::int64_t{24} * 60 * 60 * 1000;
// 2023-11-14 22:13:20 UTC.
constexpr std::int64_t kFirst = 1'700'000'000'000;

RowSnapshot Row(Cell status, Cell inclusion, Cell backlinks, Cell ranking)
{
    return test::MakeRow(
        "www.example.cn", "seo,优化",
        {status, inclusion, backlinks, Cell{"2023-11-01"}, Cell{"3"}, Cell{"1,200"}, Cell{"203.0.113.27"}, ranking});
}

QList<QPointF> Points(const QXYSeries* series)
{
    return series->points();
}

}  // namespace

class HistoryWindowTest : public QObject {
    Q_OBJECT

private:
    std::filesystem::path Database() const { return directory_->Path() / "tarvelo.db"; }

    // Four checks of one site a day apart, oldest first, and one of another site.
    void RecordFourChecks()
    {
        auto store = HistoryStore::Open(Database());
        const HistoryStore::PassId pass = store->BeginPass({UtcMilliseconds(kFirst), 10, {}});
        store->RecordRow(pass, Row(Cell{"完成"}, Cell{"约1,230"}, Cell{"5,670"}, Cell{"seo【3】页 "}),
                         UtcMilliseconds(kFirst));
        store->RecordRow(pass,
                         Row(Cell{"被拦截", Outcome::kBlocked, "被拦截：搜索引擎返回了安全验证页"},
                             Cell{"", Outcome::kFailed, "失败：连接超时（用时 15000 毫秒）"},
                             Cell{"", Outcome::kBlocked, "被拦截：搜索引擎返回了安全验证页"},
                             Cell{"seo【失败】 ", Outcome::kFailed, "失败：无法解析主机名 www.baidu.com"}),
                         UtcMilliseconds(kFirst + kDay));
        store->RecordRow(
            pass, Row(Cell{"完成"}, Cell{"约1,500"}, Cell{"6,000"}, Cell{"排名全部在10页以外", Outcome::kAbsent}),
            UtcMilliseconds(kFirst + 2 * kDay));
        store->RecordRow(pass, Row(Cell{"完成"}, Cell{"约1,600"}, Cell{"6,100"}, Cell{"seo【1】页 优化【2】页 "}),
                         UtcMilliseconds(kFirst + 3 * kDay));
        store->RecordRow(pass, test::TypicalRow("other.example.cn"), UtcMilliseconds(kFirst + 4 * kDay));
        store->EndPass(pass, UtcMilliseconds(kFirst + 5 * kDay));
        QVERIFY(store->Flush());
    }

    std::unique_ptr<HistoryWindow> OpenShown(const char* domain)
    {
        auto window = std::make_unique<HistoryWindow>(Database(), Gbk(domain));
        QSignalSpy shown(window.get(), &HistoryWindow::HistoryShown);
        window->show();
        if (!shown.wait(10000))
            qWarning("the history was not shown");
        return window;
    }

    static QString Message(HistoryWindow* window)
    {
        auto* pages = window->findChild<QStackedWidget*>();
        auto* message = window->findChild<QLabel*>(QStringLiteral("historyMessage"));
        return pages->currentWidget() == message ? message->text() : QString();
    }

    static QChart* Chart(HistoryWindow* window, const char* name)
    {
        return window->findChild<QChartView*>(QString::fromLatin1(name))->chart();
    }

    // The pieces a line is drawn in, in the order they were added.
    static QList<QList<QPointF>> Pieces(QChart* chart, const QString& name)
    {
        QList<QList<QPointF>> pieces;
        for (QAbstractSeries* series : chart->series()) {
            if (auto* line = qobject_cast<QLineSeries*>(series); line && line->name() == name)
                pieces.append(Points(line));
        }
        return pieces;
    }

    static QList<QPointF> Markers(QChart* chart, const QString& name)
    {
        for (QAbstractSeries* series : chart->series()) {
            if (auto* scatter = qobject_cast<QScatterSeries*>(series); scatter && scatter->name() == name)
                return Points(scatter);
        }
        return {};
    }

    static int LegendEntries(QChart* chart, const QString& name)
    {
        int entries = 0;
        for (QLegendMarker* marker : chart->legend()->markers()) {
            if (marker->isVisible() && marker->label() == name)
                ++entries;
        }
        return entries;
    }

    static QAccessibleInterface* FindAccessible(QAccessibleInterface* parent, const QString& name)
    {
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

    static QPointF At(std::int64_t milliseconds, qreal value) { return {static_cast<qreal>(milliseconds), value}; }

    std::unique_ptr<test::TemporaryDirectory> directory_;

    // moc reads the slots from this section, whatever the access before it.
private Q_SLOTS:  // NOLINT(readability-redundant-access-specifiers)
    void initTestCase()
    {
        // China's time, without daylight saving, whatever the machine's zone.
        qputenv("TZ", "CST-8");
        tzset();
    }

    void init() { directory_ = std::make_unique<test::TemporaryDirectory>(); }

    void cleanup() { directory_.reset(); }

    void readsInTheBackgroundAndIsNotModal()
    {
        RecordFourChecks();
        HistoryWindow window(Database(), Gbk("www.example.cn"));
        QCOMPARE(window.windowTitle(), QStringLiteral("历史记录 - www.example.cn"));
        QCOMPARE(window.windowModality(), Qt::NonModal);
        QVERIFY(window.isWindow());
        // Nothing is read on the GUI thread: the results come through the event loop.
        QCOMPARE(Message(&window), QStringLiteral("正在读取历史记录…"));
        QSignalSpy shown(&window, &HistoryWindow::HistoryShown);
        QVERIFY(shown.wait(10000));
        QCOMPARE(Message(&window), QString());
    }

    void tableListsTheSiteNewestFirstInLocalTime()
    {
        RecordFourChecks();
        auto window = OpenShown("www.example.cn");
        auto* table = window->findChild<QTableWidget*>(QStringLiteral("historyTable"));
        QVERIFY(table);
        QCOMPARE(table->columnCount(), 10);
        QCOMPARE(table->horizontalHeaderItem(0)->text(), QStringLiteral("时间"));
        QCOMPARE(table->horizontalHeaderItem(3)->text(), QStringLiteral("收录"));
        QCOMPARE(table->horizontalHeaderItem(9)->text(), QStringLiteral("关键字排名"));
        QCOMPARE(table->rowCount(), 4);
        QCOMPARE(table->item(0, 0)->text(), QStringLiteral("2023-11-18 06:13:20"));
        QCOMPARE(table->item(3, 0)->text(), QStringLiteral("2023-11-15 06:13:20"));
        const QStringList newest = {QStringLiteral("www.example.cn"),
                                    QStringLiteral("完成"),
                                    QStringLiteral("约1,600"),
                                    QStringLiteral("6,100"),
                                    QStringLiteral("2023-11-01"),
                                    QStringLiteral("3"),
                                    QStringLiteral("1,200"),
                                    QStringLiteral("203.0.113.27"),
                                    QStringLiteral("seo【1】页 优化【2】页 ")};
        for (int column = 0; column < newest.size(); ++column)
            QCOMPARE(table->item(0, 1 + column)->text(), newest[column]);
        QCOMPARE(table->item(2, 2)->text(), QStringLiteral("被拦截"));
        QCOMPARE(table->item(2, 3)->text(), QString());
    }

    void tooltipsSayEachCellsOutcome_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("tooltip");
        QTest::newRow("failed count") << 2 << 3 << QStringLiteral("失败：连接超时（用时 15000 毫秒）");
        QTest::newRow("blocked count") << 2 << 4 << QStringLiteral("被拦截：搜索引擎返回了安全验证页");
        QTest::newRow("blocked status") << 2 << 2 << QStringLiteral("被拦截：搜索引擎返回了安全验证页");
        QTest::newRow("answered count") << 0 << 3 << QStringLiteral("成功");
        QTest::newRow("ranking text first") << 1 << 9 << QStringLiteral("排名全部在10页以外\n\n无结果");
        QTest::newRow("failed ranking") << 2 << 9
                                        << QStringLiteral("seo【失败】 \n\n失败：无法解析主机名 www.baidu.com");
        QTest::newRow("domain has none") << 0 << 1 << QString();
    }

    void tooltipsSayEachCellsOutcome()
    {
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(QString, tooltip);
        RecordFourChecks();
        auto window = OpenShown("www.example.cn");
        auto* table = window->findChild<QTableWidget*>(QStringLiteral("historyTable"));
        QCOMPARE(table->item(row, column)->toolTip(), tooltip);
        QCOMPARE(table->item(row, column)->data(Qt::AccessibleDescriptionRole).toString(), tooltip);
    }

    void countLinesBreakAtEveryCheckWithoutANumber()
    {
        RecordFourChecks();
        auto window = OpenShown("www.example.cn");
        QChart* chart = Chart(window.get(), "countChart");
        const QList<QList<QPointF>> inclusion = {{At(kFirst, 1230)},
                                                 {At(kFirst + 2 * kDay, 1500), At(kFirst + 3 * kDay, 1600)}};
        QCOMPARE(Pieces(chart, QStringLiteral("收录")), inclusion);
        const QList<QList<QPointF>> backlinks = {{At(kFirst, 5670)},
                                                 {At(kFirst + 2 * kDay, 6000), At(kFirst + 3 * kDay, 6100)}};
        QCOMPARE(Pieces(chart, QStringLiteral("反链")), backlinks);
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
        const QList<QPointF> seoBeyond = {At(kFirst + 2 * kDay, HistoryWindow::kBeyondTenPagesValue)};
        QCOMPARE(Markers(chart, QStringLiteral("seo：10页以外")), seoBeyond);

        // 优化: left out of the first three results (read to page 10, not found), then page 2.
        const QList<QList<QPointF>> optimise = {{At(kFirst + 3 * kDay, 2)}};
        QCOMPARE(Pieces(chart, QStringLiteral("优化")), optimise);
        const QList<QPointF> optimiseBeyond = {At(kFirst, 11), At(kFirst + kDay, 11), At(kFirst + 2 * kDay, 11)};
        QCOMPARE(Markers(chart, QStringLiteral("优化：10页以外")), optimiseBeyond);

        QCOMPARE(LegendEntries(chart, QStringLiteral("seo")), 1);
        QCOMPARE(LegendEntries(chart, QStringLiteral("seo：10页以外")), 0);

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
        QCOMPARE(Markers(chart, QStringLiteral("seo：后退")), (QList<QPointF>{At(kFirst + 2 * kDay, 11)}));
        QCOMPARE(Markers(chart, QStringLiteral("seo：前进")), (QList<QPointF>{At(kFirst + 3 * kDay, 1)}));
        QCOMPARE(Markers(chart, QStringLiteral("优化：前进")), (QList<QPointF>{At(kFirst + 3 * kDay, 2)}));
        QCOMPARE(Markers(chart, QStringLiteral("优化：后退")), QList<QPointF>());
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
        const QString lastTime = QStringLiteral("2023-11-") + (lastFailed ? QStringLiteral("16") : QStringLiteral("18"))
                                 + QStringLiteral(" 06:13:20");
        const QString description = table->cellAt(0, 1)->text(QAccessible::Description);
        QVERIFY2(description.startsWith(lastTime), qPrintable(description));
        QCOMPARE(description.contains(QStringLiteral("没有得到排名")), lastFailed);
    }

    void anEmptyHistorySaysSo_data()
    {
        QTest::addColumn<bool>("fileExists");
        QTest::newRow("no file yet") << false;
        QTest::newRow("other sites only") << true;
    }

    void anEmptyHistorySaysSo()
    {
        QFETCH(bool, fileExists);
        if (fileExists)
            RecordFourChecks();
        auto window = OpenShown("new.example.cn");
        QVERIFY2(Message(window.get()).startsWith(QStringLiteral("没有历史记录")), qPrintable(Message(window.get())));
    }

    void aDamagedFileSaysWhy()
    {
        test::WriteBytes(Database(), "www.example.cn|seo\r\n");
        auto window = OpenShown("www.example.cn");
        QVERIFY2(Message(window.get()).contains(QStringLiteral("已损坏")), qPrintable(Message(window.get())));
    }

    void showsWhatIsCommittedWhileAWriterHoldsTheFile()
    {
        RecordFourChecks();
        SqliteDatabase writer;
        QCOMPARE(writer.Open(Database(), SQLITE_OPEN_READWRITE, 0), SQLITE_OK);
        QCOMPARE(writer.Execute("BEGIN EXCLUSIVE"), SQLITE_OK);
        QCOMPARE(writer.Execute("DELETE FROM site_result"), SQLITE_OK);
        auto window = OpenShown("www.example.cn");
        QCOMPARE(window->findChild<QTableWidget*>(QStringLiteral("historyTable"))->rowCount(), 4);
        QCOMPARE(writer.Execute("ROLLBACK"), SQLITE_OK);
    }

    // "清理旧记录…" asks for the days, then asks again before it drops anything; a
    // cancelled confirmation leaves the file alone, a given one drops the old passes
    // of every site and the window reads the history again.
    void pruningAsksFirstAndDropsOnlyOnceConfirmed_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("cancelled") << false;
        QTest::newRow("confirmed") << true;
    }

    void pruningAsksFirstAndDropsOnlyOnceConfirmed()
    {
        QFETCH(bool, confirm);
        RecordFourChecks();
        auto window = OpenShown("www.example.cn");
        QStringList seen;
        QTimer answer;
        answer.setInterval(20);
        connect(&answer, &QTimer::timeout, this, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* input = qobject_cast<QInputDialog*>(modal)) {
                seen.append(QStringLiteral("days"));
                input->setIntValue(30);
                input->accept();
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                seen.append(box->objectName());
                const bool confirmation = box->objectName() == QStringLiteral("pruneConfirmation");
                box->button(confirmation && !confirm ? QMessageBox::Cancel
                            : confirmation           ? QMessageBox::Yes
                                                     : QMessageBox::Ok)
                    ->click();
            }
        });
        answer.start();
        QSignalSpy shown(window.get(), &HistoryWindow::HistoryShown);
        window->findChild<QPushButton*>(QStringLiteral("pruneHistory"))->click();
        answer.stop();

        if (!confirm) {
            QCOMPARE(seen, (QStringList{QStringLiteral("days"), QStringLiteral("pruneConfirmation")}));
            QCOMPARE(window->findChild<QTableWidget*>(QStringLiteral("historyTable"))->rowCount(), 4);
            QCOMPARE(ReadSiteHistory(Database(), Gbk("other.example.cn")).results.size(), std::size_t{1});
            return;
        }
        QCOMPARE(seen, (QStringList{QStringLiteral("days"), QStringLiteral("pruneConfirmation"),
                                    QStringLiteral("pruneResult")}));
        QVERIFY(shown.wait(10000));
        QVERIFY2(Message(window.get()).startsWith(QStringLiteral("没有历史记录")), qPrintable(Message(window.get())));
        QVERIFY(ReadSiteHistory(Database(), Gbk("other.example.cn")).results.empty());
    }
};

}  // namespace tarvelo

TARVELO_WINDOW_TEST_MAIN(tarvelo::HistoryWindowTest)
#include "history_window_test.moc"
