/*
 * Drives the main window's report action end to end against a history of two recorded passes.
 * init() gives every test a fresh scratch folder, writes two passes a day apart into its
 * tarvelo.db, and replaces the URL opener so that opening a report is recorded in opened_. Open()
 * writes the GBK site list and builds a shown window. That window's messages and questions land in
 * messages_ and offers_ instead of dialogs. AskForReport() answers the modal ReportDialog from a
 * polling timer, the tests check the file written, what was said and what was opened, and
 * cleanup() clears both test hooks.
 */
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "gui/app/main_window.h"
#include "gui/app/url_opener.h"
#include "gui/common/background_task.h"
#include "gui/report/report_dialog.h"
#include "history/history_store.h"
#include "history/history_test_support.h"
#include "support/gbk.h"
#include "window_test_main.h"

namespace tarvelo {
namespace {

using test::Cell;

// 2025-12-06 05:46:40 UTC, and a day.
constexpr std::int64_t kFirst = 1'765'000'000'000;
// A day in milliseconds, 24 × 60 × 60 × 1000 = 86,400,000; init() starts the second pass at kFirst
// + kDay, so the two passes lie a whole day apart.
constexpr std::int64_t kDay = std::int64_t{24} * 60 * 60 * 1000;

// Builds an eight-cell row: status "完成", then `inclusion`, then six cells never run, so between
// the two passes only the inclusion cell differs.
RowSnapshot Row(const char* domain, Cell inclusion)
{
    const Cell notRun{"", Outcome::kNotRun};
    return test::MakeRow(domain, "seo", {Cell{"完成"}, inclusion, notRun, notRun, notRun, notRun, notRun, notRun});
}

}  // namespace

class MainWindowReportTest : public QObject {
    Q_OBJECT

private:
    // Recreated by init() and dropped by cleanup(), so each test has its own site list, history
    // database and report files.
    std::unique_ptr<test::TemporaryDirectory> directory_;
    // Texts given to the window's message handler; a failed report write adds one that names the
    // file.
    QStringList messages_;
    // Questions the window asked; the handler answers each one with yes.
    QStringList offers_;
    // URLs given to the URL opener hook instead of being opened.
    QStringList opened_;

    std::filesystem::path SiteList() const { return directory_->Path() / "配置.txt"; }
    QString Output(const char* name) const { return QString::fromStdString((directory_->Path() / name).string()); }

    // Writes one finished pass: rows recorded one second after `startedAt`, the pass closed sixty
    // seconds after it, then flushed. The store is released on return, so the window opened later
    // reads the same file. A failed QVERIFY here only leaves this helper, but the test still
    // fails.
    void RecordPass(std::int64_t startedAt, const std::vector<RowSnapshot>& rows)
    {
        auto store = HistoryStore::Open(directory_->Path() / "tarvelo.db");
        const HistoryStore::PassId pass = store->BeginPass({test::UtcMilliseconds(startedAt), 10, {}});
        for (const RowSnapshot& row : rows)
            store->RecordRow(pass, row, test::UtcMilliseconds(startedAt + 1000));
        store->EndPass(pass, test::UtcMilliseconds(startedAt + 60'000));
        QVERIFY(store->Flush());
    }

    std::unique_ptr<MainWindow> Open()
    {
        // Rewrites the site list on every call as GBK with CRLF line ends, holding the same two
        // domains the recorded passes hold.
        std::ofstream(SiteList(), std::ios::binary) << test::Gbk("a.example|seo\r\n例子.中国|seo\r\n");
        auto window = std::make_unique<MainWindow>(SiteList());
        window->SetMessageHandler([this](const QString& message) { messages_ << message; });
        // Returning true accepts the offer, and that is what makes the window give the report's
        // URL to the opener in the tests below.
        window->SetQuestionHandler([this](const QString& question) {
            offers_ << question;
            return true;
        });
        window->show();
        // Only a warning: the test goes on with the window even if it was not exposed in time.
        if (!QTest::qWaitForWindowExposed(window.get()))
            qWarning("main window not shown");
        return window;
    }

    // Picks "生成报告…" and answers the dialog with `file`, from the oldest pass to the
    // newest, over every site or the selected rows. The dialog always closes, so nothing
    // waits on it.
    static bool AskForReport(MainWindow& window, const QString& file, bool onlySelected = false)
    {
        bool answered = false;
        QTimer poll;
        // Triggering the action can block in the dialog's own event loop, so the check runs from
        // this timer, which keeps firing inside that loop every 10 ms until a ReportDialog is the
        // active modal widget.
        QObject::connect(&poll, &QTimer::timeout, &window, [&] {
            auto* dialog = qobject_cast<ReportDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr)
                return;
            poll.stop();
            dialog->findChild<QLineEdit*>(QStringLiteral("reportFile"))->setText(file);
            if (onlySelected)
                dialog->findChild<QRadioButton*>(QStringLiteral("selectedSites"))->setChecked(true);
            auto* ok = dialog->findChild<QPushButton*>(QStringLiteral("reportOk"));
            // OK is clicked only when the dialog enables it; `answered` records that, so a refused
            // name makes the helper return false.
            answered = ok->isEnabled();
            if (answered)
                QTest::mouseClick(ok, Qt::LeftButton);
            // If OK was disabled or the dialog stayed open, rejecting it ends the modal loop so
            // trigger() can return.
            if (dialog->isVisible())
                dialog->reject();
        });
        poll.start(10);
        window.Controls().makeReport->trigger();
        // The poll stops only once the dialog was found; if none appears within 10 seconds, this
        // returns false.
        return QTest::qWaitFor([&] { return !poll.isActive(); }, 10000) && answered;
    }

    // Returns the first 64 bytes of `file`, or an empty array when the file cannot be opened, so a
    // missing file fails every startsWith check.
    static QByteArray Head(const QString& file)
    {
        QFile read(file);
        return read.open(QIODevice::ReadOnly) ? read.read(64) : QByteArray();
    }

private Q_SLOTS:  // NOLINT(readability-redundant-access-specifiers)
    void init()
    {
        directory_ = std::make_unique<test::TemporaryDirectory>();
        messages_.clear();
        offers_.clear();
        opened_.clear();
        // Installed before any window exists, so every 打开 in these tests lands in opened_.
        SetUrlOpenerForTesting([this](const QString& url) { opened_ << url; });
        // a.example reads 约1,000 and then 约1,200, while 例子.中国 is blocked the first time and reads
        // 300 the second.
        RecordPass(kFirst, {Row("a.example", Cell{"约1,000"}), Row("例子.中国", Cell{"", Outcome::kBlocked})});
        RecordPass(kFirst + kDay, {Row("a.example", Cell{"约1,200"}), Row("例子.中国", Cell{"300"})});
    }
    void cleanup()
    {
        // Both hooks are cleared so the next test starts with the defaults; in this suite only
        // closingWhileItRunsWaitsForTheReport sets the thread starter.
        SetUrlOpenerForTesting({});
        SetThreadStarterForTesting({});
        directory_.reset();
    }

    // The item sits with the history's other views and needs no current row.
    void theItemFollowsTheHistoryViews()
    {
        const auto window = Open();
        const MainWindowControls& c = window->Controls();
        const QList<QAction*> items = c.tools->actions();
        // The report item must sit directly after the changes item in the tools menu.
        QCOMPARE(items.indexOf(c.makeReport), items.indexOf(c.changes) + 1);
        QCOMPARE(c.makeReport->text(), QStringLiteral("生成报告…"));
        // No row is current, and the item is enabled all the same.
        QCOMPARE(window->Store().CurrentRow(), -1);
        QVERIFY(c.makeReport->isEnabled());
    }

    // The report is written where the dialog said, in the format its suffix says, over
    // the sites asked for, and "打开" opens it.
    void aRunWritesTheFileAndOffersToOpenIt_data()
    {
        // `typed` goes into the dialog, `written` is the file expected on disk, `head` is its
        // first bytes, and `onlySelected` picks the selected-sites choice.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("onlySelected");
        QTest::newRow("a PDF") << QStringLiteral("报告.pdf") << QStringLiteral("报告.pdf") << QByteArray("%PDF-")
                               << false;
        QTest::newRow("an HTML page") << QStringLiteral("报告.html") << QStringLiteral("报告.html")
                                      << QByteArray("<!DOCTYPE html") << false;
        // With no suffix the report is HTML and gets .html appended: 报告 becomes 报告.html.
        QTest::newRow("no suffix") << QStringLiteral("报告") << QStringLiteral("报告.html")
                                   << QByteArray("<!DOCTYPE html") << false;
        QTest::newRow("the selected row only")
            << QStringLiteral("选中.html") << QStringLiteral("选中.html") << QByteArray("<!DOCTYPE html") << true;
    }
    void aRunWritesTheFileAndOffersToOpenIt()
    {
        QFETCH(QString, typed);
        QFETCH(QString, written);
        QFETCH(QByteArray, head);
        QFETCH(bool, onlySelected);
        const auto window = Open();
        if (onlySelected) {
            QTreeView* list = window->Controls().siteList;
            // match() searches column 0 from the first row for the IDN site; it must find exactly
            // one row before that whole row is selected.
            const QModelIndexList found =
                list->model()->match(list->model()->index(0, 0), Qt::DisplayRole, QStringLiteral("例子.中国"));
            QCOMPARE(found.size(), 1);
            list->selectionModel()->select(found.front(), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        // Output() gets UTF-8 from toStdString(), and fromStdString() reads it back as UTF-8, so
        // the Chinese names survive the round trip.
        const QString file = Output(typed.toStdString().c_str());
        const QString path = Output(written.toStdString().c_str());
        QVERIFY(AskForReport(*window, file, onlySelected));
        // The report finishes asynchronously; either the offer to open it or an error message ends
        // the wait, for up to 30 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!offers_.isEmpty() || !messages_.isEmpty(), 30000);
        QCOMPARE(messages_, QStringList());
        QCOMPARE(offers_, QStringList{QStringLiteral("报告已写入“%1”。").arg(path)});
        QVERIFY2(Head(path).startsWith(head), Head(path).constData());
        QCOMPARE(opened_, QStringList{QUrl::fromLocalFile(path).toString()});
        // Once the report is done, its note no longer appears in the title.
        QVERIFY(!window->windowTitle().contains(MainWindow::ReportNote()));
        // Site names are checked only in HTML: the IDN site is always there, and a.example appears
        // only when every site was asked for.
        if (head.startsWith("<")) {
            QFile html(path);
            QVERIFY(html.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(html.readAll());
            QVERIFY2(text.contains(QStringLiteral("例子.中国")), qPrintable(text.right(3000)));
            QCOMPARE(text.contains(QStringLiteral("a.example")), !onlySelected);
        }
    }

    // A file that cannot be written is told, naming it; nothing is offered to open, and
    // a name that leads to the program's own site list leaves the list as it was.
    void aFailedWriteIsTold_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("linkToList");
        // A missing parent folder makes the write fail outright; the other two cases put a symlink
        // to the site list at the report's name.
        QTest::newRow("a folder that does not exist") << QStringLiteral("无此目录/报告.pdf") << false;
        QTest::newRow("a PDF name linked to the site list") << QStringLiteral("报告.pdf") << true;
        QTest::newRow("an HTML name linked to the site list") << QStringLiteral("报告.html") << true;
    }
    void aFailedWriteIsTold()
    {
        QFETCH(QString, name);
        QFETCH(bool, linkToList);
        const auto window = Open();
        // The list's bytes before the report, compared again at the end.
        const std::string list = test::ReadBytes(SiteList());
        const QString file = Output(name.toStdString().c_str());
        if (linkToList)
            std::filesystem::create_symlink(SiteList(), file.toStdString());
        QVERIFY(AskForReport(*window, file));
        // The failure is told exactly once and names the file as it was typed.
        QTRY_VERIFY_WITH_TIMEOUT(!messages_.isEmpty(), 30000);
        QCOMPARE(messages_.size(), 1);
        QVERIFY2(messages_.front().contains(file), qPrintable(messages_.front()));
        QCOMPARE(offers_, QStringList());
        QCOMPARE(opened_, QStringList());
        // A write through the link must leave the site list byte for byte as it was.
        QVERIFY(test::ReadBytes(SiteList()) == list);
    }

    // Closing the window while the report is written waits for it, then closes: the
    // file is whole and nothing is left to ask.
    void closingWhileItRunsWaitsForTheReport()
    {
        // The report's thread is held until the window has been asked to close; the
        // listing's runs at once.
        std::function<void()> held;
        // Counts calls to the thread starter: the first runs at once, the second is held, and any
        // later call runs at once.
        int started = 0;
        SetThreadStarterForTesting([&](std::function<void()> body) {
            if (++started == 2)
                held = std::move(body);
            else
                std::thread(std::move(body)).detach();
        });
        const auto window = Open();
        const QString file = Output("报告.pdf");
        QVERIFY(AskForReport(*window, file));
        // A held body shows the report asked for its thread.
        QVERIFY(held);
        QVERIFY(window->windowTitle().endsWith(MainWindow::ReportNote()));
        // While the report is unfinished, close() returns false and the window stays shown.
        QVERIFY(!window->close());
        QVERIFY(window->isVisible());

        // Releasing the held thread lets the report finish, and the window then closes by itself.
        std::thread(std::move(held)).detach();
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 30000);
        QVERIFY2(Head(file).startsWith("%PDF-"), Head(file).constData());
        // A window that closed offers nothing to open and says nothing.
        QCOMPARE(offers_, QStringList());
        QCOMPARE(messages_, QStringList());
    }
};

}  // namespace tarvelo

// Supplies main() for this suite; the moc include below is needed because the Q_OBJECT class is
// declared in this .cpp.
TARVELO_WINDOW_TEST_MAIN(tarvelo::MainWindowReportTest)
#include "main_window_report_test.moc"
