/*
 * Tests each control of the main window: where it sits, what it says, whether assistive technology
 * can reach it, and how the look-up boxes, "全选", the thread count box and the skins change the
 * window or its engine. Every test opens a fresh window through the fixture, except `layout`,
 * which builds one on a path with no site list file. `StartSuite` runs once for the suite, and
 * `StartTest` and `EndTest` bracket each test. The data-driven tests pair a `_data` method, which
 * builds the rows, with a test that fetches one row per run.
 */
#include <QAccessible>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

#include "caption_width.h"
#include "gui/app/skins.h"
#include "gui/common/background_task.h"
#include "gui/common/thread_count_box.h"
#include "main_window_fixture.h"
#include "query/query_engine.h"
#include "window_test_main.h"

namespace tarvelo {

using test::Gbk;

namespace {

// Depth-first search of the accessibility tree below `parent`. Each child is compared before its
// own children are searched. The first match on both role and accessible name is returned, or
// nullptr if there is none.
QAccessibleInterface* FindAccessible(QAccessibleInterface* parent, const QString& name, QAccessible::Role role)
{
    for (int i = 0; i < parent->childCount(); ++i) {
        QAccessibleInterface* child = parent->child(i);
        // A child interface can be null, so it is skipped rather than dereferenced.
        if (!child)
            continue;
        // Both role and name must match. The label "标签1" and the box "编辑框1" share the caption
        // "线程数", and only their roles tell them apart.
        if (child->role() == role && child->text(QAccessible::Name) == name)
            return child;
        if (QAccessibleInterface* found = FindAccessible(child, name, role))
            return found;
    }
    return nullptr;
}

}  // namespace

// The main window's controls: where each sits, what it says, and what it sets.
class MainWindowTest : public QObject, private test::MainWindowFixture {
    Q_OBJECT

    // moc reads the slots from this section, whatever the access before it.
private Q_SLOTS:  // NOLINT(readability-redundant-access-specifiers)
    // If the suite cannot start, the failed check ends the suite before any test runs.
    void initTestCase() { QVERIFY(StartSuite()); }

    void init() { StartTest(); }

    void cleanup() { EndTest(); }

    void layout_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("startValue");

        // The row tag is the control's object name, which is also the name looked up with
        // `findChild`. The kind is compared as a Latin-1 class name through `inherits`. An empty
        // start value means the test checks no value for that control.
        auto row = [](const char* name, const char* kind, const QString& caption, QRect geometry,
                      const QString& start) {
            QTest::newRow(name) << QString::fromUtf8(name) << QString::fromLatin1(kind) << caption << geometry << start;
        };
        // Check boxes compare their start value against this exact string; any other value means
        // they must start unticked.
        const QString ticked = QStringLiteral("ticked");
        row("超级列表框1", "QTreeView", QStringLiteral("网站列表"), {8, 8, 1048, 408}, QStringLiteral("no rows"));
        row("选择框1", "QCheckBox", QStringLiteral("收录反链"), {24, 438, 80, 16}, ticked);
        row("选择框2", "QCheckBox", QStringLiteral("快照"), {100, 438, 52, 16}, ticked);
        row("选择框3", "QCheckBox", QStringLiteral("权重流量"), {152, 438, 72, 16}, ticked);
        row("选择框4", "QCheckBox", QStringLiteral("网站ip"), {230, 438, 60, 16}, ticked);
        row("选择框5", "QCheckBox", QStringLiteral("关键字排名"), {294, 438, 80, 16}, ticked);
        row("按钮5", "QPushButton", QStringLiteral("全选"), {391, 430, 56, 24}, {});
        row("工具按钮", "QPushButton", QStringLiteral("工具"), {463, 430, 64, 24}, {});
        row("标签1", "QLabel", QStringLiteral("线程数"), {568, 432, 40, 24}, {});
        // The box carries the label's caption as its accessible name. Role alone separates the two
        // in `FindAccessible`.
        row("编辑框1", "tarvelo::ThreadCountBox", QStringLiteral("线程数"), {624, 432, 40, 24}, QStringLiteral("5"));
        row("按钮1", "QPushButton", QStringLiteral("查询"), {696, 424, 56, 32}, {});
        row("按钮2", "QPushButton", QStringLiteral("失败重查"), {768, 424, 56, 32}, {});
        row("按钮3", "QPushButton", QStringLiteral("编辑网址"), {837, 424, 56, 32}, {});
        row("按钮4", "QPushButton", QStringLiteral("提取关键字"), {906, 424, 79, 32}, {});
        row("按钮6", "QPushButton", QStringLiteral("技术支持"), {998, 423, 56, 32}, {});
    }

    void layout()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QString, caption);
        QFETCH(QRect, geometry);
        QFETCH(QString, startValue);

        // No site list file at all: the list starts empty.
        std::filesystem::remove(siteList_);
        MainWindow window(siteList_);
        window.show();
        // Geometry and visibility are checked only once the window is exposed, so they reflect a
        // window that is really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        auto* control = window.findChild<QWidget*>(name);
        QVERIFY(control);
        // The failure message prints the control's actual class name, so a wrong kind shows what
        // was found instead.
        QVERIFY2(control->inherits(kind.toLatin1().constData()), control->metaObject()->className());
        QCOMPARE(control->parentWidget(), &window);
        QCOMPARE(control->geometry(), geometry);
        QVERIFY(control->isVisible());
        QVERIFY(control->isEnabled());
        // The control must lie wholly inside the window, not merely have the expected rectangle.
        QVERIFY(window.rect().contains(control->geometry()));
        QCOMPARE(control->accessibleName(), caption);

        if (auto* box = qobject_cast<QCheckBox*>(control)) {
            QCOMPARE(box->text(), caption);
            QCOMPARE(box->isChecked(), startValue == QStringLiteral("ticked"));
        } else if (auto* button = qobject_cast<QPushButton*>(control)) {
            QCOMPARE(button->text(), caption);
        } else if (auto* label = qobject_cast<QLabel*>(control)) {
            QCOMPARE(label->text(), caption);
            QCOMPARE(label->focusPolicy(), Qt::NoFocus);
        } else if (auto* spin = qobject_cast<ThreadCountBox*>(control)) {
            QCOMPARE(spin->text(), startValue);
            QCOMPARE(spin->alignment(), Qt::AlignCenter);
        } else if (auto* list = qobject_cast<QTreeView*>(control)) {
            QCOMPARE(list->model()->rowCount(), 0);
        }
        // Every control except the label must take Tab focus. The label was checked above to take
        // no focus at all.
        if (!qobject_cast<QLabel*>(control))
            QVERIFY(control->focusPolicy() & Qt::TabFocus);
        // The caption's width must fit the control's fixed width. For example, "快照" on 选择框2 must
        // fit within 52 pixels.
        QVERIFY2(test::CaptionWidth(control) <= geometry.width(), "caption clipped");

        // Reachable by assistive technology under its caption.
        QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&window);
        QVERIFY(root);
        QAccessibleInterface* self = QAccessible::queryAccessibleInterface(control);
        // The search runs from the window's root using the control's own role. It must lead back
        // to this very control, so an earlier match with the same name and role fails the
        // comparison below.
        QAccessibleInterface* found = FindAccessible(root, caption, self->role());
        QVERIFY2(found, "not found by its accessible name");
        QCOMPARE(found->object(), control);
    }

    void windowFrame()
    {
        const auto window = Open();
        QCOMPARE(window->windowTitle(), QStringLiteral("Tarvelo v1.0 by tarvelo.example"));
        // Minimum, maximum and current size are all equal and there is no maximize button, so the
        // window cannot be resized.
        QCOMPARE(window->size(), kMainWindowClientSize);
        QCOMPARE(window->minimumSize(), kMainWindowClientSize);
        QCOMPARE(window->maximumSize(), kMainWindowClientSize);
        QVERIFY(!(window->windowFlags() & Qt::WindowMaximizeButtonHint));

        // "工具" is a popup menu (the list's context menu and the button's), never a menu bar.
        QVERIFY(!window->findChild<QMenuBar*>());
        QMenu* tools = window->Controls().tools;
        QCOMPARE(tools->title(), QStringLiteral("工具"));
        QVERIFY(!tools->isVisible());
        QStringList items;
        // Separators are dropped, so the first four entries compared below are the first four text
        // actions.
        for (const QAction* action : tools->actions()) {
            if (!action->isSeparator())
                items << action->text();
        }
        // The two browser commands stay first, in this order.
        QCOMPARE(items.mid(0, 4), (QStringList{QStringLiteral("访问该网站"), QStringLiteral("seo详细"),
                                               QStringLiteral("复制"), QStringLiteral("导出结果…")}));
    }

    void listColumns_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("width");
        const QList<std::pair<QString, int>> columns = {
            {QStringLiteral("网址"), 120}, {QStringLiteral("查询状态"), 60}, {QStringLiteral("收录"), 80},
            {QStringLiteral("反链"), 80},  {QStringLiteral("快照"), 80},     {QStringLiteral("权重"), 50},
            {QStringLiteral("流量"), 50},  {QStringLiteral("网站ip"), 110},  {QStringLiteral("关键字排名"), 400}};
        // Each row is tagged with its column index in decimal, for example "7" for "网站ip" at 110
        // pixels.
        for (int column = 0; column < columns.size(); ++column)
            QTest::addRow("%d", column) << column << columns[column].first << columns[column].second;
    }

    void listColumns()
    {
        QFETCH(int, column);
        QFETCH(QString, caption);
        QFETCH(int, width);
        const auto window = Open();
        QTreeView* list = window->Controls().siteList;
        // All nine sections are shown. A visual index equal to the logical one means no column has
        // been moved.
        QCOMPARE(list->header()->count(), 9);
        QVERIFY(!list->header()->isHidden());
        QCOMPARE(list->model()->headerData(column, Qt::Horizontal).toString(), caption);
        QCOMPARE(list->header()->sectionSize(column), width);
        QCOMPARE(list->header()->visualIndex(column), column);
    }

    // The longest status text fits its 60-pixel column under the default skin.
    void statusTextFitsItsColumn()
    {
        const auto window = Open({QStringLiteral("a.com|k")});
        window->Store().WriteCell(0, kColumnStatus, Gbk("正在查找"));
        QTreeView* list = window->Controls().siteList;
        // The cell reaches the view's model only through this wait, so the size hint is read after
        // the text has arrived.
        QTRY_COMPARE(list->model()->index(0, kColumnStatus).data().toString(), QStringLiteral("正在查找"));
        // The width is measured for "正在查找" under the current skin. `applySkin` restores the
        // default skin so that this measurement holds.
        const int needed = list->sizeHintForIndex(list->model()->index(0, kColumnStatus)).width();
        QVERIFY2(needed <= list->header()->sectionSize(kColumnStatus), QByteArray::number(needed).constData());
    }

    // A double click selects and re-runs, never edits; a row is selected whole, alone.
    void listIsReadOnlyWithWholeRowSelection()
    {
        const auto window = Open({QStringLiteral("a.com|k"), QStringLiteral("b.com|k")});
        TickOnly(*window, -1);
        QTreeView* list = window->Controls().siteList;
        QCOMPARE(list->editTriggers(), QAbstractItemView::NoEditTriggers);

        const QPoint cell = list->visualRect(list->model()->index(1, kColumnKeywordRanking)).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell);
        // A click on one cell selects every column of its row, `kColumnCount` indexes in all.
        QCOMPARE(list->selectionModel()->selectedIndexes().size(), kColumnCount);
        QCOMPARE(window->Store().CurrentRow(), 1);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, cell);
        QVERIFY(list->viewport()->findChildren<QLineEdit*>().isEmpty());
        // The re-run swallows keys while it works; F2 is only a test once it is done.
        QTRY_VERIFY(!IsInputBlocked(window.get()));
        QTest::keyClick(list, Qt::Key_F2);
        QVERIFY(list->viewport()->findChildren<QLineEdit*>().isEmpty());
        // Even asked outright, the list opens no editor: no cell is editable.
        QTest::ignoreMessage(QtWarningMsg, "edit: editing failed");
        list->edit(list->model()->index(1, kColumnKeywordRanking));
        QVERIFY(list->viewport()->findChildren<QLineEdit*>().isEmpty());
        // The keyword cell still reads "k" after all the edit attempts.
        QCOMPARE(FromGbk(window->Store().ReadCell(1, kColumnKeywordRanking)), QStringLiteral("k"));

        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, RowCenter(*window, 0));
        // Clicking row 0 leaves exactly one selected row, so selecting a row replaces the previous
        // selection.
        QCOMPARE(list->selectionModel()->selectedRows().size(), 1);
        QCOMPARE(window->Store().CurrentRow(), 0);
    }

    void applySkin_data()
    {
        QTest::addColumn<int>("number");
        QTest::addColumn<bool>("hasSheet");
        QTest::newRow("default 2") << 2 << true;
        QTest::newRow("1, none of ours") << 1 << false;
        QTest::newRow("33, none of ours") << 33 << false;
        QTest::newRow("0") << 0 << false;
        QTest::newRow("negative") << -1 << false;
    }

    void applySkin()
    {
        QFETCH(int, number);
        QFETCH(bool, hasSheet);
        // A non-empty sheet is set first. A skin with no sheet must then clear it, or the
        // `hasSheet` false rows fail.
        qApp->setStyleSheet(QStringLiteral("QWidget {}"));
        ApplySkin(number);
        QCOMPARE(!qApp->styleSheet().isEmpty(), hasSheet);
        if (hasSheet)
            QVERIFY(qApp->styleSheet().contains(QStringLiteral("QPushButton")));
        // The default skin is put back so later tests measure text under it.
        ApplySkin(kDefaultSkin);
    }

    void threadCountBoxSteps_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("presses");
        QTest::addColumn<QString>("expected");
        QTest::newRow("up from 5") << QStringLiteral("5") << int(Qt::Key_Up) << 1 << QStringLiteral("6");
        // Steps stop at the bounds. For example, 98 pressed up five times gives 99, 100, then
        // stays at 100.
        QTest::newRow("stops at 100") << QStringLiteral("98") << int(Qt::Key_Up) << 5 << QStringLiteral("100");
        QTest::newRow("stops at 1") << QStringLiteral("3") << int(Qt::Key_Down) << 5 << QStringLiteral("1");
        QTest::newRow("fraction truncated") << QStringLiteral("2.9") << int(Qt::Key_Up) << 1 << QStringLiteral("3");
        // Text that is not a number steps as if it were 1, so one press up gives "2".
        QTest::newRow("from no number") << QStringLiteral("abc") << int(Qt::Key_Up) << 1 << QStringLiteral("2");
        // An empty box counts as 1, as it does for a pass.
        QTest::newRow("up from empty") << QString() << int(Qt::Key_Up) << 1 << QStringLiteral("2");
        // An empty box counts as 1, which is already the minimum, so a step down leaves the text
        // empty.
        QTest::newRow("down from empty") << QString() << int(Qt::Key_Down) << 1 << QString();
        // A value above the range counts as 100, so one step down gives "99".
        QTest::newRow("above range") << QStringLiteral("500") << int(Qt::Key_Down) << 1 << QStringLiteral("99");
        QTest::newRow("page up") << QStringLiteral("95") << int(Qt::Key_PageUp) << 1 << QStringLiteral("100");
    }

    void threadCountBoxSteps()
    {
        QFETCH(QString, start);
        QFETCH(int, key);
        QFETCH(int, presses);
        QFETCH(QString, expected);
        // The box is tested on its own, outside any window.
        ThreadCountBox box;
        box.setText(start);
        box.show();
        for (int i = 0; i < presses; ++i)
            QTest::keyClick(&box, Qt::Key(key));
        QCOMPARE(box.text(), expected);
    }

    // Assistive technology reads the box as a value within its range: the number a step
    // would start from.
    void threadCountBoxIsAnAccessibleValue_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        QTest::newRow("start value") << QStringLiteral("5") << 5;
        QTest::newRow("fraction truncated") << QStringLiteral("2.9") << 2;
        QTest::newRow("not a number") << QStringLiteral("abc") << 1;
        QTest::newRow("empty") << QString() << 1;
        QTest::newRow("above range") << QStringLiteral("500") << 100;
    }

    void threadCountBoxIsAnAccessibleValue()
    {
        QFETCH(QString, text);
        QFETCH(int, value);
        const auto window = Open();
        ThreadCountBox* box = window->Controls().threadCount;
        box->setText(text);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(box);
        QVERIFY(accessible);
        QAccessibleValueInterface* number = accessible->valueInterface();
        QVERIFY(number);
        // The current value follows the same reading as a step: 2.9 gives 2, "abc" and empty give
        // 1, and 500 gives 100. The Value text below stays the raw text.
        QCOMPARE(number->currentValue(), QVariant(value));
        QCOMPARE(number->minimumValue(), QVariant(1));
        QCOMPARE(number->maximumValue(), QVariant(100));
        QCOMPARE(number->minimumStepSize(), QVariant(1));
        QCOMPARE(accessible->text(QAccessible::Value), text);

        number->setCurrentValue(42);
        QCOMPARE(box->text(), QStringLiteral("42"));
        // A value set above the range is clamped to 100 when written into the box.
        number->setCurrentValue(1000);
        QCOMPARE(box->text(), QStringLiteral("100"));
    }

    void threadCountBoxTakesAnyText()
    {
        const auto window = Open();
        ThreadCountBox* box = window->Controls().threadCount;
        box->setFocus();
        box->selectAll();
        // Any characters are accepted while typing, and losing focus does not correct them.
        QTest::keyClicks(box, QStringLiteral("x-2.5 t"));
        QCOMPARE(box->text(), QStringLiteral("x-2.5 t"));
        box->clearFocus();
        QCOMPARE(box->text(), QStringLiteral("x-2.5 t"));
    }

    void selectAll_data()
    {
        QTest::addColumn<QList<bool>>("before");
        QTest::newRow("none ticked") << QList<bool>{false, false, false, false, false};
        QTest::newRow("all ticked") << QList<bool>{true, true, true, true, true};
        QTest::newRow("some ticked") << QList<bool>{true, false, true, false, false};
    }

    void selectAll()
    {
        QFETCH(QList<bool>, before);
        const auto window = Open();
        const auto& boxes = window->Controls().lookups;
        // Each data row holds five flags, one for each look-up box, by index.
        for (int i = 0; i < 5; ++i)
            boxes[i]->setChecked(before[i]);
        QTest::mouseClick(window->Controls().selectAll, Qt::LeftButton);
        for (QCheckBox* box : boxes)
            QVERIFY(box->isChecked());
        LookupSwitches& s = window->Engine().Switches();
        // Every engine switch for every look-up must be on after "全选", not only the boxes.
        for (const Lookup lookup : kAllLookups)
            QVERIFY(s[lookup].load());
    }

    void checkBoxesDriveSwitches_data()
    {
        QTest::addColumn<int>("box");
        // Rows are tagged "选择框1" to "选择框5", matching the boxes' object names.
        for (int box = 0; box < 5; ++box)
            QTest::addRow("选择框%d", box + 1) << box;
    }

    void checkBoxesDriveSwitches()
    {
        QFETCH(int, box);
        const auto window = Open();
        LookupSwitches& s = window->Engine().Switches();
        // Box index i drives the switch for `kAllLookups[i]`, so the box order and the
        // `kAllLookups` order must agree.
        const auto flags = [&s](int i) { return &s[kAllLookups[static_cast<std::size_t>(i)]]; };
        QCheckBox* control = window->Controls().lookups[box];
        QTest::mouseClick(control, Qt::LeftButton);
        // One click unticks only that box. Its switch turns off while the other four stay on, and
        // a second click turns all five on again.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(flags(i)->load(), i != box);
        QTest::mouseClick(control, Qt::LeftButton);
        for (int i = 0; i < 5; ++i)
            QVERIFY(flags(i)->load());
    }
};

}  // namespace tarvelo

// The test class is defined in this .cpp file, so its moc output is included at the end for
// `Q_OBJECT` to link.
TARVELO_WINDOW_TEST_MAIN(tarvelo::MainWindowTest)
#include "main_window_test.moc"
