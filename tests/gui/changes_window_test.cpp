/*
 * Tests the changes window, which compares two recorded passes from a history database, by driving
 * its widgets and reading its table through the accessibility interface. Each test gets a fresh
 * temporary directory from init and loses it in cleanup. A test writes passes into the history
 * file there with RecordPass, opens the window, and waits for ComparisonDisplayed, because the
 * comparison arrives after show. Helpers then pick passes by keyboard, click filter captions and
 * header sections, and stub the save-path chooser and message handler so exports run without
 * dialogs. initTestCase pins the time zone so the pass labels and export names are the same on
 * every machine.
 */
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>

#include "gui/changes/changes_window.h"
#include "history/history_store.h"
#include "history/history_test_support.h"
#include "support/gbk.h"
#include "window_test_main.h"

namespace tarvelo {
namespace {

using test::Cell;
using test::UtcMilliseconds;

// Adding kDay to a millisecond timestamp moves a pass exactly one day later; RecordThreePasses
// spaces its passes this way.
constexpr std::int64_t kDay = std::int64_t{24} * 60 * 60 * 1000;
// 2023-11-14 22:13:20 UTC.
constexpr std::int64_t kFirst = 1'700'000'000'000;

// A finished row with only 收录 and the keyword ranking run (or only 收录, without a
// ranking); a blocked 收录 makes the row blocked.
RowSnapshot Row(const char* domain, Cell inclusion, std::optional<Cell> ranking = std::nullopt)
{
    const Cell notRun{"", Outcome::kNotRun};
    // A blocked 收录 carries its detail text into the status cell so the row reads as blocked; any
    // other outcome gives the status "完成".
    const Cell status =
        inclusion.outcome == Outcome::kBlocked ? Cell{"被拦截", Outcome::kBlocked, inclusion.detail} : Cell{"完成"};
    // Cell order is status, 收录, five columns never run, then the keyword ranking, which stays not
    // run when no ranking is given.
    return test::MakeRow(domain, "seo",
                         {status, inclusion, notRun, notRun, notRun, notRun, notRun, ranking.value_or(notRun)});
}

using Lines = QList<QStringList>;

// One expected table line in the view's column order: domain, metric, keyword, earlier value,
// later value, change. It matches what ReadTable returns and the export's header order.
QStringList Line(const char* domain, const char* metric, const char* keyword, const char* before, const char* after,
                 const char* change)
{
    return {QString::fromUtf8(domain), QString::fromUtf8(metric), QString::fromUtf8(keyword),
            QString::fromUtf8(before), QString::fromUtf8(after),  QString::fromUtf8(change)};
}

}  // namespace

// QtTest runs only the private slots as test functions, so the helpers in the plain private
// section are never run as tests.
class ChangesWindowTest : public QObject {
    Q_OBJECT

private:
    // Valid only between init and cleanup, because directory_ is null outside a test.
    std::filesystem::path Database() const { return directory_->Path() / "tarvelo.db"; }

    // Each row is stamped one second after the previous one (row 2 at startedAt + 2000), and the
    // pass ends a minute after it began, so every row falls inside the pass's span. A failing
    // QVERIFY here returns only from this helper, but the test is still marked failed.
    void RecordPass(std::int64_t startedAt, const std::vector<RowSnapshot>& rows, bool suspect = false)
    {
        auto store = HistoryStore::Open(Database());
        const HistoryStore::PassId pass = store->BeginPass({UtcMilliseconds(startedAt), 10, {}});
        for (std::size_t index = 0; index < rows.size(); ++index)
            store->RecordRow(pass, rows[index], UtcMilliseconds(startedAt + 1000 * static_cast<std::int64_t>(index)));
        store->EndPass(pass, UtcMilliseconds(startedAt + 60'000));
        // A suspect pass is marked after it ends; aSuspectPassSaysSoInThePickers reads the mark
        // back in the picker label.
        if (suspect)
            store->MarkPassSuspect(pass);
        QVERIFY(store->Flush());
    }

    // Three passes a day apart. The blocked 收录 of b.example in the second is a page
    // the engine refused, which must never read as a drop.
    void RecordThreePasses()
    {
        // First pass: a.example has a ranking on page 5, while b.example and gone.example have
        // only 收录.
        RecordPass(kFirst, {Row("a.example", Cell{"约1,000"}, Cell{"seo【5】页 "}), Row("b.example", Cell{"约900"}),
                            Row("gone.example", Cell{"50"})});
        // Second pass: b.example is blocked, and gone.example is still present.
        RecordPass(kFirst + kDay, {Row("a.example", Cell{"约980"}, Cell{"seo【2】页 "}),
                                   Row("b.example", Cell{"", Outcome::kBlocked, "被拦截：搜索引擎返回了安全验证页"}),
                                   Row("gone.example", Cell{"50"})});
        // Third pass: a.example's ranking is absent beyond page 10, gone.example is missing, and
        // fresh.example appears for the first time.
        RecordPass(kFirst + 2 * kDay, {Row("a.example", Cell{"约1,230"}, Cell{"排名全部在10页以外", Outcome::kAbsent}),
                                       Row("b.example", Cell{"约700"}), Row("fresh.example", Cell{"10"})});
    }

    std::unique_ptr<ChangesWindow> OpenShown()
    {
        // Unlike comparesTheNewestTwoPassesAtFirst, this passes OwnFilesOf(...) rather than {} as
        // the second argument.
        auto window = std::make_unique<ChangesWindow>(Database(), OwnFilesOf({}, Database(), {}));
        // The spy is attached before show so an emission triggered by showing is not missed.
        QSignalSpy shown(window.get(), &ChangesWindow::ComparisonDisplayed);
        window->show();
        // A timeout only warns, so tests that expect an empty or damaged history can still check
        // the status themselves.
        if (!shown.wait(10000))
            qWarning("no comparison was shown");
        return window;
    }

    // The table as assistive technology reads it, row by row.
    static Lines ReadTable(ChangesWindow* window)
    {
        auto* view = window->findChild<QTableView*>(QStringLiteral("changesTable"));
        // Offscreen there is no accessibility bridge, so a view never tells its table
        // interface that the rows changed, as it does when a screen reader listens; a
        // fresh interface reads them as the reader would then.
        if (QAccessibleInterface* stale = QAccessible::queryAccessibleInterface(view))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(stale));
        // This new interface reflects the view's current rows, including any sorting and
        // filtering, because the view shows only those.
        QAccessibleInterface* table = QAccessible::queryAccessibleInterface(view);
        Lines lines;
        // An empty list stands for both a missing table interface and a table with no rows; the
        // empty-history tests rely on this.
        if (table == nullptr || table->tableInterface() == nullptr)
            return lines;
        QAccessibleTableInterface* cells = table->tableInterface();
        for (int row = 0; row < cells->rowCount(); ++row) {
            QStringList line;
            for (int column = 0; column < cells->columnCount(); ++column)
                line << cells->cellAt(row, column)->text(QAccessible::Name);
            lines << line;
        }
        return lines;
    }

    // The change column's accessible descriptions, row by row.
    static QStringList ChangeDescriptions(ChangesWindow* window)
    {
        auto* view = window->findChild<QTableView*>(QStringLiteral("changesTable"));
        // Unlike ReadTable this keeps the cached interface; in its one caller ReadTable runs first
        // and has just replaced that interface.
        QAccessibleInterface* table = QAccessible::queryAccessibleInterface(view);
        QStringList descriptions;
        for (int row = 0; table && table->tableInterface() && row < table->tableInterface()->rowCount(); ++row)
            descriptions << table->tableInterface()->cellAt(row, 5)->text(QAccessible::Description);
        return descriptions;
    }

    static QString Status(ChangesWindow* window)
    {
        return window->findChild<QLabel*>(QStringLiteral("changesStatus"))->text();
    }

    // Picks pass `index` (0 the newest) in a picker as a user does, and waits for the
    // comparison.
    static bool Pick(ChangesWindow* window, const char* picker, int index)
    {
        // The picker is found by object name, as given in the caller's argument.
        auto* box = window->findChild<QComboBox*>(QString::fromLatin1(picker));
        QSignalSpy shown(window, &ChangesWindow::ComparisonDisplayed);
        box->setFocus();
        // Steps one key at a time, Down toward older passes because index 0 is the newest. A key
        // that does not move the index, as at the list's end, returns false instead of looping
        // forever.
        while (box->currentIndex() != index) {
            const int before = box->currentIndex();
            QTest::keyClick(box, box->currentIndex() < index ? Qt::Key_Down : Qt::Key_Up);
            if (box->currentIndex() == before)
                return false;
        }
        // The spy was attached before the first key, so the comparison the new pick triggers is
        // caught.
        return shown.wait(10000);
    }

    static void Show(ChangesWindow* window, const char* caption)
    {
        // Clicks every radio button whose caption matches exactly; a caption that matches none
        // clicks nothing and reports nothing.
        for (QRadioButton* choice : window->findChildren<QRadioButton*>()) {
            if (choice->text() == QString::fromUtf8(caption))
                QTest::mouseClick(choice, Qt::LeftButton);
        }
    }

    std::unique_ptr<test::TemporaryDirectory> directory_;

    // moc reads the slots from this section, whatever the access before it.
private Q_SLOTS:  // NOLINT(readability-redundant-access-specifiers)
    // In the POSIX form "CST-8" the clock runs eight hours ahead of UTC, and tzset makes the C
    // library's local time use it. So kFirst at 22:13:20 UTC shows as 06:13:20 on the next day in
    // the picker labels.
    void initTestCase()
    {
        // China's time, without daylight saving, whatever the machine's zone.
        qputenv("TZ", "CST-8");
        tzset();
    }

    // Every test writes its own history file, so nothing carries over between tests.
    void init() { directory_ = std::make_unique<test::TemporaryDirectory>(); }

    void cleanup() { directory_.reset(); }

    // A pass held as suspect says so in the pickers: its answers are in doubt.
    void aSuspectPassSaysSoInThePickers()
    {
        // The earlier pass is clean; the later one is marked suspect.
        RecordPass(kFirst, {Row("a.example", Cell{"约1,000"}, Cell{"seo【5】页 "})});
        RecordPass(kFirst + kDay, {Row("a.example", Cell{"约980"}, Cell{"排名全部在10页以外", Outcome::kAbsent})},
                   true);
        const auto window = OpenShown();
        // The later picker starts on the newest pass, which is the suspect one, so its label adds
        // the suspect note after its site count.
        QCOMPARE(window->findChild<QComboBox*>(QStringLiteral("laterPass"))->currentText(),
                 QStringLiteral("2023-11-16 06:13:20（1 个网址，可疑）"));
        QCOMPARE(window->findChild<QComboBox*>(QStringLiteral("earlierPass"))->currentText(),
                 QStringLiteral("2023-11-15 06:13:20（1 个网址）"));
    }

    // The newest pass against the one before it, read off the GUI thread: a site not
    // answered in one pass, or missing from one, is said so and is never a change.
    void comparesTheNewestTwoPassesAtFirst()
    {
        RecordThreePasses();
        // Built directly rather than through OpenShown so the state before show can be checked.
        ChangesWindow window(Database(), {});
        QCOMPARE(window.windowTitle(), QStringLiteral("变化"));
        QCOMPARE(window.windowModality(), Qt::NonModal);
        QVERIFY(window.isWindow());
        // Before show no comparison exists yet; the status shows the loading text until the signal
        // arrives.
        QCOMPARE(Status(&window), QStringLiteral("正在读取历史记录…"));
        QSignalSpy shown(&window, &ChangesWindow::ComparisonDisplayed);
        window.show();
        QVERIFY(shown.wait(10000));

        auto* earlier = window.findChild<QComboBox*>(QStringLiteral("earlierPass"));
        auto* later = window.findChild<QComboBox*>(QStringLiteral("laterPass"));
        // All three passes are offered in the earlier picker.
        QCOMPARE(earlier->count(), 3);
        QCOMPARE(later->currentText(), QStringLiteral("2023-11-17 06:13:20（3 个网址）"));
        // The earlier pass's label counts its one blocked site.
        QCOMPARE(earlier->currentText(), QStringLiteral("2023-11-16 06:13:20（3 个网址，1 个被拦截）"));
        // Newest (third) pass against the middle one. a.example's 约980 to 约1,230 counts as larger,
        // and its ranking from page 2 to beyond page 10 counts as falling back. b.example was
        // blocked earlier, so its earlier value is empty and it is not a change. fresh.example and
        // gone.example each appear in only one pass.
        QCOMPARE(ReadTable(&window), (Lines{Line("a.example", "收录", "", "约980", "约1,230", "变大"),
                                            Line("a.example", "关键字排名", "seo", "第2页", "10页以外", "后退"),
                                            Line("b.example", "收录", "", "", "约700", "前一次未得到"),
                                            Line("fresh.example", "收录", "", "", "10", "仅在后一次"),
                                            Line("gone.example", "收录", "", "50", "", "仅在前一次")}));
        // The status counts every line, changed or not.
        QCOMPARE(Status(&window), QStringLiteral("共 5 行"));
        // Each line without a change says why, to the eye and to a screen reader.
        const QStringList reasons = ChangeDescriptions(&window);
        QCOMPARE(reasons.size(), 5);
        // a.example's 收录 moved, so its description is empty.
        QCOMPARE(reasons[0], QString());
        QVERIFY2(reasons[2].startsWith(QStringLiteral("前一次查询没有得到这一项")), qPrintable(reasons[2]));
        QVERIFY2(reasons[3].startsWith(QStringLiteral("前一次查询里没有这个网址")), qPrintable(reasons[3]));
        QVERIFY2(reasons[4].startsWith(QStringLiteral("后一次查询里没有这个网址")), qPrintable(reasons[4]));
    }

    void anyTwoPassesCanBePicked()
    {
        RecordThreePasses();
        auto window = OpenShown();
        // Index 2 is the oldest pass, and the later picker stays on the newest. b.example now
        // reads 约900 to 约700, a drop.
        QVERIFY(Pick(window.get(), "earlierPass", 2));
        QCOMPARE(ReadTable(window.get()), (Lines{Line("a.example", "收录", "", "约1,000", "约1,230", "变大"),
                                                 Line("a.example", "关键字排名", "seo", "第5页", "10页以外", "后退"),
                                                 Line("b.example", "收录", "", "约900", "约700", "变小"),
                                                 Line("fresh.example", "收录", "", "", "10", "仅在后一次"),
                                                 Line("gone.example", "收录", "", "50", "", "仅在前一次")}));
        // The blocked 收录 of the middle pass is no answer: against it, nothing moved.
        QVERIFY(Pick(window.get(), "laterPass", 1));
        // Index 1 in the later picker is the middle pass, where b.example was blocked. The later
        // value is empty and the line reads as not obtained, not as a drop.
        QCOMPARE(ReadTable(window.get()).value(2), Line("b.example", "收录", "", "约900", "", "后一次未得到"));
    }

    void filtersShowOnlyChangesOrOnlyDrops_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<Lines>("lines");
        QTest::addColumn<QString>("status");
        // Only a.example's two lines moved. The lines for b.example, fresh.example and
        // gone.example are not changes, so they are hidden while the total stays at 5.
        QTest::newRow("only changes") << QStringLiteral("只看变化")
                                      << Lines{Line("a.example", "收录", "", "约980", "约1,230", "变大"),
                                               Line("a.example", "关键字排名", "seo", "第2页", "10页以外", "后退")}
                                      << QStringLiteral("共 5 行，显示其中 2 行");
        // Only the ranking fall is a drop; the 收录 rise from 约980 to 约1,230 is a change but not a
        // drop.
        QTest::newRow("only drops") << QStringLiteral("只看下降")
                                    << Lines{Line("a.example", "关键字排名", "seo", "第2页", "10页以外", "后退")}
                                    << QStringLiteral("共 5 行，显示其中 1 行");
        // An empty expected list stands for the whole unfiltered table, which is checked by its
        // five lines.
        QTest::newRow("all again") << QStringLiteral("全部") << Lines{} << QStringLiteral("共 5 行");
    }

    void filtersShowOnlyChangesOrOnlyDrops()
    {
        QFETCH(QString, choice);
        QFETCH(Lines, lines);
        QFETCH(QString, status);
        RecordThreePasses();
        auto window = OpenShown();
        // Every row first selects 只看下降, so each case also checks switching away from a filter, and
        // the last one checks returning to 全部.
        Show(window.get(), "只看下降");
        Show(window.get(), choice.toUtf8().constData());
        // When the expected list is empty, only the line count is compared.
        if (!lines.isEmpty())
            QCOMPARE(ReadTable(window.get()), lines);
        else
            QCOMPARE(ReadTable(window.get()).size(), 5);
        QCOMPARE(Status(window.get()), status);
    }

    // Values sort as what they are: a page before a count, 约980 before 约1,230, and a
    // missing value last, whichever way the text would sort.
    void columnsSortByValue_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QStringList>("domains");
        // Earlier values ascending: a.example's page 2 ranking, gone.example's 50, a.example's
        // 约980, then b.example (blocked) and fresh.example (absent), which have no earlier value.
        QTest::newRow("earlier value") << 3
                                       << QStringList{QStringLiteral("a.example seo"), QStringLiteral("gone.example"),
                                                      QStringLiteral("a.example"), QStringLiteral("b.example"),
                                                      QStringLiteral("fresh.example")};
        // Later values ascending: fresh.example's 10, a.example's ranking beyond page 10,
        // b.example's 约700, a.example's 约1,230, and last gone.example, which has no later value.
        QTest::newRow("later value") << 4
                                     << QStringList{QStringLiteral("fresh.example"), QStringLiteral("a.example seo"),
                                                    QStringLiteral("b.example"), QStringLiteral("a.example"),
                                                    QStringLiteral("gone.example")};
    }

    void columnsSortByValue()
    {
        QFETCH(int, column);
        QFETCH(QStringList, domains);
        RecordThreePasses();
        auto window = OpenShown();
        auto* view = window->findChild<QTableView*>(QStringLiteral("changesTable"));
        QHeaderView* header = view->horizontalHeader();
        // Clicks the middle of the header section as a user would; the next two checks confirm
        // that the first click sorts that column ascending.
        QTest::mouseClick(
            header->viewport(), Qt::LeftButton, {},
            QPoint(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2));
        QCOMPARE(header->sortIndicatorSection(), column);
        QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
        QStringList sorted;
        for (const QStringList& line : ReadTable(window.get()))
            sorted << (line[2].isEmpty() ? line[0] : line[0] + QStringLiteral(" ") + line[2]);
        QCOMPARE(sorted, domains);
    }

    // "刷新" lists a pass that ended since the window opened. The first pick, the newest
    // two, moves on to the new newest two; passes the user picked stay picked.
    void refreshListsNewPassesAndKeepsAUsersPick_data()
    {
        QTest::addColumn<bool>("userPicked");
        QTest::addColumn<QString>("earlier");
        QTest::addColumn<QString>("later");
        // Without a user pick the window follows the newest two, so after a fourth pass the old
        // newest pass becomes the earlier side and the new pass the later side.
        QTest::newRow("first pick") << false << QStringLiteral("2023-11-17 06:13:20")
                                    << QStringLiteral("2023-11-18 06:13:20");
        // The oldest and middle passes picked by hand stay selected after the refresh.
        QTest::newRow("user's pick") << true << QStringLiteral("2023-11-15 06:13:20")
                                     << QStringLiteral("2023-11-16 06:13:20");
    }

    void refreshListsNewPassesAndKeepsAUsersPick()
    {
        QFETCH(bool, userPicked);
        QFETCH(QString, earlier);
        QFETCH(QString, later);
        RecordThreePasses();
        auto window = OpenShown();
        if (userPicked) {
            QVERIFY(Pick(window.get(), "earlierPass", 2));
            QVERIFY(Pick(window.get(), "laterPass", 1));
        }
        // The fourth pass is written a day after the third, while the window is already open.
        RecordPass(kFirst + 3 * kDay, {Row("a.example", Cell{"约1,300"})});
        QSignalSpy shown(window.get(), &ChangesWindow::ComparisonDisplayed);
        // The refresh re-reads the history; its comparison signal is awaited like the first one.
        QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("refreshPasses")), Qt::LeftButton);
        QVERIFY(shown.wait(10000));
        auto* earlierPicker = window->findChild<QComboBox*>(QStringLiteral("earlierPass"));
        auto* laterPicker = window->findChild<QComboBox*>(QStringLiteral("laterPass"));
        QCOMPARE(laterPicker->count(), 4);
        // startsWith is used because labels add a count in parentheses after the time.
        QVERIFY2(earlierPicker->currentText().startsWith(earlier), qPrintable(earlierPicker->currentText()));
        QVERIFY2(laterPicker->currentText().startsWith(later), qPrintable(laterPicker->currentText()));
    }

    void aHistoryWithoutTwoPassesSaysSo_data()
    {
        QTest::addColumn<int>("passes");
        QTest::addColumn<QString>("message");
        // The directory is fresh, so no history file exists yet.
        QTest::newRow("no file yet") << 0 << QStringLiteral("没有历史记录：还没有记录下来的查询。");
        QTest::newRow("one pass") << 1 << QStringLiteral("历史记录里只有一次查询，还没有可以比较的两次。");
    }

    void aHistoryWithoutTwoPassesSaysSo()
    {
        QFETCH(int, passes);
        QFETCH(QString, message);
        if (passes > 0)
            RecordPass(kFirst, {Row("a.example", Cell{"约1,000"})});
        auto window = OpenShown();
        QCOMPARE(Status(window.get()), message);
        QVERIFY(ReadTable(window.get()).isEmpty());
        // With nothing compared, export is disabled.
        QVERIFY(!window->findChild<QPushButton*>(QStringLiteral("exportChanges"))->isEnabled());
    }

    void aDamagedFileSaysWhy()
    {
        // The history path holds a site-list line instead of a database; the window must report
        // the file as damaged and show no lines.
        test::WriteBytes(Database(), "www.example.cn|seo\r\n");
        auto window = OpenShown();
        QVERIFY2(Status(window.get()).contains(QStringLiteral("已损坏")), qPrintable(Status(window.get())));
        QVERIFY(ReadTable(window.get()).isEmpty());
    }

    // The export holds what the window shows, in its order, written as the list's
    // export is: a byte-order mark, quoted separators, CR LF.
    void exportWritesTheShownLines()
    {
        RecordThreePasses();
        auto window = OpenShown();
        // The filter leaves two lines shown, so the export must hold exactly those two.
        Show(window.get(), "只看变化");
        QString suggested;
        const std::filesystem::path target = directory_->Path() / "changes.csv";
        // The stub records the suggested name and returns the target path, so no dialog opens.
        window->SetSavePathChooser([&](const QString& offered) {
            suggested = offered;
            return QString::fromStdString(target.string());
        });
        QStringList messages;
        window->SetMessageHandler([&](const QString& message) { messages << message; });
        QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("exportChanges")), Qt::LeftButton);
        // A successful export reports no message.
        QCOMPARE(messages, QStringList());
        // The suggested name carries the earlier and later pass times in local time.
        QVERIFY2(suggested.endsWith(QStringLiteral("tarvelo-changes-20231116-0613-20231117-0613.csv")),
                 qPrintable(suggested));
        // EF BB BF is the UTF-8 byte-order mark. 约1,230 is quoted because it contains the
        // separator, and each line ends in CR LF.
        QCOMPARE(test::ReadBytes(target), std::string("\xEF\xBB\xBF网址,项目,关键字,前一次,后一次,变化\r\n"
                                                      "a.example,收录,,约980,\"约1,230\",变大\r\n"
                                                      "a.example,关键字排名,seo,第2页,10页以外,后退\r\n"));
    }

    void exportNeverReplacesTheHistory()
    {
        RecordThreePasses();
        auto window = OpenShown();
        const std::string before = test::ReadBytes(Database());
        // The chooser returns the history database itself as the export target.
        window->SetSavePathChooser([&](const QString&) { return QString::fromStdString(Database().string()); });
        QStringList messages;
        window->SetMessageHandler([&](const QString& message) { messages << message; });
        QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("exportChanges")), Qt::LeftButton);
        // Exactly one message, saying the file was not written, and the database bytes are
        // unchanged.
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages.first().contains(QStringLiteral("文件没有写入")), qPrintable(messages.first()));
        QCOMPARE(test::ReadBytes(Database()), before);
    }
};

}  // namespace tarvelo

TARVELO_WINDOW_TEST_MAIN(tarvelo::ChangesWindowTest)
#include "changes_window_test.moc"
