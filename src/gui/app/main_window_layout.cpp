/*
 * Builds every control of the main window at a fixed rectangle, with its designer name and
 * caption, and returns pointers to them in one MainWindowControls. The list view is set up as a
 * flat, row-selecting table over the given model, with one preset width per column. One "工具" menu
 * serves both as the list's context menu and as the tools button's drop-down. Its copy and stop
 * actions are also added to the list, so their shortcuts work there. The tab order is set last,
 * once every control it names exists.
 */
#include "gui/app/main_window_layout.h"

#include <QAction>
#include <QCheckBox>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTreeView>
#include <QWidget>

#include <array>

#include "gui/common/gbk_qstring.h"
#include "gui/common/place_control.h"
#include "gui/common/thread_count_box.h"
#include "sitelist/row_store.h"
#include "web/endpoints.h"

namespace tarvelo {
namespace {

// Every look-up box starts ticked, so a first "查询" asks all five look-ups unless the user unticks
// some.
QCheckBox* PlaceCheckBox(QWidget* window, const QString& name, const QString& caption, const QRect& place)
{
    auto* box = PlaceCaptioned<QCheckBox>(window, name, caption, place);
    box->setChecked(true);
    return box;
}

}  // namespace

MainWindowControls BuildMainWindowLayout(QWidget* window, QAbstractItemModel* siteListModel)
{
    MainWindowControls c;
    // Same text as MainWindow::PlainTitle, which the progress title falls back to when no pass
    // runs; the two must be changed together.
    window->setWindowTitle(QStringLiteral("Tarvelo v1.0 by ") + FromAscii(kMakerSite));
    // The size is fixed because every control sits at an absolute rectangle and nothing would move
    // them on a resize.
    window->setFixedSize(kMainWindowClientSize);

    c.siteList = PlaceControl<QTreeView>(window, QStringLiteral("超级列表框1"), QStringLiteral("网站列表"),
                                         QRect(8, 8, 1048, 408));
    // The model is a flat table, so there are no branch markers and no expanding.
    c.siteList->setRootIsDecorated(false);
    c.siteList->setItemsExpandable(false);
    c.siteList->setUniformRowHeights(true);
    c.siteList->setAllColumnsShowFocus(true);
    c.siteList->setAlternatingRowColors(true);
    c.siteList->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Several rows at once, so a block of results can be copied.
    c.siteList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    c.siteList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // With sorting off, the view's rows stay in the store's order.
    c.siteList->setSortingEnabled(false);
    // The view then emits customContextMenuRequested with the click position instead of showing a
    // menu of its own; the tools menu answers it.
    c.siteList->setContextMenuPolicy(Qt::CustomContextMenu);
    c.siteList->header()->setStretchLastSection(false);
    c.siteList->header()->setSectionsMovable(false);
    c.siteList->header()->setHighlightSections(false);
    c.siteList->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    c.siteList->setModel(siteListModel);
    // One width per column, summing to 1030 px inside the 1048 px list. A shorter initializer list
    // would silently leave the last columns at width 0; a longer one does not compile.
    static constexpr std::array<int, kColumnCount> widths = {120, 60, 80, 80, 80, 50, 50, 110, 400};
    for (int column = 0; column < kColumnCount; ++column)
        c.siteList->header()->resizeSection(column, widths[column]);

    // The index must match the Lookup enumeration: the carry-on path ticks boxes by
    // static_cast<std::size_t>(Lookup).
    c.lookups[0] = PlaceCheckBox(window, QStringLiteral("选择框1"), QStringLiteral("收录反链"), QRect(24, 438, 80, 16));
    c.lookups[1] = PlaceCheckBox(window, QStringLiteral("选择框2"), QStringLiteral("快照"), QRect(100, 438, 52, 16));
    c.lookups[2] =
        PlaceCheckBox(window, QStringLiteral("选择框3"), QStringLiteral("权重流量"), QRect(152, 438, 72, 16));
    c.lookups[3] = PlaceCheckBox(window, QStringLiteral("选择框4"), QStringLiteral("网站ip"), QRect(230, 438, 60, 16));
    c.lookups[4] =
        PlaceCheckBox(window, QStringLiteral("选择框5"), QStringLiteral("关键字排名"), QRect(294, 438, 80, 16));
    c.selectAll = PlaceButton(window, QStringLiteral("按钮5"), QStringLiteral("全选"), QRect(391, 430, 56, 24));

    c.threadCountLabel = PlaceLabel(window, QStringLiteral("标签1"), QStringLiteral("线程数"), QRect(568, 432, 40, 24));
    c.threadCountLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    c.threadCount = PlaceControl<ThreadCountBox>(window, QStringLiteral("编辑框1"), QStringLiteral("线程数"),
                                                 QRect(624, 432, 40, 24));
    // The box starts at five threads; ThreadLimit reads it when a run starts.
    c.threadCount->setText(QStringLiteral("5"));
    c.threadCountLabel->setBuddy(c.threadCount);

    c.query = PlaceButton(window, QStringLiteral("按钮1"), QStringLiteral("查询"), QRect(696, 424, 56, 32));
    c.retryFailed = PlaceButton(window, QStringLiteral("按钮2"), QStringLiteral("失败重查"), QRect(768, 424, 56, 32));
    c.editSites = PlaceButton(window, QStringLiteral("按钮3"), QStringLiteral("编辑网址"), QRect(837, 424, 56, 32));
    c.extractKeywords =
        PlaceButton(window, QStringLiteral("按钮4"), QStringLiteral("提取关键字"), QRect(906, 424, 79, 32));
    c.support = PlaceButton(window, QStringLiteral("按钮6"), QStringLiteral("技术支持"), QRect(998, 423, 56, 32));

    // Parented to the window, so the window deletes it. The same menu is shown by the context-menu
    // request and by the tools button.
    c.tools = new QMenu(QStringLiteral("工具"), window);
    c.tools->setObjectName(QStringLiteral("工具"));
    c.tools->setAccessibleName(QStringLiteral("工具"));
    c.visitSite = c.tools->addAction(QStringLiteral("访问该网站"));
    c.visitSite->setObjectName(QStringLiteral("访问该网站"));
    c.seoDetails = c.tools->addAction(QStringLiteral("seo详细"));
    c.seoDetails->setObjectName(QStringLiteral("seo详细"));
    c.tools->addSeparator();
    c.copyRows = c.tools->addAction(QStringLiteral("复制"));
    c.copyRows->setObjectName(QStringLiteral("复制"));
    c.copyRows->setShortcut(QKeySequence::Copy);
    // Ctrl+C works on the list itself, not only while the menu is open.
    c.copyRows->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // Only an action added to a widget takes part in that widget's shortcut context; in the closed
    // menu alone, Ctrl+C would not fire.
    c.siteList->addAction(c.copyRows);
    c.exportResults = c.tools->addAction(QStringLiteral("导出结果…"));
    c.exportResults->setObjectName(QStringLiteral("导出结果…"));
    c.history = c.tools->addAction(QStringLiteral("历史记录"));
    c.history->setObjectName(QStringLiteral("历史记录"));
    c.changes = c.tools->addAction(QStringLiteral("变化"));
    c.changes->setObjectName(QStringLiteral("变化"));
    c.makeReport = c.tools->addAction(QStringLiteral("生成报告…"));
    c.makeReport->setObjectName(QStringLiteral("生成报告…"));
    c.checkPages = c.tools->addAction(QStringLiteral("检查页面…"));
    c.checkPages->setObjectName(QStringLiteral("检查页面…"));
    c.settings = c.tools->addAction(QStringLiteral("设置…"));
    c.settings->setObjectName(QStringLiteral("设置…"));
    c.tools->addSeparator();
    c.stopQuery = c.tools->addAction(QStringLiteral("停止查询"));
    c.stopQuery->setObjectName(QStringLiteral("停止查询"));
    c.stopQuery->setShortcut(QKeySequence(Qt::Key_Escape));
    c.stopQuery->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // UpdateProgressTitle enables it while a pass runs and has not been stopped, and disables it
    // again afterwards.
    c.stopQuery->setEnabled(false);  // while a pass runs
    // It is added to the list for the same reason as the copy action, so Esc stops a pass from the
    // list.
    c.siteList->addAction(c.stopQuery);
    c.tools->addSeparator();
    c.about = c.tools->addAction(QStringLiteral("关于"));
    c.about->setObjectName(QStringLiteral("关于"));

    // The menu's visible way in, in the free space between "全选" and "线程数" so no
    // designed control moves. Alt+T rather than a "(&T)" in the caption, which would
    // show as "工具(T)".
    c.toolsButton = PlaceButton(window, QStringLiteral("工具按钮"), QStringLiteral("工具"), QRect(463, 430, 64, 24));
    // With a menu set, a click on the button pops the menu up rather than emitting clicked.
    c.toolsButton->setMenu(c.tools);
    c.toolsButton->setShortcut(QKeySequence(Qt::ALT | Qt::Key_T));
    c.toolsButton->setToolTip(QStringLiteral("工具（Alt+T）"));

    // Keyboard order follows the window from the list down and left to right.
    SetTabOrder({c.siteList, c.lookups[0], c.lookups[1], c.lookups[2], c.lookups[3], c.lookups[4], c.selectAll,
                 c.toolsButton, c.threadCount, c.query, c.retryFailed, c.editSites, c.extractKeywords, c.support});
    // The struct only holds handles; every control is owned by the window or one of its children.
    return c;
}

}  // namespace tarvelo
