#include "gui/app/skins.h"

#include <QApplication>
#include <QFile>

// The resources live in a static library, whose unreferenced objects the linker drops:
// register them by hand before the first look-up. Q_INIT_RESOURCE must be called from
// the global namespace.
static void InitTarveloResources()
{
    static const bool once = [] {
        Q_INIT_RESOURCE(tarvelo);
        return true;
    }();
    (void)once;
}

namespace tarvelo {

void ApplySkin(int skinNumber)
{
    InitTarveloResources();
    QString sheet;
    QFile file(QStringLiteral(":/skins/skin%1.qss").arg(skinNumber));
    if (file.open(QIODevice::ReadOnly | QIODevice::Text))
        sheet = QString::fromUtf8(file.readAll());
    qApp->setStyleSheet(sheet);
}

QIcon ApplicationIcon()
{
    InitTarveloResources();
    return QIcon(QStringLiteral(":/icons/tarvelo.png"));
}

}  // namespace tarvelo
