#include "gui/keywords/keyword_window_layout.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>

#include "gui/common/place_control.h"

namespace tarvelo {
namespace {

// A marker box known by the label before it.
QLineEdit* PlaceMarkerBox(QWidget* window, const QString& name, const QString& text, const QRect& place, QLabel* label)
{
    auto* box = PlaceControl<QLineEdit>(window, name, label->text(), place);
    // Set as a whole, the text keeps every character, the end marker's carriage return
    // included; the box shows that return as a space.
    box->setText(text);
    box->setCursorPosition(0);
    label->setBuddy(box);
    return box;
}

}  // namespace

KeywordWindowControls BuildKeywordWindowLayout(QWidget* window)
{
    KeywordWindowControls c;
    window->setWindowTitle(QStringLiteral("提取关键字"));
    window->setFixedSize(kKeywordWindowClientSize);

    // The box is known by the label under it, which says what to type there.
    const QString hint = QStringLiteral("一行一个网址，统一不带http://    本工具从网站首页关键字标签里提取关键字。");
    c.sites = PlaceControl<QPlainTextEdit>(window, QStringLiteral("编辑框1"), hint, QRect(32, 8, 448, 304));
    c.sites->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    PlaceLabel(window, QStringLiteral("标签1"), hint, QRect(32, 314, 448, 22));

    c.gbk =
        PlaceCaptioned<QRadioButton>(window, QStringLiteral("单选框1"), QStringLiteral("gbk"), QRect(392, 336, 64, 24));
    c.utf8 = PlaceCaptioned<QRadioButton>(window, QStringLiteral("单选框2"), QStringLiteral("utf8"),
                                          QRect(392, 360, 64, 24));
    c.gbk->setChecked(true);

    QLabel* startLabel =
        PlaceLabel(window, QStringLiteral("标签2"), QStringLiteral("关键字前代码："), QRect(39, 352, 80, 24));
    c.startMarker =
        PlaceMarkerBox(window, QStringLiteral("编辑框2"), QStringLiteral("<meta name=\"keywords\" content=\""),
                       QRect(123, 352, 248, 24), startLabel);
    QLabel* endLabel =
        PlaceLabel(window, QStringLiteral("标签3"), QStringLiteral("关键字后代码："), QRect(40, 384, 80, 24));
    c.endMarker = PlaceMarkerBox(window, QStringLiteral("编辑框3"), QStringLiteral("\" />\r"), QRect(124, 384, 248, 24),
                                 endLabel);

    c.extract = PlaceButton(window, QStringLiteral("按钮1"), QStringLiteral("提取"), QRect(392, 390, 64, 16));

    SetTabOrder({c.sites, c.startMarker, c.endMarker, c.gbk, c.utf8, c.extract});
    return c;
}

}  // namespace tarvelo
