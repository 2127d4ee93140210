/*
 * Checks what the main window hands to the browser and which side windows it opens. The fixture
 * collects each URL it is asked to open in opened_, and every browser test compares that list. The
 * tools context menu is driven both by mouse and by keyboard, and BrowserUrl is checked for how
 * typed text becomes a QUrl. Modal dialogs are caught by a 10 ms timer that reads and closes
 * whatever modal widget is active, because the click or trigger that opens one returns only after
 * it is closed.
 */
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include "main_window_fixture.h"
#include "window_test_main.h"

namespace tarvelo {

// What the main window opens: the browser from its menu and buttons, and its side windows.
class MainWindowMenuTest : public QObject, private test::MainWindowFixture {
    Q_OBJECT

    // moc reads the slots from this section, whatever the access before it.
private Q_SLOTS:  // NOLINT(readability-redundant-access-specifiers)
    void initTestCase() { QVERIFY(StartSuite()); }

    void init() { StartTest(); }

    void cleanup() { EndTest(); }

    void supportButtonOpensMakerSearch()
    {
        const auto window = Open();
        QTest::mouseClick(window->Controls().support, Qt::LeftButton);
        // The support button opens a search URL for the program maker's name.
        QCOMPARE(opened_, QStringList{QStringLiteral("http://www.baidu.com/s?wd=tarvelo.example")});
    }

    void contextMenu_data()
    {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<int>("item");
        QTest::addColumn<QString>("url");
        const QString visit = QStringLiteral("http://");
        const QString seo = QStringLiteral("http://www.aizhan.com/siteall/");
        // Each domain is tried with both menu items, 0 for visit and 1 for SEO details; the
        // leading-space and non-ASCII domains show the URL is built by plain concatenation, with
        // no trimming.
        for (const QString& domain : {QStringLiteral("b.com"), QStringLiteral(" b.com"), QStringLiteral("例子.中国")}) {
            // addRow formats with %s, so the domain is passed as UTF-8 bytes.
            const QByteArray name = domain.toUtf8();
            QTest::addRow("visit '%s'", name.constData()) << domain << 0 << visit + domain;
            QTest::addRow("seo '%s'", name.constData()) << domain << 1 << seo + domain;
        }
    }

    // A right click on a row makes it current, pops up "工具" at the pointer, and the
    // chosen item opens its URL for that row's domain, taken unchanged.
    void contextMenu()
    {
        QFETCH(QString, domain);
        QFETCH(int, item);
        QFETCH(QString, url);
        // The tested domain sits in the middle row, so a menu that acted on the first or last row
        // would fail.
        const auto window = Open({QStringLiteral("c.com|k"), domain + QStringLiteral("|k"), QStringLiteral("a.com|k")});
        QTreeView* list = window->Controls().siteList;
        // Making row 0 current first means the right click must move the current row, not just set
        // it from none.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, RowCenter(*window, 0));
        QCOMPARE(window->Store().CurrentRow(), 0);

        RightClickRow(*window, 1);
        QMenu* tools = window->Controls().tools;
        QTRY_VERIFY(tools->isVisible());
        QCOMPARE(QApplication::activePopupWidget(), tools);
        QCOMPARE(window->Store().CurrentRow(), 1);
        QCOMPARE(list->selectionModel()->selectedRows().size(), 1);
        QCOMPARE(list->selectionModel()->selectedRows().first().row(), 1);
        const QPoint pointer = list->viewport()->mapToGlobal(RowCenter(*window, 1));
        // The menu's top-left corner must lie within 2 pixels, in Manhattan distance, of the
        // pointer's global position.
        QVERIFY((tools->geometry().topLeft() - pointer).manhattanLength() <= 2);

        QAction* action = tools->actions().at(item);
        // The click lands at the centre of the chosen action's own rectangle inside the menu.
        QTest::mouseClick(tools, Qt::LeftButton, {}, tools->actionGeometry(action).center());
        QTRY_VERIFY(!tools->isVisible());
        QCOMPARE(opened_, QStringList{url});
    }

    void contextMenuWorksFromTheKeyboard()
    {
        const auto window = Open({QStringLiteral("a.com|k")});
        RightClickRow(*window, 0);
        QMenu* tools = window->Controls().tools;
        QTRY_VERIFY(tools->isVisible());
        // No action starts active, so the first Down reaches the first item and the second reaches
        // seoDetails.
        QTest::keyClick(tools, Qt::Key_Down);
        QTest::keyClick(tools, Qt::Key_Down);
        QCOMPARE(tools->activeAction(), window->Controls().seoDetails);
        QTest::keyClick(tools, Qt::Key_Return);
        QTRY_VERIFY(!tools->isVisible());
        QCOMPARE(opened_, QStringList{QStringLiteral("http://www.aizhan.com/siteall/a.com")});
    }

    void rightClickOffTheRowsShowsNoMenu()
    {
        const auto window = Open({QStringLiteral("a.com|k")});
        QTreeView* list = window->Controls().siteList;
        QWidget* viewport = list->viewport();
        // A point 5 pixels above the viewport's bottom lies below the only row; the next check
        // confirms no index is there.
        const QPoint below(20, viewport->height() - 5);
        QVERIFY(!list->indexAt(below).isValid());
        // The event is sent straight to the viewport, as a right click there would deliver it.
        QContextMenuEvent event(QContextMenuEvent::Mouse, below, viewport->mapToGlobal(below));
        QApplication::sendEvent(viewport, &event);
        QCoreApplication::processEvents();
        QVERIFY(!window->Controls().tools->isVisible());
        // Clicking off the rows also leaves the current row unset.
        QCOMPARE(window->Store().CurrentRow(), -1);
    }

    void browserUrl_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QByteArray>("encoded");
        QTest::newRow("plain") << QStringLiteral("http://a.com") << true << QStringLiteral("a.com")
                               << QByteArray("http://a.com");
        // The space stays part of the path: toEncoded gives it as %20 while toString still returns
        // the text unchanged.
        QTest::newRow("space in path kept as %20")
            << QStringLiteral("http://www.aizhan.com/siteall/ a.com") << true << QStringLiteral("www.aizhan.com")
            << QByteArray("http://www.aizhan.com/siteall/%20a.com");
        // host() keeps the Unicode name, while toEncoded gives its ASCII-compatible form.
        QTest::newRow("non-ASCII host kept")
            << QStringLiteral("http://例子.中国") << true << QStringLiteral("例子.中国")
            << QByteArray("http://xn--fsqu00a.xn--fiqs8s");
        QTest::newRow("search with non-ASCII")
            << QStringLiteral("http://www.aizhan.com/siteall/例子.中国") << true << QStringLiteral("www.aizhan.com")
            << QByteArray("http://www.aizhan.com/siteall/%E4%BE%8B%E5%AD%90.%E4%B8%AD%E5%9B%BD");
        // No browser can reach a host with a space; the command passes silently.
        QTest::newRow("space in host") << QStringLiteral("http:// a.com") << false << QString() << QByteArray();
    }

    void browserUrl()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(QString, host);
        QFETCH(QByteArray, encoded);
        const QUrl url = BrowserUrl(text);
        QCOMPARE(url.isValid(), valid);
        if (valid) {
            QCOMPARE(url.host(), host);
            QCOMPARE(url.toEncoded(), encoded);
            // toString must give back the exact text, so BrowserUrl neither trims nor rewrites
            // what it is given.
            QCOMPARE(url.toString(), text);
        }
    }

    void sideWindowsOpenModally_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("title");
        QTest::newRow("编辑网址") << QStringLiteral("按钮3") << QStringLiteral("编辑网址");
        QTest::newRow("提取关键字") << QStringLiteral("按钮4") << QStringLiteral("提取关键字");
    }

    void sideWindowsOpenModally()
    {
        QFETCH(QString, button);
        QFETCH(QString, title);
        const auto window = Open({QStringLiteral("a.com|k")});
        QString seenTitle;
        bool modal = false;
        QWidget* owner = nullptr;
        QTimer watcher;
        // The timer fires inside the modal loop that the click starts; it records the dialog's
        // title, modality and parent, then closes it so mouseClick can return.
        connect(&watcher, &QTimer::timeout, this, [&] {
            if (QWidget* dialog = QApplication::activeModalWidget()) {
                seenTitle = dialog->windowTitle();
                modal = dialog->isModal();
                owner = dialog->parentWidget();
                dialog->close();
            }
        });
        watcher.start(10);
        // The side windows are found by their button object names, "按钮3" and "按钮4".
        QTest::mouseClick(window->findChild<QPushButton*>(button), Qt::LeftButton);
        watcher.stop();
        QCOMPARE(seenTitle, title);
        QVERIFY(modal);
        // The dialog must be parented to the main window, not left top-level.
        QCOMPARE(owner, window.get());
        // After the close no modal widget remains active.
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        // Opening and closing the side window leaves the list's single row in place.
        QCOMPARE(window->Store().RowCount(), 1);
    }

    // "关于" names the folder the list, settings and history are kept in, so a user
    // can tell an installed program's folder from a portable one.
    void aboutNamesTheFolderInUse()
    {
        const auto window = Open({QStringLiteral("a.com|k")});
        QAction* about = window->Controls().about;
        QVERIFY(about);
        // "关于" must be the last item of the tools menu.
        QCOMPARE(window->Controls().tools->actions().last(), about);
        QString seenText;
        QWidget* owner = nullptr;
        QTimer watcher;
        connect(&watcher, &QTimer::timeout, this, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                seenText = box->text();
                owner = box->parentWidget();
                box->close();
            }
        });
        watcher.start(10);
        about->trigger();
        watcher.stop();
        // dir_ is the fixture's scratch folder, which holds the list here, so the box must name
        // that path.
        QVERIFY2(seenText.contains(dir_.path()), qPrintable(seenText));
        // The list here is in a scratch folder, not beside the program.
        QVERIFY2(!seenText.contains(QStringLiteral("便携")), qPrintable(seenText));
        // The message box is owned by the main window.
        QCOMPARE(owner, window.get());
    }
};

}  // namespace tarvelo

TARVELO_WINDOW_TEST_MAIN(tarvelo::MainWindowMenuTest)
#include "main_window_menu_test.moc"
