/*
 * Checks what a pass leaves in the main window, using the fixture's scratch site list and recorded
 * messages. It covers outcome explanations as tooltips and accessible descriptions, the title's
 * progress text, clipboard copies and CSV export. initTestCase() needs the scratch folder once,
 * init() clears the messages, and most tests build their window through OpenWithResults(), where
 * view row 0 is b.com and row 1 is a.com. Tests that run a real pass reroute the search, rank and
 * IP look-up hosts, either to a closed port so each look-up fails at once or to a local server
 * whose pages never come. Export must also refuse the program's own files, however they are
 * reached.
 */
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

#include "files/atomic_file.h"
#include "gui/app/main_window.h"
#include "gui/common/gbk_qstring.h"
#include "gui/common/thread_count_box.h"
#include "main_window_results_fixture.h"
#include "query/query_engine.h"
#include "sitelist/row_store.h"
#include "support/closed_port.h"
#include "support/fixture_server.h"
#include "support/gate.h"
#include "support/gbk.h"
#include "web/endpoints.h"
#include "web/host_routing.h"
#include "window_test_main.h"

namespace tarvelo {

using test::Gbk;

// What a pass leaves behind, and how it leaves the window: outcomes as tooltips, the
// title's progress, and results copied and exported.
class MainWindowResultsTest : public QObject, private test::MainWindowResultsFixture {
    Q_OBJECT

    // moc reads the slots from this section, whatever the access before it.
private Q_SLOTS:  // NOLINT(readability-redundant-access-specifiers)
    // The whole suite fails here at once when no scratch folder could be made.
    void initTestCase() { QVERIFY(StartSuite()); }

    // Only the messages are reset; the site list path stays, and Open() rewrites the file.
    void init() { StartTest(); }

    // Row 1's ranking joins its text and its outcome with a blank line. A cell with text but no
    // outcome is explained by its text alone, as row 0's 空 is. Cells never looked up and the
    // domain column explain nothing.
    void cellsExplainTheirOutcome_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("explanation");
        QTest::newRow("failed cell")
            << 0 << int(kColumnInclusion)
            << QStringLiteral("失败：无法连接到 www.baidu.com（用时 3 毫秒）\nhttp://www.baidu.com/s?wd=site:b.com");
        QTest::newRow("absent cell") << 0 << int(kColumnSnapshot) << QStringLiteral("无结果：结果页没有列出本站");
        QTest::newRow("status") << 0 << int(kColumnStatus)
                                << QStringLiteral("收录反链：失败：无法连接到 www.baidu.com（用时 3 毫秒）");
        QTest::newRow("ranking text and outcome")
            << 1 << int(kColumnKeywordRanking)
            << QStringLiteral("seo【1】页 优化【失败】 \n\n“优化”第 1 页 被拦截：搜索引擎返回了安全验证页");
        QTest::newRow("keywords not yet ranked") << 0 << int(kColumnKeywordRanking) << QStringLiteral("空");
        QTest::newRow("never looked up") << 1 << int(kColumnSiteIp) << QString();
        QTest::newRow("domain") << 0 << int(kColumnSite) << QString();
    }

    void cellsExplainTheirOutcome()
    {
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(QString, explanation);
        const auto window = OpenWithResults();
        QCOMPARE(Data(*window, row, column, Qt::ToolTipRole).toString(), explanation);
        // Assistive technology reads the same words.
        QCOMPARE(Data(*window, row, column, Qt::AccessibleDescriptionRole).toString(), explanation);
    }

    // The estimates fit the 50 rows to visit: 5 rows finished in 10 s is 2 s a row, and 45 rows
    // left take 90 s, shown as 1 分 30 秒. 4 rows in 3600 s is 900 s a row, and 46 rows left take
    // 41,400 s, shown as 11 小时 30 分. Failure and blocked counts appear only when one of them is
    // nonzero, and with two rows done there is no estimate.
    void titleShowsProgressWhileAPassRuns_data()
    {
        using namespace std::chrono_literals;
        QTest::addColumn<int>("finished");
        QTest::addColumn<int>("failed");
        QTest::addColumn<int>("blocked");
        QTest::addColumn<int>("secondsIn");
        QTest::addColumn<int>("pauseLeft");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("first rows, no estimate")
            << 2 << 0 << 0 << 4 << 0 << QStringLiteral(" - 查询中：已完成 2/10 行");
        QTest::newRow("with failures and estimate")
            << 5 << 1 << 2 << 10 << 0
            << QStringLiteral(" - 查询中：已完成 5/10 行，失败 1，被拦截 2，预计还需 1 分 30 秒");
        QTest::newRow("hours") << 4 << 0 << 0 << 3600 << 0
                               << QStringLiteral(" - 查询中：已完成 4/10 行，预计还需 11 小时 30 分");
        QTest::newRow("a paused host")
            << 1 << 0 << 1 << 5 << 25
            << QStringLiteral(
                   " - 查询中：已完成 1/10 行，失败 0，被拦截 1，www.baidu.com 被拦截后暂停中（还有 25 秒）");
    }

    void titleShowsProgressWhileAPassRuns()
    {
        QFETCH(int, finished);
        QFETCH(int, failed);
        QFETCH(int, blocked);
        QFETCH(int, secondsIn);
        QFETCH(int, pauseLeft);
        QFETCH(QString, suffix);
        // rowsToVisit is 50, while visited and handed-out are both 10; the count after the slash
        // reads 10.
        PassProgress progress;
        progress.running = true;
        progress.rowsToVisit = 50;
        progress.visited = 10;
        progress.handedOut = 10;
        progress.finished = finished;
        progress.failed = failed;
        progress.blocked = blocked;
        // Times are built from a zero time point and passed in as `now`, so the text never depends
        // on the real clock.
        progress.started = std::chrono::steady_clock::time_point{};
        const auto now = progress.started + std::chrono::seconds(secondsIn);
        std::vector<HostPause> pauses;
        // The pause ends `pauseLeft` seconds after `now`, and the title shows it as the seconds
        // still left.
        if (pauseLeft > 0)
            pauses.push_back({"www.baidu.com", now + std::chrono::seconds(pauseLeft)});
        QCOMPARE(MainWindow::ProgressTitle(progress, pauses, now), MainWindow::PlainTitle() + suffix);
        // A pass that is not running gives the plain title, whatever its counts and pauses.
        progress.running = false;
        QCOMPARE(MainWindow::ProgressTitle(progress, pauses, now), MainWindow::PlainTitle());
    }

    void titleCountsAPassAndComesBackPlain()
    {
        // No service answers: both rows fail at once, one request per look-up.
        for (std::string_view host : {kSearchHost, kRankHost, kIpLookupHost})
            RouteHostForTesting(std::string(host), test::ClosedLocalPort());
        const auto window = Open("a.com|seo\r\nb.com|seo\r\n");
        QStringList titles;
        // Every title the pass shows is kept, because the final title alone would be plain again.
        connect(window.get(), &QWidget::windowTitleChanged, this, [&](const QString& title) { titles << title; });
        window->findChild<QWidget*>(QStringLiteral("按钮1"))->setFocus();
        QTest::mouseClick(window->Controls().query, Qt::LeftButton);
        // The pass is over once the title is plain again and the engine is idle.
        QTRY_COMPARE_WITH_TIMEOUT(window->windowTitle(), MainWindow::PlainTitle(), 20000);
        QVERIFY(window->Engine().WaitUntilIdle(std::chrono::seconds(20)));
        // Routes are cleared before the checks below, because those checks return early when they
        // fail.
        ClearHostRoutesForTesting();
        QVERIFY2(!titles.isEmpty(), "the title never showed the pass");
        QVERIFY2(titles.first().startsWith(MainWindow::PlainTitle() + QStringLiteral(" - 查询中：")),
                 qPrintable(titles.first()));
        // With every look-up failed, the first store row's status reads 部分失败.
        QCOMPARE(FromGbk(window->Store().ReadCell(0, kColumnStatus)), QStringLiteral("部分失败"));
    }

    void ctrlCCopiesTheSelectedRowsAsTabSeparatedText()
    {
        const auto window = OpenWithResults();
        QTreeView* list = window->Controls().siteList;
        list->setFocus();
        list->selectionModel()->select(list->model()->index(0, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        list->selectionModel()->select(list->model()->index(1, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // Clearing first makes sure the text read back comes from this copy.
        QApplication::clipboard()->clear();
        QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
        // A header row comes first, then rows in view order, b.com before a.com; fields are
        // tab-separated, lines end in CRLF, and cells with no text stay as empty fields.
        QCOMPARE(QApplication::clipboard()->text(),
                 QStringLiteral("网址\t查询状态\t收录\t反链\t快照\t权重\t流量\t网站ip\t关键字排名\r\n"
                                "b.com\t部分失败\t\t\t无\t\t\t\t空\r\n"
                                "a.com\t\t\t\t\t\t\t\tseo【1】页 优化【失败】 \r\n"));

        // The menu item copies the same way, here the current row alone.
        list->selectionModel()->select(list->model()->index(1, 0),
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // ClearAndSelect left only view row 1, a.com, selected, so the copy holds the header and
        // that one row.
        window->Controls().copyRows->trigger();
        QCOMPARE(QApplication::clipboard()->text(),
                 QStringLiteral("网址\t查询状态\t收录\t反链\t快照\t权重\t流量\t网站ip\t关键字排名\r\n"
                                "a.com\t\t\t\t\t\t\t\tseo【1】页 优化【失败】 \r\n"));
    }

    void exportWritesEveryRowAsCsv()
    {
        const auto window = OpenWithResults();
        const std::filesystem::path target = std::filesystem::path(dir_.path().toStdString()) / "out.csv";
        QString suggested;
        // The chooser stands in for the save dialog: it keeps the name it was offered and answers
        // with `target`.
        window->SetSavePathChooser([&](const QString& offered) {
            suggested = offered;
            return QString::fromStdString(target.string());
        });
        window->Controls().exportResults->trigger();
        QVERIFY(suggested.endsWith(QStringLiteral(".csv")));
        // The file starts with the UTF-8 byte order mark EF BB BF, repeats the view's columns and
        // adds five result columns. In them, b.com's inclusion failure keeps only the first line
        // of its explanation, its snapshot reads 无结果, and groups never run read 未查询.
        QCOMPARE(QByteArray::fromStdString(ReadWholeFile(target)),
                 QByteArray("\xEF\xBB\xBF"
                            "网址,查询状态,收录,反链,快照,权重,流量,网站ip,关键字排名,"
                            "收录反链结果,快照结果,权重流量结果,网站ip结果,关键字排名结果\r\n"
                            "b.com,部分失败,,,无,,,,空,失败：无法连接到 www.baidu.com（用时 3 "
                            "毫秒）,无结果,未查询,未查询,未查询\r\n"
                            "a.com,,,,,,,,seo【1】页 优化【失败】 ,未查询,未查询,未查询,未查询,"
                            "“优化”第 1 页 被拦截：搜索引擎返回了安全验证页\r\n"));
        // A successful export says nothing.
        QCOMPARE(messages_, QStringList{});
    }

    void exportThatCannotBeWrittenSaysWhyAndKeepsTheOldFile()
    {
        const auto window = OpenWithResults();
        const std::filesystem::path target = std::filesystem::path(dir_.path().toStdString()) / "kept.csv";
        // The old file holds "old" and only its owner may read it.
        std::ofstream(target, std::ios::binary | std::ios::trunc) << "old";
        std::filesystem::permissions(target, std::filesystem::perms::owner_read);
        window->SetSavePathChooser([&](const QString&) { return QString::fromStdString(target.string()); });
        window->Controls().exportResults->trigger();
        // Exactly one message, giving the read-only reason, and the old bytes are left unchanged.
        QCOMPARE(messages_.size(), 1);
        QVERIFY2(messages_.first().contains(QStringLiteral("文件是只读的。")), qPrintable(messages_.first()));
        QCOMPARE(ReadWholeFile(target), std::string("old"));

        // A cancelled dialog writes nothing and says nothing.
        window->SetSavePathChooser([](const QString&) { return QString(); });
        // An empty path from the chooser means the dialog was cancelled, so the message count
        // stays at one.
        window->Controls().exportResults->trigger();
        QCOMPARE(messages_.size(), 1);
    }

    void exportNeverReplacesTheProgramsOwnFiles()
    {
        namespace fs = std::filesystem;
        // A folder of its own: the history here is not a database, which the suite's
        // other windows must never open.
        const fs::path folder = fs::path(dir_.path().toStdString()) / "own";
        fs::create_directories(folder);
        const fs::path list = folder / "site-list.txt";
        std::ofstream(list, std::ios::binary) << Gbk("a.com|空\r\n");
        // `before` maps each of the program's files to its bytes, and every export attempt is
        // checked against it.
        std::map<fs::path, std::string> before = {{list, Gbk("a.com|空\r\n")}};
        for (const char* name :
             {"tarvelo.db", "tarvelo.db-wal", "tarvelo.db-shm", "tarvelo.db-journal", "tarvelo.toml"}) {
            std::ofstream(folder / name, std::ios::binary) << "kept " << name;
            before[folder / name] = std::string("kept ") + name;
        }
        // This window is never shown; its export action runs all the same.
        MainWindow window(list);
        window.SetMessageHandler([this](const QString& message) { messages_ << message; });

        // `own` is the protected file, and `says` is the words the refusal must use for it.
        struct Case {
            std::string name;
            fs::path own;
            const char* says;
        };
        const std::vector<Case> cases = {
            {"List", list, "网址列表"},
            {"History", folder / "tarvelo.db", "历史数据库"},
            {"HistoryWal", folder / "tarvelo.db-wal", "历史数据库的附属文件"},
            {"HistoryShm", folder / "tarvelo.db-shm", "历史数据库的附属文件"},
            {"HistoryJournal", folder / "tarvelo.db-journal", "历史数据库的附属文件"},
            {"Settings", folder / "tarvelo.toml", "设置文件"},
            // The running test itself: only ever through a link, whose replacement would
            // leave the program alone.
            {"Executable", fs::read_symlink("/proc/self/exe"), "程序本身"},
        };
        // Numbers the link names so each link attempt gets a fresh file.
        int alias = 0;
        for (const Case& testCase : cases) {
            for (const std::string how : {"name", "symlink", "hard link"}) {
                const QString label = QString::fromStdString(testCase.name + (" by " + how));
                fs::path target = testCase.own;
                // The executable is reached only through links and never by its own path;
                // cases.back() is that case.
                if (how == "name" && testCase.own == cases.back().own)
                    continue;
                if (how != "name") {
                    // The link has a .csv name of its own, so only its target makes it one of the
                    // program's files.
                    target = folder / ("alias-" + std::to_string(++alias) + ".csv");
                    // Link errors land in `error` instead of being thrown, so a link that cannot
                    // be made skips only that attempt.
                    std::error_code error;
                    if (how == "symlink")
                        fs::create_symlink(testCase.own, target, error);
                    else
                        fs::create_hard_link(testCase.own, target, error);
                    if (error)  // a hard link across file systems
                        continue;
                }
                // Cleared before each attempt, so each attempt must give exactly one message.
                messages_.clear();
                window.SetSavePathChooser([&](const QString&) { return QString::fromStdString(target.string()); });
                window.Controls().exportResults->trigger();
                QVERIFY2(messages_.size() == 1, qPrintable(label));
                QVERIFY2(messages_.first().contains(QString::fromUtf8(testCase.says)), qPrintable(messages_.first()));
                // The refusal names which file it was and says the file was not written.
                QVERIFY2(messages_.first().contains(QStringLiteral("文件没有写入")), qPrintable(messages_.first()));
                // Every protected file keeps its bytes, not only the one the target leads to.
                for (const auto& [path, bytes] : before)
                    QVERIFY2(ReadWholeFile(path) == bytes,
                             qPrintable(label + QStringLiteral(": ") + QString::fromStdString(path.string())));
                // The alias must still be the link it was: a symlink stays a symlink and a hard
                // link still shares the file. A new file renamed over it would fail this.
                QVERIFY2(fs::is_symlink(fs::symlink_status(target)) || fs::equivalent(target, testCase.own),
                         qPrintable(label));
            }
        }
    }

    void stopEndsThePassAndTheTitleSaysSo()
    {
        // Pages that never come: only the stop can end the pass.
        test::FixtureServer server;
        // The gate holds every request handler until it is opened.
        test::Gate gate;
        server.Http().Get(".*", [&](const httplib::Request&, httplib::Response& response) {
            gate.Wait();
            response.set_content("late", "text/html");
        });
        server.Start();
        for (std::string_view host : {kSearchHost, kRankHost, kIpLookupHost})
            server.Route(std::string(host));
        // Declared after the server and the gate, so it runs before either is destroyed; opening
        // the gate lets the waiting handlers return.
        const auto release = qScopeGuard([&] { gate.Open(); });
        const auto window = Open("a.com|seo\r\nb.com|seo\r\nc.com|seo\r\n");
        // With two threads, only two of the three rows may run at once.
        window->Controls().threadCount->setText(QStringLiteral("2"));
        QAction* stop = window->Controls().stopQuery;
        // Stop stays disabled until a pass runs.
        QVERIFY(!stop->isEnabled());

        QTest::mouseClick(window->Controls().query, Qt::LeftButton);
        // Both rows the limit lets run are waiting for their first page.
        QTRY_COMPARE_WITH_TIMEOUT(server.Requests().size(), std::size_t(2), 10000);
        QVERIFY(stop->isEnabled());
        QTreeView* list = window->Controls().siteList;
        list->setFocus();
        // Escape on the list stops the pass.
        QTest::keyClick(list, Qt::Key_Escape);

        QVERIFY(window->Engine().WaitUntilIdle(std::chrono::seconds(10)));
        // Once the engine is idle, the title reads the stopped suffix and stop is disabled again.
        QTRY_COMPARE(window->windowTitle(), MainWindow::PlainTitle() + QStringLiteral(" - 查询已停止"));
        QVERIFY(!stop->isEnabled());
        QCOMPARE(window->Engine().RunningWorkers(), 0);
        // No status is left at 正在查找 once the pass has stopped.
        for (int row = 0; row < 3; ++row)
            QVERIFY(FromGbk(window->Store().ReadCell(row, kColumnStatus)) != QStringLiteral("正在查找"));
        // No row was handed out after the stop.
        QCOMPARE(server.Requests().size(), std::size_t(2));
    }

    void badSettingsFileStopsThePassBeforeItStarts()
    {
        const auto window = Open("a.com|seo\r\n");
        // tries is given as a string; it is the file's third line, after [backoff] and enabled,
        // which the message must name as 第 3 行.
        std::ofstream(window->SettingsFile(), std::ios::binary | std::ios::trunc)
            << "[backoff]\nenabled = true\ntries = \"three\"\n";
        // Removed at exit, so later windows in this suite never read the bad file.
        const auto removeFile = qScopeGuard([&] { std::filesystem::remove(window->SettingsFile()); });
        QTest::mouseClick(window->Controls().query, Qt::LeftButton);
        // The click reports the error at once, naming the line and the key.
        QCOMPARE(messages_.size(), 1);
        QVERIFY2(messages_.first().contains(QStringLiteral("第 3 行")), qPrintable(messages_.first()));
        QVERIFY2(messages_.first().contains(QStringLiteral("tries")), qPrintable(messages_.first()));
        // The pass never started: no status was written and the title stays plain.
        QVERIFY(!window->Engine().Progress().running);
        QCOMPARE(window->Store().ReadCell(0, kColumnStatus), std::string());
        QCOMPARE(window->windowTitle(), MainWindow::PlainTitle());
    }
};

}  // namespace tarvelo

// Supplies main() for this suite; the moc include is needed for the Q_OBJECT class declared in
// this .cpp.
TARVELO_WINDOW_TEST_MAIN(tarvelo::MainWindowResultsTest)
#include "main_window_results_test.moc"
