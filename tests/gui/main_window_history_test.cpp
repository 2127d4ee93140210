/*
 * Tests the main window alongside the history database it writes. The cases are: opening a row's
 * history, closing while another connection holds an exclusive lock, offering a cut-short pass on
 * the next start, and refusing that offer over an edited list or a pass another live process
 * holds. Apart from the first test, each test makes its own scratch folder and list. A
 * FixtureServer, routed to the ip look-up host, answers with pages that hold no answer. Outcomes
 * are checked in the window's store and messages and, through SqliteDatabase and ReadLastPass, in
 * the database file. Message handlers collect into messages_, and question handlers answer fixed
 * values in place of dialogs.
 */
#include <QApplication>
#include <QCheckBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "gui/app/main_window.h"
#include "gui/common/thread_count_box.h"
#include "history/history_reader.h"
#include "history/history_store.h"
#include "history/last_pass.h"
#include "history/pass_continuation.h"
#include "history/sqlite_database.h"
#include "main_window_results_fixture.h"
#include "query/query_engine.h"
#include "sitelist/row_store.h"
#include "sitelist/site_list_file.h"
#include "support/fixture_server.h"
#include "support/gate.h"
#include "support/gbk.h"
#include "web/endpoints.h"
#include "web/host_routing.h"
#include "window_test_main.h"

namespace tarvelo {

// The main window beside the history it keeps: opening a row's history, closing while
// the history is held, and a pass cut short offered again on the next start.
class MainWindowHistoryTest : public QObject, private test::MainWindowResultsFixture {
    Q_OBJECT

    // moc reads the slots from this section, whatever the access before it.
private Q_SLOTS:  // NOLINT(readability-redundant-access-specifiers)
    // Fails the whole suite when there is no scratch folder for the list.
    void initTestCase() { QVERIFY(StartSuite()); }

    void init() { StartTest(); }

    void historyOpensForTheCurrentRowWithoutBlockingTheList()
    {
        const auto window = OpenWithResults();
        QTreeView* list = window->Controls().siteList;
        // The history opens for the current row; the title check shows that row 1 here is a.com.
        list->setCurrentIndex(list->model()->index(1, 0));
        window->Controls().history->trigger();
        QWidget* shown = nullptr;
        // Looks only at direct children that are top-level windows with a title starting with
        // 历史记录.
        for (QWidget* child : window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (child->isWindow() && child->windowTitle().startsWith(QStringLiteral("历史记录")))
                shown = child;
        }
        QVERIFY(shown);
        QCOMPARE(shown->windowTitle(), QStringLiteral("历史记录 - a.com"));
        // The history window is not modal and no modal widget is active, so the list stays usable.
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
        // Its own folder, so the history file starts fresh and holds only this pass.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::filesystem::path folder(dir.path().toStdString());
        std::ofstream(folder / "site-list.txt", std::ios::binary) << "b.example|\r\na.example|\r\n";
        const std::filesystem::path database = folder / "tarvelo.db";
        // Opens and flushes a HistoryStore once, so the database file exists before the second
        // connection opens it read-write.
        HistoryStore::Open(database)->Flush();
        SqliteDatabase other;
        QCOMPARE(other.Open(database, SQLITE_OPEN_READWRITE, 0), SQLITE_OK);
        // The exclusive transaction stops the window from writing the pass's rows until it is
        // committed.
        QCOMPARE(other.Execute("BEGIN EXCLUSIVE"), SQLITE_OK);
        bool locked = true;
        // Commits on any exit while still locked, including an early return from a failed check.
        const auto unlock = qScopeGuard([&] {
            if (locked)
                other.Execute("COMMIT");
        });

        test::FixtureServer server;
        // Every path gets a page with no answer; only the ip look-up host is routed here.
        server.Http().Get(".*", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("<html><body>no answer here</body></html>", "text/html");
        });
        server.Start();
        server.Route(std::string(kIpLookupHost));
        const auto cleanUp = qScopeGuard([] { ClearHostRoutesForTesting(); });

        MainWindow window(folder / "site-list.txt");
        window.SetMessageHandler([this](const QString& message) { messages_ << message; });
        window.show();
        // Only box 3 (网站ip) is ticked.
        for (QCheckBox* lookup : window.Controls().lookups)
            lookup->setChecked(lookup == window.Controls().lookups[3]);  // 网站ip only
        QTest::mouseClick(window.Controls().query, Qt::LeftButton);
        // Waits up to 30 s for the engine to be idle, then up to 10 s for Progress().running to
        // clear.
        QVERIFY(window.Engine().WaitUntilIdle(std::chrono::seconds(30)));
        QTRY_VERIFY_WITH_TIMEOUT(!window.Engine().Progress().running, 10000);
        // Messages from the pass are dropped, so only what closing says is checked.
        messages_.clear();

        // Acts on the dialog once it shows: lets the lock go, or gives up waiting.
        bool dialogShown = false;
        // close() does not return until the wait ends, so the dialog is handled from this timer.
        // The timer polls every 20 ms while the dialog runs the event loop.
        QTimer watch;
        watch.setInterval(20);
        connect(&watch, &QTimer::timeout, this, [&] {
            auto* dialog = window.findChild<QProgressDialog*>();
            if (dialog == nullptr || !dialog->isVisible())
                return;
            watch.stop();
            dialogShown = true;
            // A failed QVERIFY here only returns from the lambda; dialogShown is already set.
            QVERIFY(dialog->labelText().contains(QStringLiteral("行结果写入历史记录")));
            if (cancel) {
                auto* button = dialog->findChild<QPushButton*>();
                QVERIFY(button != nullptr);
                QCOMPARE(button->text(), QStringLiteral("不再等待"));
                button->click();
            } else {
                // Committing lets the waiting writes through, and the dialog then ends by itself.
                QCOMPARE(other.Execute("COMMIT"), SQLITE_OK);
                locked = false;
            }
        });
        watch.start();
        window.close();
        watch.stop();
        QVERIFY(dialogShown);
        // In the cancel case the lock is still held after close() and is let go here, so the
        // reader can open the file.
        if (locked) {
            QCOMPARE(other.Execute("COMMIT"), SQLITE_OK);
            locked = false;
        }

        SqliteDatabase reader;
        // Read-only with a 1000 busy timeout, counting the site_result rows the window managed to
        // write.
        QCOMPARE(reader.Open(database, SQLITE_OPEN_READONLY, 1000), SQLITE_OK);
        std::int64_t written = -1;
        QCOMPARE(reader.QueryInt64("SELECT count(*) FROM site_result", written), SQLITE_OK);
        if (cancel) {
            // The message counts the rows missing: 2 rows less the 0 written gives "有 2 行". It
            // offers no 重试.
            QCOMPARE(messages_.size(), 1);
            QVERIFY2(messages_.first().startsWith(QStringLiteral("有 %1 行结果没能写入历史记录").arg(2 - written)),
                     qPrintable(messages_.first()));
            QVERIFY2(!messages_.first().contains(QStringLiteral("重试")), qPrintable(messages_.first()));
            QCOMPARE(written, std::int64_t(0));
        } else {
            // Once the lock is let go, both rows are written and nothing is said.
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
        // Holds b.example's request until the gate opens, so the first window closes mid-pass.
        test::Gate gate;
        std::mutex mutex;
        // Each ip request's domain in arrival order. The mutex is there because the handler runs
        // on server threads while the test reads the list.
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
        // Opens the gate on any exit, so no held server thread is left waiting.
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
            // One thread, so rows go one at a time: a.example (row 0) finishes, then b.example is
            // held.
            first.Controls().threadCount->setText(QStringLiteral("1"));
            for (QCheckBox* box : first.Controls().lookups)
                box->setChecked(box == first.Controls().lookups[static_cast<std::size_t>(Lookup::kSiteIp)]);
            QTest::mouseClick(first.Controls().query, Qt::LeftButton);
            // Two requests mean a.example is done and b.example is waiting.
            QTRY_COMPARE_WITH_TIMEOUT(askedSoFar().size(), std::size_t(2), 10000);
            QCOMPARE(askedSoFar().back(), std::string("b.example"));
            // Row 0's snapshot and ip tooltip are kept to compare against the restored row. Its
            // status must already be set.
            finished = first.Store().Snapshot(0);
            finishedTip = Data(first, 0, kColumnSiteIp, Qt::ToolTipRole).toString();
            QVERIFY(!finished.cells[kColumnStatus].empty());
            // Closing now cuts the pass short.
        }
        // Opened after the first window is destroyed, so b.example's held request can end.
        gate.Open();

        // The id of the last pass for this list file, or 0 when none was recorded.
        const std::int64_t cutPass =
            ReadLastPass(std::filesystem::path(dir.path().toStdString()) / "tarvelo.db", PassListFile(list))
                .pass.value_or(RecordedPass{})
                .id;
        QVERIFY(cutPass != 0);
        auto second = std::make_unique<MainWindow>(list);
        QStringList questions;
        second->SetMessageHandler([this](const QString& message) { messages_ << message; });
        // Records each question and answers yes or no as the data row says.
        second->SetQuestionHandler([&](const QString& question) {
            questions << question;
            return answer;
        });
        second->Controls().threadCount->setText(QStringLiteral("1"));
        second->OfferToContinueCutShortPass();
        QCOMPARE(questions.size(), 1);
        // One site was finished and two were left.
        QVERIFY2(questions[0].contains(QStringLiteral("1 个网址已查完，还有 2 个没查")), qPrintable(questions[0]));
        QVERIFY(second->Engine().WaitUntilIdle(std::chrono::seconds(20)));
        QCOMPARE(messages_, QStringList());

        if (!answer) {
            // Nothing asked, nothing put back, the boxes as they were.
            QCOMPARE(askedSoFar().size(), std::size_t(2));
            // No status on any row: row 0's result was not put back.
            for (int row = 0; row < 3; ++row)
                QCOMPARE(second->Store().ReadCell(row, kColumnStatus), std::string());
            // Every box is ticked, as in a new window, not as the cut-short pass left them.
            for (QCheckBox* box : second->Controls().lookups)
                QVERIFY(box->isChecked());
            return;
        }
        // Only the rest was asked, with the look-up the pass had ticked.
        QCOMPARE(askedSoFar(), (std::vector<std::string>{"a.example", "b.example", "b.example", "c.example"}));
        // Only the 网站ip box is ticked, as the cut-short pass had it.
        for (std::size_t box = 0; box < second->Controls().lookups.size(); ++box)
            QCOMPARE(second->Controls().lookups[box]->isChecked(), box == static_cast<std::size_t>(Lookup::kSiteIp));
        const RowSnapshot restored = second->Store().Snapshot(0);
        // Row 0 is put back with the same cells and outcomes as when it finished.
        QVERIFY(restored.cells == finished.cells);
        QVERIFY(restored.outcomes == finished.outcomes);
        QCOMPARE(Data(*second, 0, kColumnSiteIp, Qt::ToolTipRole).toString(), finishedTip);
        // The remaining rows end with the same status text as the restored row.
        for (int row = 1; row < 3; ++row)
            QCOMPARE(second->Store().ReadCell(row, kColumnStatus), finished.cells[kColumnStatus]);
        const std::filesystem::path database = second->HistoryFile();
        // The window is destroyed before the history file is read back.
        second.reset();

        // One pass, ended, holding every row once.
        const LastPassRead last = ReadLastPass(database, PassListFile(list));
        QVERIFY(last.pass.has_value());
        // The continuation has the cut pass's id, is no longer cut short, and holds one result per
        // site.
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
            // Writes a cut-short pass directly: it is keyed to the two-site list, and only row 0
            // is recorded.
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
        // A third site changes the list, so its key no longer matches the pass.
        std::ofstream(list, std::ios::binary | std::ios::trunc) << "c.example|\r\nb.example|\r\na.example|\r\n";

        MainWindow window(list);
        QStringList questions;
        window.SetMessageHandler([this](const QString& message) { messages_ << message; });
        window.SetQuestionHandler([&](const QString& question) {
            questions << question;
            return true;
        });
        window.OfferToContinueCutShortPass();
        // No question is asked; one message explains why, and no pass starts.
        QCOMPARE(questions, QStringList());
        QCOMPARE(messages_.size(), 1);
        QVERIFY2(messages_[0].contains(QStringLiteral("没有查完，但网址列表之后改动过，不能接着查")),
                 qPrintable(messages_[0]));
        QVERIFY(!window.Engine().Progress().running);
    }

    // A pass another live process carries on (a tarvelo-batch --resume) is not carried on
    // from the window too: it says whose it is and leaves a new pass to "查询".
    void cutShortPassCarriedOnElsewhereIsNotCarriedOnAgain()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::filesystem::path list = std::filesystem::path(dir.path().toStdString()) / "site-list.txt";
        std::ofstream(list, std::ios::binary) << "b.example|\r\na.example|\r\n";
        const std::filesystem::path database = list.parent_path() / "tarvelo.db";
        std::int64_t passId = 0;
        {
            RowStore before;
            LoadSiteList(before, list);
            auto store = HistoryStore::Open(database);
            PassInfo pass{std::chrono::system_clock::now(), 5, {Lookup::kSiteIp}};
            pass.listFile = PassListFile(list);
            pass.listKey = SiteListKey(before);
            passId = store->BeginPass(pass);
            store->RecordRow(passId, 0, before.Snapshot(0), std::chrono::system_clock::now());
            QVERIFY(store->Flush());
        }
        // Another process, alive for the test's length, holds the pass.
        const pid_t other = fork();
        QVERIFY(other >= 0);
        if (other == 0) {
            pause();
            _exit(0);
        }
        // Kills and reaps the child on every exit from the test.
        const auto endOther = qScopeGuard([other] {
            kill(other, SIGKILL);
            int status = 0;
            waitpid(other, &status, 0);
        });
        {
            SqliteDatabase connection;
            QCOMPARE(connection.Open(database, SQLITE_OPEN_READWRITE, 1000), SQLITE_OK);
            const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count();
            // Marks every pass as carried by the child's pid as of now, in milliseconds.
            const std::string mark = "UPDATE pass SET carried_by_pid = " + std::to_string(other)
                                     + ", carried_at_ms = " + std::to_string(now);
            QCOMPARE(connection.Execute(mark.c_str()), SQLITE_OK);
        }

        MainWindow window(list);
        window.SetMessageHandler([this](const QString& message) { messages_ << message; });
        window.SetQuestionHandler([](const QString&) { return true; });
        window.OfferToContinueCutShortPass();
        // One message naming the child's pid; the window starts nothing and puts back no row.
        QCOMPARE(messages_.size(), 1);
        QVERIFY2(messages_[0].contains(QStringLiteral("这次查询已由另一个进程接着查（进程 %1）").arg(other)),
                 qPrintable(messages_[0]));
        QVERIFY(!window.Engine().Progress().running);
        for (int row = 0; row < window.Store().RowCount(); ++row)
            QCOMPARE(window.Store().ReadCell(row, kColumnStatus), std::string());
        // The history is untouched: the same pass, still cut short, with its one row.
        const LastPassRead last = ReadLastPass(database, PassListFile(list));
        QVERIFY(last.pass.has_value());
        QCOMPARE(last.pass->id, passId);
        QVERIFY(last.pass->cutShort);
        QCOMPARE(last.pass->rows.size(), std::size_t(1));
    }
};

}  // namespace tarvelo

// The class is declared with Q_OBJECT in this .cpp, so its moc output is included after it.
TARVELO_WINDOW_TEST_MAIN(tarvelo::MainWindowHistoryTest)
#include "main_window_history_test.moc"
