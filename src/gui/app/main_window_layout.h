#pragma once

#include <array>

#include "gui/common/window_sizes.h"

class QAbstractItemModel;
class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class QPushButton;
class QTreeView;
class QWidget;

namespace tarvelo {

class ThreadCountBox;

// The main window's controls, by their designer names.
struct MainWindowControls {
    QTreeView* siteList = nullptr;           // 超级列表框1
    std::array<QCheckBox*, 5> lookups = {};  // 选择框1 to 选择框5, in look-up order
    QPushButton* selectAll = nullptr;        // 按钮5 "全选"
    QLabel* threadCountLabel = nullptr;      // 标签1 "线程数"
    ThreadCountBox* threadCount = nullptr;   // 编辑框1
    QPushButton* query = nullptr;            // 按钮1 "查询"
    QPushButton* retryFailed = nullptr;      // 按钮2 "失败重查"
    QPushButton* editSites = nullptr;        // 按钮3 "编辑网址"
    QPushButton* extractKeywords = nullptr;  // 按钮4 "提取关键字"
    QPushButton* support = nullptr;          // 按钮6 "技术支持"
    QPushButton* toolsButton = nullptr;      // "工具", Alt+T: opens `tools`, in the row's free space
    QMenu* tools = nullptr;                  // "工具": the list's context menu and the button's menu
    QAction* visitSite = nullptr;            // "访问该网站"
    QAction* seoDetails = nullptr;           // "seo详细"
    QAction* copyRows = nullptr;             // "复制", also Ctrl+C on the list
    QAction* exportResults = nullptr;        // "导出结果…"
    QAction* history = nullptr;              // "历史记录"
    QAction* changes = nullptr;              // "变化": two passes side by side
    QAction* checkPages = nullptr;           // "检查页面…": one page per look-up, read with the current rules
    QAction* makeReport = nullptr;           // "生成报告…": an HTML or PDF report over a span of the history
    QAction* settings = nullptr;             // "设置…"
    QAction* stopQuery = nullptr;            // "停止查询", also Esc on the list
    QAction* about = nullptr;                // "关于": the version and the folder in use
};

// Creates the controls on `window` at their fixed places with their captions and start
// values, shows `siteListModel` in the list with the designed column widths, sets the
// title and fixes the window's size. Connects nothing.
MainWindowControls BuildMainWindowLayout(QWidget* window, QAbstractItemModel* siteListModel);

}  // namespace tarvelo
