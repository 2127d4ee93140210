#pragma once

#include "gui/common/window_sizes.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QWidget;

namespace tarvelo {

// The keyword window's controls other than its labels, by their designer names.
struct KeywordWindowControls {
    QPlainTextEdit* sites = nullptr;   // 编辑框1, the domains and then the results
    QRadioButton* gbk = nullptr;       // 单选框1 "gbk"
    QRadioButton* utf8 = nullptr;      // 单选框2 "utf8"
    QLineEdit* startMarker = nullptr;  // 编辑框2, after "关键字前代码："
    QLineEdit* endMarker = nullptr;    // 编辑框3, after "关键字后代码："
    QPushButton* extract = nullptr;    // 按钮1 "提取"
};

// Creates the keyword window's controls on `window` at their fixed places with their
// captions and start values, sets the title and fixes the window's size. Connects
// nothing.
KeywordWindowControls BuildKeywordWindowLayout(QWidget* window);

}  // namespace tarvelo
