#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>

#include <atomic>
#include <chrono>
#include <functional>
#include <system_error>
#include <thread>

#include "gui/common/background_task.h"
#include "gui/common/thread_count_box.h"
#include "main_window_fixture.h"
#include "query/query_engine.h"
#include "support/bounded_wait.h"
#include "support/gate.h"
#include "window_test_main.h"

namespace tarvelo {

using test::Column;
using test::Gbk;
using test::IpPage;
using test::RouteAllHosts;
using namespace std::chrono_literals;

// The main window's passes: "查询", "失败重查", the re-run of one row, and closing while they work.
class MainWindowRunsTest : public QObject, private test::MainWindowFixture {
    Q_OBJECT

    // moc reads the slots from this section, whatever the access before it.
private Q_SLOTS:  // NOLINT(readability-redundant-access-specifiers)
    void initTestCase() { QVERIFY(StartSuite()); }

    void init() { StartTest(); }

    void cleanup() { EndTest(); }

    // A domain that would change the URL is not sent: its status says why.
    void aSiteThatWouldChangeTheUrlIsNotAsked()
    {
        test::FixtureServer server;
        server.Http().Get("/ips138.asp", [&](const httplib::Request&, httplib::Response& response) {
            response.set_content(IpPage("1.2.3.4"), "text/html");
        });
        server.Start();
        RouteAllHosts(server);
        const auto window = Open({QStringLiteral("a&b.com|k"), QStringLiteral("c.com|k"), QStringLiteral("x.com/y|k")});
        TickOnly(*window, 3);  // 网站ip
        QTest::mouseClick(window->Controls().query, Qt::LeftButton);
        RowStore& store = window->Store();
        QTRY_COMPARE(Column(store, kColumnStatus),
                     (QStringList{QStringLiteral("网址不合格式：含有“/”"), QStringLiteral("完成"),
                                  QStringLiteral("网址不合格式：含有“&”")}));
        QTRY_VERIFY(!window->Engine().Progress().running);
        QCOMPARE(server.Requests().size(), std::size_t(1));
        QCOMPARE(server.Requests().front().target, std::string("/ips138.asp?ip=c.com"));
        QCOMPARE(store.ReadOutcome(0, kColumnStatus).outcome, Outcome::kFailed);
    }

    // The re-run of one row: the ticked look-ups run for the current row off the GUI
    // thread while the window takes no input but keeps updating; then "完成".
    void doubleClickRerunsCurrentRow()
    {
        test::Gate gate;
        test::FixtureServer server;
        server.Http().Get("/ips138.asp", [&](const httplib::Request&, httplib::Response& response) {
            gate.Wait();
            response.set_content(IpPage("1.2.3.4"), "text/html");
        });
        server.Start();
        RouteAllHosts(server);
        const auto release = qScopeGuard([&] { gate.Open(); });

        const auto window = Open({QStringLiteral("a.com|k"), QStringLiteral("b.com|k")});
        TickOnly(*window, 3);  // 网站ip
        RowStore& store = window->Store();
        const int before = window->Engine().RunningWorkers();
        QWidget* viewport = window->Controls().siteList->viewport();

        QTest::mouseClick(viewport, Qt::LeftButton, {}, RowCenter(*window, 1));
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, RowCenter(*window, 1));
        QTRY_COMPARE(server.Requests().size(), std::size_t(1));
        QCOMPARE(server.Requests().front().target, std::string("/ips138.asp?ip=a.com"));

        // Meanwhile: no input reaches the window, no "正在查找" is written, and cells
        // written by others still reach the view.
        QVERIFY(IsInputBlocked(window.get()));
        QTest::mouseClick(window->Controls().selectAll, Qt::LeftButton);
        QVERIFY(!window->Controls().lookups[0]->isChecked());
        QCOMPARE(store.ReadCell(1, kColumnStatus), std::string());
        test::FinishesWithin(
            std::chrono::seconds(20), [&] { store.WriteCell(0, kColumnInclusion, "42"); },
            "writing a cell from another thread");
        QTRY_COMPARE(window->Controls().siteList->model()->index(0, kColumnInclusion).data().toString(),
                     QStringLiteral("42"));

        gate.Open();
        QTRY_VERIFY(!IsInputBlocked(window.get()));
        QCOMPARE(store.ReadCell(1, kColumnSiteIp), std::string("1.2.3.4"));
        QCOMPARE(store.ReadCell(1, kColumnStatus), Gbk("完成"));
        QCOMPARE(window->Engine().RunningWorkers(), before);
        QCOMPARE(store.ReadCell(0, kColumnStatus), std::string());
        QCOMPARE(store.ReadCell(0, kColumnSiteIp), std::string());
        QTRY_COMPARE(window->Controls().siteList->model()->index(1, kColumnSiteIp).data().toString(),
                     QStringLiteral("1.2.3.4"));
        QCOMPARE(server.Requests().size(), std::size_t(1));
    }

    void doubleClickWithNoBoxTickedOnlyWritesDone()
    {
        const auto window = Open({QStringLiteral("a.com|k")});
        TickOnly(*window, -1);
        QWidget* viewport = window->Controls().siteList->viewport();
        QTest::mouseClick(viewport, Qt::LeftButton, {}, RowCenter(*window, 0));
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, RowCenter(*window, 0));
        QTRY_VERIFY(!IsInputBlocked(window.get()));
        SiteRow expected;
        expected[kColumnSite] = "a.com";
        expected[kColumnStatus] = Gbk("完成");
        expected[kColumnKeywordRanking] = "k";
        QCOMPARE(window->Store().Row(0), expected);
        QCOMPARE(window->Engine().RunningWorkers(), 0);
    }

    // Return (or Enter on the keypad) on the list is the double click of the keyboard; a
    // single click alone re-runs nothing.
    void returnKeyRerunsCurrentRow_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    }

    void returnKeyRerunsCurrentRow()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        const auto window = Open({QStringLiteral("a.com|k"), QStringLiteral("b.com|k")});
        TickOnly(*window, -1);
        QTreeView* list = window->Controls().siteList;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, RowCenter(*window, 1));
        QCoreApplication::processEvents();
        QVERIFY(!IsInputBlocked(window.get()));
        QCOMPARE(window->Store().ReadCell(1, kColumnStatus), std::string());

        QTest::keyClick(list, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QTRY_VERIFY(!IsInputBlocked(window.get()));
        QCOMPARE(window->Store().ReadCell(1, kColumnStatus), Gbk("完成"));
        QCOMPARE(window->Store().ReadCell(0, kColumnStatus), std::string());
        QCOMPARE(window->Engine().RunningWorkers(), 0);
    }

    void doubleClickWithoutCurrentRowDoesNothing()
    {
        const auto window = Open({QStringLiteral("a.com|k")});
        TickOnly(*window, -1);
        QWidget* viewport = window->Controls().siteList->viewport();
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, QPoint(20, viewport->height() - 5));
        QCOMPARE(window->Store().CurrentRow(), -1);
        QVERIFY(!IsInputBlocked(window.get()));
        QCoreApplication::processEvents();
        QCOMPARE(window->Store().ReadCell(0, kColumnStatus), std::string());
        QCOMPARE(window->Engine().RunningWorkers(), 0);
    }

    // A window closed while its re-run works waits for the re-run to be done with the
    // engine. The re-run's thread is held before it starts, where the engine alone
    // would not know of it yet.
    void destroyingTheWindowWaitsForItsRerun()
    {
        test::Gate gate;
        std::thread rerun;
        SetThreadStarterForTesting([&](std::function<void()> body) {
            rerun = std::thread([&gate, body = std::move(body)] {
                gate.Wait();
                body();
            });
        });
        const auto restore = qScopeGuard([&] {
            SetThreadStarterForTesting({});
            gate.Open();
            if (rerun.joinable())
                rerun.join();
        });

        auto window = Open({QStringLiteral("a.com|k")});
        TickOnly(*window, -1);
        QWidget* viewport = window->Controls().siteList->viewport();
        QTest::mouseClick(viewport, Qt::LeftButton, {}, RowCenter(*window, 0));
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, RowCenter(*window, 0));
        QVERIFY(IsInputBlocked(window.get()));
        QVERIFY(rerun.joinable());

        std::atomic<bool> released{false};
        std::thread opener([&] {
            std::this_thread::sleep_for(100ms);
            released = true;
            gate.Open();
        });
        window.reset();
        const bool waited = released;
        opener.join();
        rerun.join();
        QVERIFY2(waited, "the window went away while its re-run was still to use the engine");
        QTRY_VERIFY(QApplication::overrideCursor() == nullptr);
    }

    // No thread, no re-run: the window takes input again at once, and can go away
    // without waiting for a re-run that never ran.
    void rerunWithoutAThreadGivesTheWindowBack()
    {
        SetThreadStarterForTesting([](const std::function<void()>&) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        });
        const auto restore = qScopeGuard([] { SetThreadStarterForTesting({}); });
        auto window = Open({QStringLiteral("a.com|k")});
        TickOnly(*window, -1);
        QWidget* viewport = window->Controls().siteList->viewport();
        QTest::mouseClick(viewport, Qt::LeftButton, {}, RowCenter(*window, 0));
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, RowCenter(*window, 0));
        QVERIFY(!IsInputBlocked(window.get()));
        QVERIFY(QApplication::overrideCursor() == nullptr);
        QCOMPARE(window->Store().ReadCell(0, kColumnStatus), std::string());
        QCOMPARE(window->Engine().RunningWorkers(), 0);
        window.reset();
    }

    // "查询" takes its limit from the box's text at the click: with the only look-up
    // held open, exactly that many rows are being looked up at once.
    void queryTakesLimitFromTheBox_data()
    {
        QTest::addColumn<QString>("boxText");
        QTest::addColumn<int>("running");
        QTest::newRow("1") << QStringLiteral("1") << 1;
        QTest::newRow("2") << QStringLiteral("2") << 2;
        QTest::newRow("2.9 truncated") << QStringLiteral("2.9") << 2;
        QTest::newRow("not a number") << QStringLiteral("abc") << 1;
    }

    void queryTakesLimitFromTheBox()
    {
        QFETCH(QString, boxText);
        QFETCH(int, running);
        test::Gate gate;
        test::FixtureServer server;
        server.Http().Get("/ips138.asp", [&](const httplib::Request&, httplib::Response& response) {
            gate.Wait();
            response.set_content(IpPage("9.9.9.9"), "text/html");
        });
        server.Start();
        RouteAllHosts(server);
        const auto release = qScopeGuard([&] { gate.Open(); });

        const auto window = Open({QStringLiteral("a.com|k"), QStringLiteral("b.com|k"), QStringLiteral("c.com|k")});
        TickOnly(*window, 3);
        window->Controls().threadCount->setText(boxText);
        QTest::mouseClick(window->Controls().query, Qt::LeftButton);

        QTRY_COMPARE(server.Requests().size(), std::size_t(running));
        QStringList expected(3, QString());
        for (int row = 0; row < running; ++row)
            expected[row] = QStringLiteral("正在查找");
        QCOMPARE(Column(window->Store(), kColumnStatus), expected);

        gate.Open();
        QVERIFY(window->Engine().WaitUntilIdle(20s));
        QCOMPARE(Column(window->Store(), kColumnStatus), QStringList(3, QStringLiteral("完成")));
        QCOMPARE(Column(window->Store(), kColumnSiteIp), QStringList(3, QStringLiteral("9.9.9.9")));
        QTRY_COMPARE(window->Controls().siteList->model()->index(2, kColumnStatus).data().toString(),
                     QStringLiteral("完成"));
    }

    void retryFailedRunsRowsWithAnEmptyResult()
    {
        const auto window = Open({QStringLiteral("a.com|k"), QStringLiteral("b.com|k")});
        TickOnly(*window, -1);
        RowStore& store = window->Store();
        for (int column = kColumnInclusion; column <= kColumnSiteIp; ++column) {
            store.WriteCell(0, column, "x");
            if (column != kColumnWeight)
                store.WriteCell(1, column, "x");
        }
        QTest::mouseClick(window->Controls().retryFailed, Qt::LeftButton);
        QTRY_COMPARE(FromGbk(store.ReadCell(1, kColumnStatus)), QStringLiteral("完成"));
        QVERIFY(window->Engine().WaitUntilIdle(20s));
        QCOMPARE(store.ReadCell(0, kColumnStatus), std::string());
    }

    // Closing the window while a worker is fetching ends the process at once with code
    // 0. The probe runs the program's own start and exit around a pass; its page is
    // held back well past the wait below, so an exit that waited for the worker hangs.
    void closingWithWorkersRunningExitsWithZero()
    {
        test::Gate gate(600s);
        test::FixtureServer server;
        server.Http().Get("/ips138.asp", [&](const httplib::Request&, httplib::Response& response) {
            gate.Wait();
            response.set_content(IpPage("1.1.1.1"), "text/html");
        });
        server.Start();
        const auto release = qScopeGuard([&] { gate.Open(); });
        std::ofstream(siteList_, std::ios::binary | std::ios::trunc) << "a.com|k\r\nb.com|k\r\n";

        QProcess probe;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        probe.setProcessEnvironment(environment);
        probe.setProcessChannelMode(QProcess::ForwardedChannels);
        probe.start(QStringLiteral(TARVELO_EXIT_PROBE),
                    {QString::fromStdString(siteList_.string()), QString::number(server.Port())});
        QVERIFY(probe.waitForStarted());
        // A worker is inside its fetch once the page has been asked for.
        QTRY_VERIFY_WITH_TIMEOUT(!server.Requests().empty(), 30000);
        probe.write("close\n");
        probe.closeWriteChannel();
        QVERIFY2(probe.waitForFinished(60000), "the process did not end while a worker was running");
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.exitCode(), 0);
    }
};

}  // namespace tarvelo

TARVELO_WINDOW_TEST_MAIN(tarvelo::MainWindowRunsTest)
#include "main_window_runs_test.moc"
