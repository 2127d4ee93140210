#include "gui/app/application.h"

#include <QApplication>
#include <QFont>
#include <QStyleFactory>

#include "gui/app/skins.h"

namespace tarvelo {

void PrepareApplication(QApplication& app)
{
    // One style on every platform, so the skins look the same everywhere.
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion")))
        app.setStyle(style);
    // The windows are laid out in pixels for a 12-pixel font; a larger desktop font
    // would clip the captions of the fixed-size controls.
    QFont font = app.font();
    font.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Microsoft YaHei"),
                      QStringLiteral("PingFang SC"), font.family()});
    font.setPixelSize(12);
    app.setFont(font);
    app.setWindowIcon(ApplicationIcon());
    // Lets a desktop match the windows to the installed menu entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.tarvelo.tarvelo"));
}

}  // namespace tarvelo
