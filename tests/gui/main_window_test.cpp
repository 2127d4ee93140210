#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

#include "caption_width.h"
#include "gui/app/main_window.h"
#include "gui/app/skins.h"
#include "gui/app/url_opener.h"
#include "gui/common/background_task.h"
#include "gui/common/gbk_qstring.h"
#include "gui/common/thread_count_box.h"
#include "query/query_engine.h"
#include "sitelist/row_store.h"
#include "support/bounded_wait.h"
#include "support/fixture_server.h"
#include "support/gate.h"
#include "support/gbk.h"
#include "web/endpoints.h"
#include "window_test_main.h"

namespace tarvelo {

using test::Gbk;

namespace {

using namespace std::chrono_literals;

// An ip138 page showing `address`.
std::string IpPage(const std::string& address)
{
    return "<table><tr><td><h1><font color=blue>ip>>" + address + "</font></h1></td></tr></table>";
}

// Every host a look-up may reach goes to `server`, so no test can touch the network
// whatever boxes end up ticked.
void RouteAllHosts(test::FixtureServer& server)
{
    for (std::string_view host : {kSearchHost, kRankHost, kSiteInfoHost, kIpLookupHost})
        server.Route(std::string(host));
}

QAccessibleInterface* FindAccessible(QAccessibleInterface* parent, const QString& name, QAccessible::Role role)
{
    for (int i = 0; i < parent->childCount(); ++i) {
        QAccessibleInterface* child = parent->child(i);
        if (!child)
            continue;
        if (child->role() == role && child->text(QAccessible::Name) == name)
            return child;
        if (QAccessibleInterface* found = FindAccessible(child, name, role))
            return found;
    }
    return nullptr;
}

QStringList Column(const RowStore& store, int column)
{
    QStringList cells;
    for (int row = 0; row < store.RowCount(); ++row)
        cells << FromGbk(store.ReadCell(row, column));
    return cells;
}

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private:
    // A shown main window over a site list of `lines` (UTF-8 here, GBK in the file).
    std::unique_ptr<MainWindow> Open(const QStringList& lines = {})
    {
        std::string bytes;
        for (const QString& line : lines)
            bytes += Gbk(line.toStdString()) + "\r\n";
        std::ofstream(siteList_, std::ios::binary | std::ios::trunc) << bytes;
        auto window = std::make_unique<MainWindow>(siteList_);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            qWarning("main window not exposed");
        return window;
    }

    static QPoint RowCenter(MainWindow& window, int row)
    {
        QTreeView* list = window.Controls().siteList;
        return list->visualRect(list->model()->index(row, 0)).center();
    }

    // Ticks only the box of look-up `index` (0 to 4), or none for -1.
    static void TickOnly(MainWindow& window, int index)
    {
        for (int i = 0; i < 5; ++i)
            window.Controls().lookups[i]->setChecked(i == index);
    }

    static void RightClickRow(MainWindow& window, int row)
    {
        QWidget* viewport = window.Controls().siteList->viewport();
        const QPoint position = RowCenter(window, row);
        QContextMenuEvent event(QContextMenuEvent::Mouse, position, viewport->mapToGlobal(position));
        QApplication::sendEvent(viewport, &event);
    }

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

    void layout_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("startValue");

        auto row = [](const char* name, const char* kind, const QString& caption, QRect geometry,
                      const QString& start) {
            QTest::newRow(name) << QString::fromUtf8(name) << QString::fromLatin1(kind) << caption << geometry << start;
        };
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
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        auto* control = window.findChild<QWidget*>(name);
        QVERIFY(control);
        QVERIFY2(control->inherits(kind.toLatin1().constData()), control->metaObject()->className());
        QCOMPARE(control->parentWidget(), &window);
        QCOMPARE(control->geometry(), geometry);
        QVERIFY(control->isVisible());
        QVERIFY(control->isEnabled());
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
        if (!qobject_cast<QLabel*>(control))
            QVERIFY(control->focusPolicy() & Qt::TabFocus);
        QVERIFY2(test::CaptionWidth(control) <= geometry.width(), "caption clipped");

        // Reachable by assistive technology under its caption.
        QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&window);
        QVERIFY(root);
        QAccessibleInterface* self = QAccessible::queryAccessibleInterface(control);
        QAccessibleInterface* found = FindAccessible(root, caption, self->role());
        QVERIFY2(found, "not found by its accessible name");
        QCOMPARE(found->object(), control);
    }

    void windowFrame()
    {
        const auto window = Open();
        QCOMPARE(window->windowTitle(), QStringLiteral("Tarvelo v1.0 by tarvelo.example"));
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
        QTRY_COMPARE(list->model()->index(0, kColumnStatus).data().toString(), QStringLiteral("正在查找"));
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
        QCOMPARE(FromGbk(window->Store().ReadCell(1, kColumnKeywordRanking)), QStringLiteral("k"));

        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, RowCenter(*window, 0));
        QCOMPARE(list->selectionModel()->selectedRows().size(), 1);
        QCOMPARE(window->Store().CurrentRow(), 0);
    }

    // Creation applies the skin and then loads the list, last line on top.
    void creationAppliesSkinThenLoadsList()
    {
        qApp->setStyleSheet({});
        const auto window = Open({QStringLiteral("a.com|seo,优化"), QStringLiteral("例子.com|空")});
        QVERIFY(!qApp->styleSheet().isEmpty());
        QCOMPARE(Column(window->Store(), kColumnSite),
                 (QStringList{QStringLiteral("例子.com"), QStringLiteral("a.com")}));
        QCOMPARE(Column(window->Store(), kColumnKeywordRanking),
                 (QStringList{QStringLiteral("空"), QStringLiteral("seo,优化")}));
        QAbstractItemModel* model = window->Controls().siteList->model();
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(model->index(0, kColumnSite).data().toString(), QStringLiteral("例子.com"));
        for (int column = kColumnStatus; column <= kColumnSiteIp; ++column)
            QCOMPARE(model->index(1, column).data().toString(), QString());
        QCOMPARE(window->Store().CurrentRow(), -1);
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
        qApp->setStyleSheet(QStringLiteral("QWidget {}"));
        ApplySkin(number);
        QCOMPARE(!qApp->styleSheet().isEmpty(), hasSheet);
        if (hasSheet)
            QVERIFY(qApp->styleSheet().contains(QStringLiteral("QPushButton")));
        ApplySkin(kDefaultSkin);
    }

    void threadCountBoxSteps_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("presses");
        QTest::addColumn<QString>("expected");
        QTest::newRow("up from 5") << QStringLiteral("5") << int(Qt::Key_Up) << 1 << QStringLiteral("6");
        QTest::newRow("stops at 100") << QStringLiteral("98") << int(Qt::Key_Up) << 5 << QStringLiteral("100");
        QTest::newRow("stops at 1") << QStringLiteral("3") << int(Qt::Key_Down) << 5 << QStringLiteral("1");
        QTest::newRow("fraction truncated") << QStringLiteral("2.9") << int(Qt::Key_Up) << 1 << QStringLiteral("3");
        QTest::newRow("from no number") << QStringLiteral("abc") << int(Qt::Key_Up) << 1 << QStringLiteral("2");
        // An empty box counts as 1, as it does for a pass.
        QTest::newRow("up from empty") << QString() << int(Qt::Key_Up) << 1 << QStringLiteral("2");
        QTest::newRow("down from empty") << QString() << int(Qt::Key_Down) << 1 << QString();
        QTest::newRow("above range") << QStringLiteral("500") << int(Qt::Key_Down) << 1 << QStringLiteral("99");
        QTest::newRow("page up") << QStringLiteral("95") << int(Qt::Key_PageUp) << 1 << QStringLiteral("100");
    }

    void threadCountBoxSteps()
    {
        QFETCH(QString, start);
        QFETCH(int, key);
        QFETCH(int, presses);
        QFETCH(QString, expected);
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
        QCOMPARE(number->currentValue(), QVariant(value));
        QCOMPARE(number->minimumValue(), QVariant(1));
        QCOMPARE(number->maximumValue(), QVariant(100));
        QCOMPARE(number->minimumStepSize(), QVariant(1));
        QCOMPARE(accessible->text(QAccessible::Value), text);

        number->setCurrentValue(42);
        QCOMPARE(box->text(), QStringLiteral("42"));
        number->setCurrentValue(1000);
        QCOMPARE(box->text(), QStringLiteral("100"));
    }

    void threadCountBoxTakesAnyText()
    {
        const auto window = Open();
        ThreadCountBox* box = window->Controls().threadCount;
        box->setFocus();
        box->selectAll();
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
        for (int i = 0; i < 5; ++i)
            boxes[i]->setChecked(before[i]);
        QTest::mouseClick(window->Controls().selectAll, Qt::LeftButton);
        for (QCheckBox* box : boxes)
            QVERIFY(box->isChecked());
        LookupSwitches& s = window->Engine().Switches();
        for (const Lookup lookup : kAllLookups)
            QVERIFY(s[lookup].load());
    }

    void checkBoxesDriveSwitches_data()
    {
        QTest::addColumn<int>("box");
        for (int box = 0; box < 5; ++box)
            QTest::addRow("选择框%d", box + 1) << box;
    }

    void checkBoxesDriveSwitches()
    {
        QFETCH(int, box);
        const auto window = Open();
        LookupSwitches& s = window->Engine().Switches();
        const auto flags = [&s](int i) { return &s[kAllLookups[static_cast<std::size_t>(i)]]; };
        QCheckBox* control = window->Controls().lookups[box];
        QTest::mouseClick(control, Qt::LeftButton);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(flags(i)->load(), i != box);
        QTest::mouseClick(control, Qt::LeftButton);
        for (int i = 0; i < 5; ++i)
            QVERIFY(flags(i)->load());
    }

    void supportButtonOpensMakerSearch()
    {
        const auto window = Open();
        QTest::mouseClick(window->Controls().support, Qt::LeftButton);
        QCOMPARE(opened_, QStringList{QStringLiteral("http://www.baidu.com/s?wd=tarvelo.example")});
    }

    void contextMenu_data()
    {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<int>("item");
        QTest::addColumn<QString>("url");
        const QString visit = QStringLiteral("http://");
        const QString seo = QStringLiteral("http://www.aizhan.com/siteall/");
        for (const QString& domain : {QStringLiteral("b.com"), QStringLiteral(" b.com"), QStringLiteral("例子.中国")}) {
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
        const auto window = Open({QStringLiteral("c.com|k"), domain + QStringLiteral("|k"), QStringLiteral("a.com|k")});
        QTreeView* list = window->Controls().siteList;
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
        QVERIFY((tools->geometry().topLeft() - pointer).manhattanLength() <= 2);

        QAction* action = tools->actions().at(item);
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
        const QPoint below(20, viewport->height() - 5);
        QVERIFY(!list->indexAt(below).isValid());
        QContextMenuEvent event(QContextMenuEvent::Mouse, below, viewport->mapToGlobal(below));
        QApplication::sendEvent(viewport, &event);
        QCoreApplication::processEvents();
        QVERIFY(!window->Controls().tools->isVisible());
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
        QTest::newRow("space in path kept as %20")
            << QStringLiteral("http://www.aizhan.com/siteall/ a.com") << true << QStringLiteral("www.aizhan.com")
            << QByteArray("http://www.aizhan.com/siteall/%20a.com");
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
            QCOMPARE(url.toString(), text);
        }
    }

    void aListThatCannotBeReadIsToldOnceAndLoadsNoRow_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("says");
        QTest::newRow("zero byte") << QByteArray("a.com|k\r\nb.com|k\0\r\n", 19)
                                   << QStringLiteral("第 2 行含有零字节（NUL）");
        QTest::newRow("not GBK") << QByteArray("a.com|k\n\n\xff|k\n")
                                 << QStringLiteral("第 3 行含有不是 GBK 编码的字节");
        QTest::newRow("UTF-8 without its mark")
            << QByteArray("a.com|\xe4\xbc\x98\xe5\x8c\x96\n") << QStringLiteral("第 1 行是 UTF-8 编码的文字");
        QTest::newRow("character without GBK form") << QByteArray(
            "\xef\xbb\xbf"
            "a.com|\xf0\x9f\x98\x80\n") << QStringLiteral("第 1 行含有 GBK 无法表示的字符“😀”（U+1F600）");
    }

    void aListThatCannotBeReadIsToldOnceAndLoadsNoRow()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, says);
        std::ofstream(siteList_, std::ios::binary | std::ios::trunc) << bytes.toStdString();
        QStringList messages;
        MainWindow window(siteList_);
        window.SetMessageHandler([&](const QString& message) { messages << message; });
        window.show();
        QTRY_COMPARE(messages.size(), 1);
        QVERIFY2(messages[0].contains(QStringLiteral("“%1”").arg(QString::fromStdString(siteList_.string()))),
                 qPrintable(messages[0]));
        QVERIFY2(messages[0].contains(says), qPrintable(messages[0]));
        QCOMPARE(window.Store().RowCount(), 0);
        QCoreApplication::processEvents();
        QCOMPARE(messages.size(), 1);
    }

    void anLfListLoadsOneRowPerLineAndSaysNothing()
    {
        std::ofstream(siteList_, std::ios::binary | std::ios::trunc) << "a.com|k1\nb.com|k2\n";
        QStringList messages;
        MainWindow window(siteList_);
        window.SetMessageHandler([&](const QString& message) { messages << message; });
        window.show();
        QCoreApplication::processEvents();
        QCOMPARE(Column(window.Store(), kColumnSite), (QStringList{QStringLiteral("b.com"), QStringLiteral("a.com")}));
        QCOMPARE(messages, QStringList{});
    }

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
        connect(&watcher, &QTimer::timeout, this, [&] {
            if (QWidget* dialog = QApplication::activeModalWidget()) {
                seenTitle = dialog->windowTitle();
                modal = dialog->isModal();
                owner = dialog->parentWidget();
                dialog->close();
            }
        });
        watcher.start(10);
        QTest::mouseClick(window->findChild<QPushButton*>(button), Qt::LeftButton);
        watcher.stop();
        QCOMPARE(seenTitle, title);
        QVERIFY(modal);
        QCOMPARE(owner, window.get());
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        QCOMPARE(window->Store().RowCount(), 1);
    }

    // "关于" names the folder the list, settings and history are kept in, so a user
    // can tell an installed program's folder from a portable one.
    void aboutNamesTheFolderInUse()
    {
        const auto window = Open({QStringLiteral("a.com|k")});
        QAction* about = window->Controls().about;
        QVERIFY(about);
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
        QVERIFY2(seenText.contains(dir_.path()), qPrintable(seenText));
        // The list here is in a scratch folder, not beside the program.
        QVERIFY2(!seenText.contains(QStringLiteral("便携")), qPrintable(seenText));
        QCOMPARE(owner, window.get());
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

    // Ends the slots: what follows is no test.
private:  // NOLINT(readability-redundant-access-specifiers)
    QTemporaryDir dir_;
    std::filesystem::path siteList_;
    QStringList opened_;
};

}  // namespace tarvelo

TARVELO_WINDOW_TEST_MAIN(tarvelo::MainWindowTest)

#include "main_window_test.moc"
