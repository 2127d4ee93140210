#include "gui/common/gbk_qstring.h"

#include <QByteArray>

#include "text/codepage.h"

namespace tarvelo {

QString FromGbk(std::string_view gbk)
{
    const std::string utf8 = GbkToUtf8(gbk);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string ToGbk(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return Utf8ToGbk(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

qsizetype FirstNonGbkCharacter(const QString& text)
{
    // A character survives the round trip exactly when GBK can hold it; "?" itself is
    // the one character whose failure and success look alike, so it is skipped.
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString character = text.mid(i, length);
        if (character != QStringLiteral("?") && character.at(0).unicode() >= 0x80
            && FromGbk(ToGbk(character)) != character)
            return i;
        i += length;
    }
    return -1;
}

}  // namespace tarvelo
