#include "gui/editor/editor_window_layout.h"

#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include "gui/common/place_control.h"

namespace tarvelo {

EditorWindowControls BuildEditorWindowLayout(QWidget* window)
{
    EditorWindowControls c;
    window->setWindowTitle(QStringLiteral("编辑网址"));
    window->setFixedSize(kEditorWindowClientSize);

    // The group box keeps its own font and colour to itself: the labels drawn inside
    // its frame are the window's children, so they keep the default font.
    auto* instructions =
        PlaceControl<QGroupBox>(window, QStringLiteral("分组框1"), QStringLiteral("设置说明"), QRect(8, 8, 352, 168));
    instructions->setTitle(QStringLiteral("设置说明"));
    QFont captionFont = instructions->font();
    captionFont.setPixelSize(12);
    captionFont.setBold(true);
    instructions->setFont(captionFont);
    QPalette captionPalette = instructions->palette();
    const QColor magenta(255, 0, 255);
    captionPalette.setColor(QPalette::WindowText, magenta);
    captionPalette.setColor(QPalette::Text, magenta);
    instructions->setPalette(captionPalette);

    PlaceLabel(window, QStringLiteral("标签1"), QStringLiteral("1、一行一个设置"), QRect(17, 32, 255, 21));
    PlaceLabel(window, QStringLiteral("标签3"), QStringLiteral("2、网址不带http://"), QRect(17, 58, 263, 21));
    PlaceLabel(window, QStringLiteral("标签4"), QStringLiteral("3、关键字如果不需要，请填写为“|空”"),
               QRect(17, 84, 255, 21));
    PlaceLabel(window, QStringLiteral("标签5"), QStringLiteral("4、多个关键字请用小写“,”隔开"),
               QRect(17, 110, 255, 21));
    PlaceLabel(window, QStringLiteral("标签2"), QStringLiteral("标准格式：example.com|手机,电脑,平板"),
               QRect(17, 139, 263, 21));
    QLabel* fileLabel = PlaceLabel(window, QStringLiteral("标签6"),
                                   QStringLiteral("运行目录下“配置.txt”，也可以直接编辑保存"), QRect(8, 194, 263, 21));

    c.save = PlaceButton(window, QStringLiteral("按钮1"), QStringLiteral("修改并保存"), QRect(277, 190, 72, 25));

    // The box is known by the label above it, which says what it holds.
    c.text =
        PlaceControl<QPlainTextEdit>(window, QStringLiteral("编辑框1"), fileLabel->text(), QRect(8, 219, 352, 293));
    c.text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    fileLabel->setBuddy(c.text);

    QWidget::setTabOrder(c.text, c.save);
    return c;
}

}  // namespace tarvelo
