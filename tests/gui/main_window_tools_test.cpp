#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <filesystem>
#include <fstream>
#include <functional>

#include "gui/app/main_window.h"
#include "gui/app/url_opener.h"
#include "gui/changes/changes_window.h"
#include "gui/common/thread_count_box.h"
#include "support/gbk.h"
#include "window_test_main.h"

namespace tarvelo {

using test::Gbk;

class MainWindowToolsTest : public QObject {
    Q_OBJECT

private:
    // A shown, active main window over a site list of `lines` (UTF-8 here, GBK in the file).
    std::unique_ptr<MainWindow> Open(const QStringList& lines)
    {
        std::string bytes;
        for (const QString& line : lines)
            bytes += Gbk(line.toStdString()) + "\r\n";
        std::ofstream(siteList_, std::ios::binary | std::ios::trunc) << bytes;
        auto window = std::make_unique<MainWindow>(siteList_);
        window->show();
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window.get()))
            qWarning("main window not active");
        return window;
    }

    // Runs `press`, which opens the "工具" menu and waits in it until it closes; `inMenu`
    // runs once the menu is up and must close it. False when the menu never came up or
    // stayed open.
    static bool WithMenuOpen(QMenu* tools, const std::function<void()>& press, const std::function<void()>& inMenu)
    {
        bool seen = false;
        QTimer watcher;
        QObject::connect(&watcher, &QTimer::timeout, tools, [&] {
            if (seen || QApplication::activePopupWidget() != tools || !tools->isVisible())
                return;
            seen = true;
            inMenu();
        });
        watcher.start(10);
        // Never hangs: with no menu, nothing waits.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, tools, [tools] { tools->close(); });
        guard.start(10000);
        // The button runs its menu in a loop of its own: this returns once it closed.
        press();
        return seen && !tools->isVisible();
    }

    static QStringList EnabledItems(const QMenu* tools)
    {
        QStringList items;
        for (const QAction* action : tools->actions()) {
            if (!action->isSeparator() && action->isEnabled())
                items << action->text();
        }
        return items;
    }

    QTemporaryDir dir_;
    std::filesystem::path siteList_;
    QStringList opened_;

    // moc reads the slots from this section, whatever the access before it.
private Q_SLOTS:  // NOLINT(readability-redundant-access-specifiers)
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        siteList_ = std::filesystem::path(dir_.path().toStdString()) / "site-list.txt";
    }

    void init()
    {
        opened_.clear();
        SetUrlOpenerForTesting([this](const QString& url) { opened_ << url; });
    }

    void cleanup()
    {
        SetUrlOpenerForTesting({});
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
    }

    // The button takes free space: it overlaps no other control of the window, and
    // stays in the button row between "全选" and "线程数".
    void buttonOverlapsNoOtherControl()
    {
        const auto window = Open({QStringLiteral("a.com|k")});
        QPushButton* button = window->Controls().toolsButton;
        QVERIFY(button);
        QCOMPARE(button->parentWidget(), window.get());
        QCOMPARE(button->menu(), window->Controls().tools);
        QVERIFY(button->isVisible());
        for (QWidget* other : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (other == button || other->isWindow() || !other->isVisible())
                continue;
            QVERIFY2(!other->geometry().intersects(button->geometry()), qPrintable(other->objectName()));
        }
        QVERIFY(button->geometry().left() > window->Controls().selectAll->geometry().right());
        QVERIFY(button->geometry().right() < window->Controls().threadCountLabel->geometry().left());
        QVERIFY(window->rect().contains(button->geometry()));
    }

    void tabReachesTheButtonAfterSelectAll()
    {
        const auto window = Open({QStringLiteral("a.com|k")});
        const MainWindowControls& c = window->Controls();
        c.selectAll->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), c.selectAll);
        QTest::keyClick(c.selectAll, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), c.toolsButton);
        QTest::keyClick(c.toolsButton, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), c.threadCount);
        QTest::keyClick(c.threadCount, Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), c.toolsButton);
    }

    void buttonIsAMenuButtonToAssistiveTechnology()
    {
        const auto window = Open({QStringLiteral("a.com|k")});
        QAccessibleInterface* button = QAccessible::queryAccessibleInterface(window->Controls().toolsButton);
        QVERIFY(button);
        QCOMPARE(button->text(QAccessible::Name), QStringLiteral("工具"));
        QCOMPARE(button->role(), QAccessible::ButtonMenu);
        QAccessibleActionInterface* actions = button->actionInterface();
        QVERIFY(actions);
        const QStringList keys = actions->keyBindingsForAction(QAccessibleActionInterface::pressAction());
        QVERIFY2(keys.contains(QKeySequence(Qt::ALT | Qt::Key_T).toString()), qPrintable(keys.join(u' ')));
    }

    // The same menu opens from each way in: a click, the keyboard on the focused
    // button, and Alt+T from anywhere in the window.
    void eachWayInOpensTheMenu_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("click") << QStringLiteral("click");
        QTest::newRow("space on the button") << QStringLiteral("space");
        QTest::newRow("Alt+T in the list") << QStringLiteral("alt-t");
    }

    void eachWayInOpensTheMenu()
    {
        QFETCH(QString, way);
        const auto window = Open({QStringLiteral("a.com|k")});
        const MainWindowControls& c = window->Controls();
        const auto press = [&] {
            if (way == QStringLiteral("click")) {
                QTest::mouseClick(c.toolsButton, Qt::LeftButton);
            } else if (way == QStringLiteral("space")) {
                c.toolsButton->setFocus();
                QTest::keyClick(c.toolsButton, Qt::Key_Space);
            } else {
                c.siteList->setFocus();
                QTest::keyClick(c.siteList, Qt::Key_T, Qt::AltModifier);
            }
        };
        QStringList items;
        QVERIFY(WithMenuOpen(c.tools, press, [&] {
            for (const QAction* action : c.tools->actions()) {
                if (!action->isSeparator())
                    items << action->text();
            }
            c.tools->close();
        }));
        QCOMPARE(items.mid(0, 2), (QStringList{QStringLiteral("访问该网站"), QStringLiteral("seo详细")}));
        QVERIFY(items.contains(QStringLiteral("历史记录")));
        QCOMPARE(opened_, QStringList());
    }

    // With a row current, the button's menu acts on it as the context menu does; with
    // none, the items that need a row are greyed instead of doing nothing.
    void rowItemsFollowTheCurrentRow_data()
    {
        QTest::addColumn<QString>("currentSite");
        QTest::addColumn<bool>("rowItemsEnabled");
        QTest::newRow("no current row") << QString() << false;
        QTest::newRow("a row current") << QStringLiteral("b.com") << true;
    }

    void rowItemsFollowTheCurrentRow()
    {
        QFETCH(QString, currentSite);
        QFETCH(bool, rowItemsEnabled);
        const auto window = Open({QStringLiteral("a.com|k"), QStringLiteral("b.com|k"), QStringLiteral("c.com|k")});
        const MainWindowControls& c = window->Controls();
        if (!currentSite.isEmpty()) {
            QTreeView* list = c.siteList;
            const QModelIndexList found =
                list->model()->match(list->model()->index(0, 0), Qt::DisplayRole, currentSite);
            QCOMPARE(found.size(), 1);
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(found.first()).center());
            QCOMPARE(window->Store().CurrentRow(), found.first().row());
        } else {
            QCOMPARE(window->Store().CurrentRow(), -1);
        }
        QStringList enabled;
        QVERIFY(WithMenuOpen(
            c.tools, [&] { QTest::mouseClick(c.toolsButton, Qt::LeftButton); },
            [&] {
                enabled = EnabledItems(c.tools);
                QTest::mouseClick(c.tools, Qt::LeftButton, {}, c.tools->actionGeometry(c.visitSite).center());
                // A greyed item leaves the menu open.
                c.tools->close();
            }));
        for (const QString& item :
             {QStringLiteral("访问该网站"), QStringLiteral("seo详细"), QStringLiteral("历史记录")})
            QCOMPARE(enabled.contains(item), rowItemsEnabled);
        QVERIFY(enabled.contains(QStringLiteral("导出结果…")));
        QVERIFY(enabled.contains(QStringLiteral("关于")));
        QCOMPARE(opened_, rowItemsEnabled ? QStringList{QStringLiteral("http://") + currentSite} : QStringList());
    }

    // "变化" follows "历史记录" and opens the comparison in a window of its own that
    // leaves the list usable, with or without a current row.
    void changesItemOpensTheComparisonBesideTheList()
    {
        const auto window = Open({QStringLiteral("a.com|k")});
        const MainWindowControls& c = window->Controls();
        const QList<QAction*> items = c.tools->actions();
        QCOMPARE(items.indexOf(c.changes), items.indexOf(c.history) + 1);
        QCOMPARE(c.changes->text(), QStringLiteral("变化"));
        QVERIFY(WithMenuOpen(
            c.tools, [&] { QTest::mouseClick(c.toolsButton, Qt::LeftButton); },
            [&] {
                QVERIFY(c.changes->isEnabled());
                QTest::mouseClick(c.tools, Qt::LeftButton, {}, c.tools->actionGeometry(c.changes).center());
                c.tools->close();
            }));
        auto* changes = window->findChild<ChangesWindow*>();
        QVERIFY(changes);
        QSignalSpy shown(changes, &ChangesWindow::ComparisonDisplayed);
        QVERIFY(changes->isVisible());
        QVERIFY(changes->isWindow());
        QCOMPARE(changes->windowModality(), Qt::NonModal);
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        QVERIFY(changes->testAttribute(Qt::WA_DeleteOnClose));
        QVERIFY(shown.wait(10000));
    }
};

}  // namespace tarvelo

TARVELO_WINDOW_TEST_MAIN(tarvelo::MainWindowToolsTest)
#include "main_window_tools_test.moc"
