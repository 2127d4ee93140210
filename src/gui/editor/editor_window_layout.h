#pragma once

#include "gui/common/window_sizes.h"

class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace tarvelo {

// The editor window's controls that code uses, by their designer names; the group box
// and the labels are there only to be read.
struct EditorWindowControls {
    QPushButton* save = nullptr;     // 按钮1 "修改并保存"
    QPlainTextEdit* text = nullptr;  // 编辑框1, the site list as text
};

// Creates the editor's controls on `window` at their fixed places with their captions,
// sets the title and fixes the window's size. Connects nothing.
EditorWindowControls BuildEditorWindowLayout(QWidget* window);

}  // namespace tarvelo
