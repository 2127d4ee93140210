#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "files/atomic_file.h"
#include "gui/app/main_window.h"
#include "gui/common/gbk_qstring.h"
#include "gui/common/thread_count_box.h"
#include "history/history_reader.h"
#include "history/history_store.h"
#include "history/last_pass.h"
#include "history/pass_continuation.h"
#include "history/sqlite_database.h"
#include "query/query_engine.h"
#include "sitelist/row_store.h"
#include "sitelist/site_list_file.h"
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
class MainWindowResultsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<MainWindow> Open(const std::string& utf8Lines)
    {
        std::ofstream(siteList_, std::ios::binary | std::ios::trunc) << Gbk(utf8Lines);
        auto window = std::make_unique<MainWindow>(siteList_);
        window->SetMessageHandler([this](const QString& message) { messages_ << message; });
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            qWarning("main window not exposed");
        return window;
    }

    static QVariant Data(MainWindow& window, int row, int column, int role)
    {
        QAbstractItemModel* model = window.Controls().siteList->model();
        return model->index(row, column).data(role);
    }

    // Rows a.com (bottom) and b.com (top), with outcomes written as a pass would.
    std::unique_ptr<MainWindow> OpenWithResults()
    {
        auto window = Open("a.com|seo,优化\r\nb.com|空\r\n");
        RowStore& store = window->Store();
        const RowStore::Generation generation = store.CurrentGeneration();
        store.WriteCell(generation, 0, kColumnStatus, Gbk("部分失败"),
                        {Outcome::kFailed, "收录反链：失败：无法连接到 www.baidu.com（用时 3 毫秒）"});
        store.WriteCell(
            generation, 0, kColumnInclusion, "",
            {Outcome::kFailed, "失败：无法连接到 www.baidu.com（用时 3 毫秒）\nhttp://www.baidu.com/s?wd=site:b.com"});
        store.WriteCell(generation, 0, kColumnSnapshot, Gbk("无"), {Outcome::kAbsent, "无结果：结果页没有列出本站"});
        store.WriteCell(generation, 1, kColumnKeywordRanking, Gbk("seo【1】页 优化【失败】 "),
                        {Outcome::kBlocked, "“优化”第 1 页 被拦截：搜索引擎返回了安全验证页"});
        return window;
    }

private Q_SLOTS:  // NOLINT(readability-redundant-access-specifiers)
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        siteList_ = std::filesystem::path(dir_.path().toStdString()) / "site-list.txt";
    }

    void init() { messages_.clear(); }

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
        PassProgress progress;
        progress.running = true;
        progress.rowsToVisit = 50;
        progress.visited = 10;
        progress.handedOut = 10;
        progress.finished = finished;
        progress.failed = failed;
        progress.blocked = blocked;
        progress.started = std::chrono::steady_clock::time_point{};
        const auto now = progress.started + std::chrono::seconds(secondsIn);
        std::vector<HostPause> pauses;
        if (pauseLeft > 0)
            pauses.push_back({"www.baidu.com", now + std::chrono::seconds(pauseLeft)});
        QCOMPARE(MainWindow::ProgressTitle(progress, pauses, now), MainWindow::PlainTitle() + suffix);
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
        connect(window.get(), &QWidget::windowTitleChanged, this, [&](const QString& title) { titles << title; });
        window->findChild<QWidget*>(QStringLiteral("按钮1"))->setFocus();
        QTest::mouseClick(window->Controls().query, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(window->windowTitle(), MainWindow::PlainTitle(), 20000);
        QVERIFY(window->Engine().WaitUntilIdle(std::chrono::seconds(20)));
        ClearHostRoutesForTesting();
        QVERIFY2(!titles.isEmpty(), "the title never showed the pass");
        QVERIFY2(titles.first().startsWith(MainWindow::PlainTitle() + QStringLiteral(" - 查询中：")),
                 qPrintable(titles.first()));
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
        QApplication::clipboard()->clear();
        QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(),
                 QStringLiteral("网址\t查询状态\t收录\t反链\t快照\t权重\t流量\t网站ip\t关键字排名\r\n"
                                "b.com\t部分失败\t\t\t无\t\t\t\t空\r\n"
                                "a.com\t\t\t\t\t\t\t\tseo【1】页 优化【失败】 \r\n"));

        // The menu item copies the same way, here the current row alone.
        list->selectionModel()->select(list->model()->index(1, 0),
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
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
        window->SetSavePathChooser([&](const QString& offered) {
            suggested = offered;
            return QString::fromStdString(target.string());
        });
        window->Controls().exportResults->trigger();
        QVERIFY(suggested.endsWith(QStringLiteral(".csv")));
        QCOMPARE(QByteArray::fromStdString(ReadWholeFile(target)),
                 QByteArray("\xEF\xBB\xBF"
                            "网址,查询状态,收录,反链,快照,权重,流量,网站ip,关键字排名,"
                            "收录反链结果,快照结果,权重流量结果,网站ip结果,关键字排名结果\r\n"
                            "b.com,部分失败,,,无,,,,空,失败：无法连接到 www.baidu.com（用时 3 "
                            "毫秒）,无结果,未查询,未查询,未查询\r\n"
                            "a.com,,,,,,,,seo【1】页 优化【失败】 ,未查询,未查询,未查询,未查询,"
                            "“优化”第 1 页 被拦截：搜索引擎返回了安全验证页\r\n"));
        QCOMPARE(messages_, QStringList{});
    }

    void exportThatCannotBeWrittenSaysWhyAndKeepsTheOldFile()
    {
        const auto window = OpenWithResults();
        const std::filesystem::path target = std::filesystem::path(dir_.path().toStdString()) / "kept.csv";
        std::ofstream(target, std::ios::binary | std::ios::trunc) << "old";
        std::filesystem::permissions(target, std::filesystem::perms::owner_read);
        window->SetSavePathChooser([&](const QString&) { return QString::fromStdString(target.string()); });
        window->Controls().exportResults->trigger();
        QCOMPARE(messages_.size(), 1);
        QVERIFY2(messages_.first().contains(QStringLiteral("文件是只读的。")), qPrintable(messages_.first()));
        QCOMPARE(ReadWholeFile(target), std::string("old"));

        // A cancelled dialog writes nothing and says nothing.
        window->SetSavePathChooser([](const QString&) { return QString(); });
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
        std::map<fs::path, std::string> before = {{list, Gbk("a.com|空\r\n")}};
        for (const char* name :
             {"tarvelo.db", "tarvelo.db-wal", "tarvelo.db-shm", "tarvelo.db-journal", "tarvelo.toml"}) {
            std::ofstream(folder / name, std::ios::binary) << "kept " << name;
            before[folder / name] = std::string("kept ") + name;
        }
        MainWindow window(list);
        window.SetMessageHandler([this](const QString& message) { messages_ << message; });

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
        int alias = 0;
        for (const Case& testCase : cases) {
            for (const std::string how : {"name", "symlink", "hard link"}) {
                const QString label = QString::fromStdString(testCase.name + (" by " + how));
                fs::path target = testCase.own;
                if (how == "name" && testCase.own == cases.back().own)
                    continue;
                if (how != "name") {
                    target = folder / ("alias-" + std::to_string(++alias) + ".csv");
                    std::error_code error;
                    if (how == "symlink")
                        fs::create_symlink(testCase.own, target, error);
                    else
                        fs::create_hard_link(testCase.own, target, error);
                    if (error)  // a hard link across file systems
                        continue;
                }
                messages_.clear();
                window.SetSavePathChooser([&](const QString&) { return QString::fromStdString(target.string()); });
                window.Controls().exportResults->trigger();
                QVERIFY2(messages_.size() == 1, qPrintable(label));
                QVERIFY2(messages_.first().contains(QString::fromUtf8(testCase.says)), qPrintable(messages_.first()));
                QVERIFY2(messages_.first().contains(QStringLiteral("文件没有写入")), qPrintable(messages_.first()));
                for (const auto& [path, bytes] : before)
                    QVERIFY2(ReadWholeFile(path) == bytes,
                             qPrintable(label + QStringLiteral(": ") + QString::fromStdString(path.string())));
                QVERIFY2(fs::is_symlink(fs::symlink_status(target)) || fs::equivalent(target, testCase.own),
                         qPrintable(label));
            }
        }
    }

    void stopEndsThePassAndTheTitleSaysSo()
    {
        // Pages that never come: only the stop can end the pass.
        test::FixtureServer server;
        test::Gate gate;
        server.Http().Get(".*", [&](const httplib::Request&, httplib::Response& response) {
            gate.Wait();
            response.set_content("late", "text/html");
        });
        server.Start();
        for (std::string_view host : {kSearchHost, kRankHost, kIpLookupHost})
            server.Route(std::string(host));
        const auto release = qScopeGuard([&] { gate.Open(); });
        const auto window = Open("a.com|seo\r\nb.com|seo\r\nc.com|seo\r\n");
        window->Controls().threadCount->setText(QStringLiteral("2"));
        QAction* stop = window->Controls().stopQuery;
        QVERIFY(!stop->isEnabled());

        QTest::mouseClick(window->Controls().query, Qt::LeftButton);
        // Both rows the limit lets run are waiting for their first page.
        QTRY_COMPARE_WITH_TIMEOUT(server.Requests().size(), std::size_t(2), 10000);
        QVERIFY(stop->isEnabled());
        QTreeView* list = window->Controls().siteList;
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Escape);

        QVERIFY(window->Engine().WaitUntilIdle(std::chrono::seconds(10)));
        QTRY_COMPARE(window->windowTitle(), MainWindow::PlainTitle() + QStringLiteral(" - 查询已停止"));
        QVERIFY(!stop->isEnabled());
        QCOMPARE(window->Engine().RunningWorkers(), 0);
        for (int row = 0; row < 3; ++row)
            QVERIFY(FromGbk(window->Store().ReadCell(row, kColumnStatus)) != QStringLiteral("正在查找"));
        // No row was handed out after the stop.
        QCOMPARE(server.Requests().size(), std::size_t(2));
    }

    void badSettingsFileStopsThePassBeforeItStarts()
    {
        const auto window = Open("a.com|seo\r\n");
        std::ofstream(window->SettingsFile(), std::ios::binary | std::ios::trunc)
            << "[backoff]\nenabled = true\ntries = \"three\"\n";
        const auto removeFile = qScopeGuard([&] { std::filesystem::remove(window->SettingsFile()); });
        QTest::mouseClick(window->Controls().query, Qt::LeftButton);
        QCOMPARE(messages_.size(), 1);
        QVERIFY2(messages_.first().contains(QStringLiteral("第 3 行")), qPrintable(messages_.first()));
        QVERIFY2(messages_.first().contains(QStringLiteral("tries")), qPrintable(messages_.first()));
        QVERIFY(!window->Engine().Progress().running);
        QCOMPARE(window->Store().ReadCell(0, kColumnStatus), std::string());
        QCOMPARE(window->windowTitle(), MainWindow::PlainTitle());
    }

    void historyOpensForTheCurrentRowWithoutBlockingTheList()
    {
        const auto window = OpenWithResults();
        QTreeView* list = window->Controls().siteList;
        list->setCurrentIndex(list->model()->index(1, 0));
        window->Controls().history->trigger();
        QWidget* shown = nullptr;
        for (QWidget* child : window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (child->isWindow() && child->windowTitle().startsWith(QStringLiteral("历史记录")))
                shown = child;
        }
        QVERIFY(shown);
        QCOMPARE(shown->windowTitle(), QStringLiteral("历史记录 - a.com"));
        QVERIFY(!shown->isModal());
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        shown->close();
    }

    // A "查询" cut short when the window closed is offered on the next start; yes puts
    // back what it finished and asks only the rest, as the same pass.
    void closingWaitsForTheHistoryAndTellsWhatItMisses_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("lock let go during the wait") << false;
        QTest::newRow("wait cancelled") << true;
    }

    // Another program holds the history while a pass ends and the window is closed: the
    // window waits in a dialog, and every row of the pass is then in the file or in the
    // count it tells, never neither.
    void closingWaitsForTheHistoryAndTellsWhatItMisses()
    {
        QFETCH(bool, cancel);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::filesystem::path folder(dir.path().toStdString());
        std::ofstream(folder / "site-list.txt", std::ios::binary) << "b.example|\r\na.example|\r\n";
        const std::filesystem::path database = folder / "tarvelo.db";
        HistoryStore::Open(database)->Flush();
        SqliteDatabase other;
        QCOMPARE(other.Open(database, SQLITE_OPEN_READWRITE, 0), SQLITE_OK);
        QCOMPARE(other.Execute("BEGIN EXCLUSIVE"), SQLITE_OK);
        bool locked = true;
        const auto unlock = qScopeGuard([&] {
            if (locked)
                other.Execute("COMMIT");
        });

        test::FixtureServer server;
        server.Http().Get(".*", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("<html><body>no answer here</body></html>", "text/html");
        });
        server.Start();
        server.Route(std::string(kIpLookupHost));
        const auto cleanUp = qScopeGuard([] { ClearHostRoutesForTesting(); });

        MainWindow window(folder / "site-list.txt");
        window.SetMessageHandler([this](const QString& message) { messages_ << message; });
        window.show();
        for (QCheckBox* lookup : window.Controls().lookups)
            lookup->setChecked(lookup == window.Controls().lookups[3]);  // 网站ip only
        QTest::mouseClick(window.Controls().query, Qt::LeftButton);
        QVERIFY(window.Engine().WaitUntilIdle(std::chrono::seconds(30)));
        QTRY_VERIFY_WITH_TIMEOUT(!window.Engine().Progress().running, 10000);
        messages_.clear();

        // Acts on the dialog once it shows: lets the lock go, or gives up waiting.
        bool dialogShown = false;
        QTimer watch;
        watch.setInterval(20);
        connect(&watch, &QTimer::timeout, this, [&] {
            auto* dialog = window.findChild<QProgressDialog*>();
            if (dialog == nullptr || !dialog->isVisible())
                return;
            watch.stop();
            dialogShown = true;
            QVERIFY(dialog->labelText().contains(QStringLiteral("行结果写入历史记录")));
            if (cancel) {
                auto* button = dialog->findChild<QPushButton*>();
                QVERIFY(button != nullptr);
                QCOMPARE(button->text(), QStringLiteral("不再等待"));
                button->click();
            } else {
                QCOMPARE(other.Execute("COMMIT"), SQLITE_OK);
                locked = false;
            }
        });
        watch.start();
        window.close();
        watch.stop();
        QVERIFY(dialogShown);
        if (locked) {
            QCOMPARE(other.Execute("COMMIT"), SQLITE_OK);
            locked = false;
        }

        SqliteDatabase reader;
        QCOMPARE(reader.Open(database, SQLITE_OPEN_READONLY, 1000), SQLITE_OK);
        std::int64_t written = -1;
        QCOMPARE(reader.QueryInt64("SELECT count(*) FROM site_result", written), SQLITE_OK);
        if (cancel) {
            QCOMPARE(messages_.size(), 1);
            QVERIFY2(messages_.first().startsWith(QStringLiteral("有 %1 行结果没能写入历史记录").arg(2 - written)),
                     qPrintable(messages_.first()));
            QVERIFY2(!messages_.first().contains(QStringLiteral("重试")), qPrintable(messages_.first()));
            QCOMPARE(written, std::int64_t(0));
        } else {
            QCOMPARE(messages_, QStringList{});
            QCOMPARE(written, std::int64_t(2));
        }
    }

    void cutShortPassIsOfferedOnTheNextStart_data()
    {
        QTest::addColumn<bool>("answer");
        QTest::newRow("yes") << true;
        QTest::newRow("no") << false;
    }

    void cutShortPassIsOfferedOnTheNextStart()
    {
        QFETCH(bool, answer);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::filesystem::path list = std::filesystem::path(dir.path().toStdString()) / "site-list.txt";
        // The last line loads as row 0 and is handed out first.
        std::ofstream(list, std::ios::binary) << "c.example|\r\nb.example|\r\na.example|\r\n";

        // IP pages only; b.example's waits until the test lets it go.
        test::FixtureServer server;
        test::Gate gate;
        std::mutex mutex;
        std::vector<std::string> asked;
        server.Http().Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
            const std::string domain = request.get_param_value("ip");
            {
                std::lock_guard lock(mutex);
                asked.push_back(domain);
            }
            if (domain == "b.example")
                gate.Wait();
            response.set_content("<html><body>no answer here</body></html>", "text/html");
        });
        server.Start();
        server.Route(std::string(kIpLookupHost));
        const auto cleanUp = qScopeGuard([&] {
            gate.Open();
            ClearHostRoutesForTesting();
        });
        const auto askedSoFar = [&] {
            std::lock_guard lock(mutex);
            return asked;
        };

        RowSnapshot finished;
        QString finishedTip;
        {
            MainWindow first(list);
            first.SetMessageHandler([this](const QString& message) { messages_ << message; });
            first.Controls().threadCount->setText(QStringLiteral("1"));
            for (QCheckBox* box : first.Controls().lookups)
                box->setChecked(box == first.Controls().lookups[static_cast<std::size_t>(Lookup::kSiteIp)]);
            QTest::mouseClick(first.Controls().query, Qt::LeftButton);
            QTRY_COMPARE_WITH_TIMEOUT(askedSoFar().size(), std::size_t(2), 10000);
            QCOMPARE(askedSoFar().back(), std::string("b.example"));
            finished = first.Store().Snapshot(0);
            finishedTip = Data(first, 0, kColumnSiteIp, Qt::ToolTipRole).toString();
            QVERIFY(!finished.cells[kColumnStatus].empty());
            // Closing now cuts the pass short.
        }
        gate.Open();

        const std::int64_t cutPass =
            ReadLastPass(std::filesystem::path(dir.path().toStdString()) / "tarvelo.db", PassListFile(list))
                .pass.value_or(RecordedPass{})
                .id;
        QVERIFY(cutPass != 0);
        auto second = std::make_unique<MainWindow>(list);
        QStringList questions;
        second->SetMessageHandler([this](const QString& message) { messages_ << message; });
        second->SetQuestionHandler([&](const QString& question) {
            questions << question;
            return answer;
        });
        second->Controls().threadCount->setText(QStringLiteral("1"));
        second->OfferToContinueCutShortPass();
        QCOMPARE(questions.size(), 1);
        QVERIFY2(questions[0].contains(QStringLiteral("1 个网址已查完，还有 2 个没查")), qPrintable(questions[0]));
        QVERIFY(second->Engine().WaitUntilIdle(std::chrono::seconds(20)));
        QCOMPARE(messages_, QStringList());

        if (!answer) {
            // Nothing asked, nothing put back, the boxes as they were.
            QCOMPARE(askedSoFar().size(), std::size_t(2));
            for (int row = 0; row < 3; ++row)
                QCOMPARE(second->Store().ReadCell(row, kColumnStatus), std::string());
            for (QCheckBox* box : second->Controls().lookups)
                QVERIFY(box->isChecked());
            return;
        }
        // Only the rest was asked, with the look-up the pass had ticked.
        QCOMPARE(askedSoFar(), (std::vector<std::string>{"a.example", "b.example", "b.example", "c.example"}));
        for (std::size_t box = 0; box < second->Controls().lookups.size(); ++box)
            QCOMPARE(second->Controls().lookups[box]->isChecked(), box == static_cast<std::size_t>(Lookup::kSiteIp));
        const RowSnapshot restored = second->Store().Snapshot(0);
        QVERIFY(restored.cells == finished.cells);
        QVERIFY(restored.outcomes == finished.outcomes);
        QCOMPARE(Data(*second, 0, kColumnSiteIp, Qt::ToolTipRole).toString(), finishedTip);
        for (int row = 1; row < 3; ++row)
            QCOMPARE(second->Store().ReadCell(row, kColumnStatus), finished.cells[kColumnStatus]);
        const std::filesystem::path database = second->HistoryFile();
        second.reset();

        // One pass, ended, holding every row once.
        const LastPassRead last = ReadLastPass(database, PassListFile(list));
        QVERIFY(last.pass.has_value());
        QCOMPARE(last.pass->id, cutPass);
        QVERIFY(!last.pass->cutShort);
        for (const char* domain : {"a.example", "b.example", "c.example"}) {
            const SiteHistory site = ReadSiteHistory(database, domain);
            QCOMPARE(site.results.size(), std::size_t(1));
            QCOMPARE(site.results[0].passId, cutPass);
        }
    }

    // A list edited since the pass was cut short is not the list it was over: the
    // window says so and offers nothing.
    void cutShortPassOverAnEditedListIsNotOffered()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::filesystem::path list = std::filesystem::path(dir.path().toStdString()) / "site-list.txt";
        std::ofstream(list, std::ios::binary) << "b.example|\r\na.example|\r\n";
        {
            RowStore before;
            LoadSiteList(before, list);
            auto store = HistoryStore::Open(list.parent_path() / "tarvelo.db");
            PassInfo pass{std::chrono::system_clock::now(), 5, {Lookup::kSiteIp}};
            pass.listFile = PassListFile(list);
            pass.listKey = SiteListKey(before);
            const HistoryStore::PassId id = store->BeginPass(pass);
            store->RecordRow(id, 0, before.Snapshot(0), std::chrono::system_clock::now());
            QVERIFY(store->Flush());
        }
        std::ofstream(list, std::ios::binary | std::ios::trunc) << "c.example|\r\nb.example|\r\na.example|\r\n";

        MainWindow window(list);
        QStringList questions;
        window.SetMessageHandler([this](const QString& message) { messages_ << message; });
        window.SetQuestionHandler([&](const QString& question) {
            questions << question;
            return true;
        });
        window.OfferToContinueCutShortPass();
        QCOMPARE(questions, QStringList());
        QCOMPARE(messages_.size(), 1);
        QVERIFY2(messages_[0].contains(QStringLiteral("没有查完，但网址列表之后改动过，不能接着查")),
                 qPrintable(messages_[0]));
        QVERIFY(!window.Engine().Progress().running);
    }

private:  // NOLINT(readability-redundant-access-specifiers)
    QTemporaryDir dir_;
    std::filesystem::path siteList_;
    QStringList messages_;
};

}  // namespace tarvelo

TARVELO_WINDOW_TEST_MAIN(tarvelo::MainWindowResultsTest)
#include "main_window_results_test.moc"
