#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <sqlite3.h>

#include <cstdint>
#include <memory>

#include "gui/history/history_window.h"
#include "gui/window_test_main.h"
#include "history/history_reader.h"
#include "history/history_store.h"
#include "history/history_test_support.h"
#include "history/history_window_fixture.h"
#include "history/sqlite_database.h"
#include "support/gbk.h"

namespace tarvelo {

using test::Gbk;

namespace {

// Returns the message label's text while the stacked widget shows that label. Once another page,
// such as the table, is current, it returns an empty string.
QString Message(HistoryWindow* window)
{
    auto* pages = window->findChild<QStackedWidget*>();
    auto* message = window->findChild<QLabel*>(QStringLiteral("historyMessage"));
    return pages->currentWidget() == message ? message->text() : QString();
}

}  // namespace

// The history window's table of a site's checks, what it says when it has none, and
// pruning.
class HistoryWindowTest : public QObject, private test::HistoryWindowFixture {
    Q_OBJECT

    // moc reads the slots from this section, whatever the access before it.
private Q_SLOTS:  // NOLINT(readability-redundant-access-specifiers)
    void initTestCase() { StartSuite(); }

    void init() { StartTest(); }

    void cleanup() { EndTest(); }

    void readsInTheBackgroundAndIsNotModal()
    {
        RecordFourChecks();
        // The window is built but not shown, so the first message check runs before any result
        // could come through the event loop.
        HistoryWindow window(Database(), Gbk("www.example.cn"));
        QCOMPARE(window.windowTitle(), QStringLiteral("历史记录 - www.example.cn"));
        QCOMPARE(window.windowModality(), Qt::NonModal);
        QVERIFY(window.isWindow());
        // Nothing is read on the GUI thread: the results come through the event loop.
        QCOMPARE(Message(&window), QStringLiteral("正在读取历史记录…"));
        QSignalSpy shown(&window, &HistoryWindow::HistoryShown);
        // An empty message now means the stack has moved off the message page.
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
        // Times show in StartSuite's CST-8 zone: kFirst + 3 days is 06:13:20 on 2023-11-18, and
        // the oldest, kFirst, falls on the 15th.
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
        // Cells show their text exactly as recorded, trailing space included.
        for (int column = 0; column < newest.size(); ++column)
            QCOMPARE(table->item(0, 1 + column)->text(), newest[column]);
        // Row 2 is the day-1 check. Its blocked status keeps its word, while the failed inclusion
        // cell was recorded with empty text and shows nothing.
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
        // A cell answered with no detail gets the word "成功" as its tooltip.
        QTest::newRow("answered count") << 0 << 3 << QStringLiteral("成功");
        // In the ranking column the tooltip is the cell text, a blank line, then the detail. When
        // the absent cell has no detail, the outcome word "无结果" takes the detail's place.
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
        // The accessible description repeats the tooltip, so a screen reader hears the same
        // outcome.
        QCOMPARE(table->item(row, column)->toolTip(), tooltip);
        QCOMPARE(table->item(row, column)->data(Qt::AccessibleDescriptionRole).toString(), tooltip);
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
        // The history file holds a line of plain text rather than a SQLite database, and the
        // message must name it damaged.
        test::WriteBytes(Database(), "www.example.cn|seo\r\n");
        auto window = OpenShown("www.example.cn");
        QVERIFY2(Message(window.get()).contains(QStringLiteral("已损坏")), qPrintable(Message(window.get())));
    }

    void showsWhatIsCommittedWhileAWriterHoldsTheFile()
    {
        RecordFourChecks();
        SqliteDatabase writer;
        QCOMPARE(writer.Open(Database(), SQLITE_OPEN_READWRITE, 0), SQLITE_OK);
        // The other connection takes an exclusive transaction and deletes every row without
        // committing. The window must still show the four committed checks.
        QCOMPARE(writer.Execute("BEGIN EXCLUSIVE"), SQLITE_OK);
        QCOMPARE(writer.Execute("DELETE FROM site_result"), SQLITE_OK);
        auto window = OpenShown("www.example.cn");
        QCOMPARE(window->findChild<QTableWidget*>(QStringLiteral("historyTable"))->rowCount(), 4);
        // Rolling back ends the writer's transaction, leaving the file as recorded.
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
        // click() runs each dialog modally in its own event loop, so this timer, firing every 20
        // ms, answers them. It looks at the active modal widget and records in seen what it found.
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
                // The confirmation box gets Cancel or Yes, as the case says; any other box, the
                // result report, is closed with Ok.
                box->button(confirmation && !confirm ? QMessageBox::Cancel
                            : confirmation           ? QMessageBox::Yes
                                                     : QMessageBox::Ok)
                    ->click();
            }
        });
        answer.start();
        // The spy exists before the click, so a reread that finishes while dialogs are still open
        // is caught.
        QSignalSpy shown(window.get(), &HistoryWindow::HistoryShown);
        window->findChild<QPushButton*>(QStringLiteral("pruneHistory"))->click();
        // By the time click() returns, every dialog has been answered.
        answer.stop();

        if (!confirm) {
            QCOMPARE(seen, (QStringList{QStringLiteral("days"), QStringLiteral("pruneConfirmation")}));
            QCOMPARE(window->findChild<QTableWidget*>(QStringLiteral("historyTable"))->rowCount(), 4);
            // Cancelling also leaves other.example.cn's single row in the file.
            QCOMPARE(ReadSiteHistory(Database(), Gbk("other.example.cn")).results.size(), std::size_t{1});
            return;
        }
        QCOMPARE(seen, (QStringList{QStringLiteral("days"), QStringLiteral("pruneConfirmation"),
                                    QStringLiteral("pruneResult")}));
        // Every recorded check is from November 2023, older than the 30 days given, so this site
        // is left with none and the reread shows the empty message. The other site's row is also
        // gone, because pruning covers every site.
        QVERIFY(shown.wait(10000));
        QVERIFY2(Message(window.get()).startsWith(QStringLiteral("没有历史记录")), qPrintable(Message(window.get())));
        QVERIFY(ReadSiteHistory(Database(), Gbk("other.example.cn")).results.empty());
    }
};

}  // namespace tarvelo

TARVELO_WINDOW_TEST_MAIN(tarvelo::HistoryWindowTest)
#include "history_window_test.moc"
