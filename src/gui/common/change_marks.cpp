/*
 * Builds what a list cell shows of its change since the last answer, and the colour its arrow
 * takes. MarkOfCell folds a cell's changes for one metric into a direction, an arrow, tooltip
 * lines and a description; text from the core is GBK and is turned into Qt text with FromGbk.
 * MarkColour tries a dark and a light shade for the direction and keeps the one with the higher
 * contrast against the background, using ContrastRatio. ContrastRatio in turn uses Luminance,
 * WCAG's relative luminance.
 */
#include "gui/common/change_marks.h"

#include <QDateTime>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cmath>

#include "gui/common/gbk_qstring.h"

namespace tarvelo {
namespace {

QString DateOf(std::chrono::system_clock::time_point at)
{
    // Whole milliseconds since the epoch; QDateTime writes them as a date in local time.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd"));
}

// How a value moved, as a sentence starts: a count grows, a ranking moves forward.
QString DirectionWords(Metric metric, ChangeDirection direction)
{
    const bool ranking = metric == Metric::kRanking;
    switch (direction) {
    case ChangeDirection::kBetter:
        return ranking ? QStringLiteral("比上次前进") : QStringLiteral("比上次增加");
    case ChangeDirection::kWorse:
        return ranking ? QStringLiteral("比上次后退") : QStringLiteral("比上次减少");
    case ChangeDirection::kChanged:
        return QStringLiteral("比上次改变");
    case ChangeDirection::kSame:
        break;
    }
    // kSame ends here after the switch and gets the unchanged wording.
    return QStringLiteral("与上次相同");
}

QString Arrow(ChangeDirection direction)
{
    switch (direction) {
    case ChangeDirection::kBetter:
        return QStringLiteral("↑");
    case ChangeDirection::kWorse:
        return QStringLiteral("↓");
    case ChangeDirection::kChanged:
        return QStringLiteral("≠");
    case ChangeDirection::kSame:
        break;
    }
    // kSame gets an empty arrow, so an unchanged cell shows no mark.
    return {};
}

double Luminance(const QColor& colour)
{
    // Converts an sRGB channel to linear light. For example, a channel of 0.5 gives
    // ((0.5+0.055)/1.055)^2.4 ≈ 0.214.
    const auto linear = [](float channel) {
        const double c = channel;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = colour.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

}  // namespace

std::optional<CellMark> MarkOfCell(const std::vector<CellChange>& changes, Metric metric)
{
    QStringList earlier;
    QStringList description;
    int better = 0;
    int worse = 0;
    ChangeDirection direction = ChangeDirection::kSame;
    for (const CellChange& change : changes) {
        // Changes of other metrics are skipped; if none match, the cell gets no mark.
        if (change.metric != metric)
            continue;
        const QString before =
            FromGbk(change.before.text) + QStringLiteral("（") + DateOf(change.before.at) + QStringLiteral("）");
        const QString words = DirectionWords(metric, change.direction);
        if (metric == Metric::kRanking) {
            const QString keyword = FromGbk(change.keyword);
            earlier << QStringLiteral("上次：") + keyword + QStringLiteral(" ") + before;
            description << keyword + QStringLiteral("：") + words + QStringLiteral("，上次：") + before;
            better += change.direction == ChangeDirection::kBetter ? 1 : 0;
            worse += change.direction == ChangeDirection::kWorse ? 1 : 0;
        } else {
            earlier << QStringLiteral("上次：") + before;
            description << words + QStringLiteral("，上次：") + before;
            // For a non-ranking metric, the last matching change sets the direction.
            direction = change.direction;
        }
    }
    if (earlier.isEmpty())
        return std::nullopt;
    CellMark mark;
    if (metric == Metric::kRanking) {
        // A ranking's keywords vote: one better and one worse gives kChanged and the "↑↓" arrow.
        // If all keywords moved the same way, that way wins; if none did, the direction stays
        // kSame.
        if (better > 0 && worse > 0)
            direction = ChangeDirection::kChanged;
        else if (better > 0)
            direction = ChangeDirection::kBetter;
        else if (worse > 0)
            direction = ChangeDirection::kWorse;
    }
    mark.direction = direction;
    // A ranking's keywords can move both ways at once; ≠ would hide which.
    mark.arrow =
        metric == Metric::kRanking && direction == ChangeDirection::kChanged ? QStringLiteral("↑↓") : Arrow(direction);
    mark.earlier = earlier.join(QLatin1Char('\n'));
    mark.description = description.join(QLatin1Char('\n'));
    return mark;
}

double ContrastRatio(const QColor& a, const QColor& b)
{
    const double la = Luminance(a);
    const double lb = Luminance(b);
    // The result runs from 1 for equal colours to 21 for black on white, which is
    // (1+0.05)/(0+0.05).
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor MarkColour(ChangeDirection direction, const QColor& background)
{
    // Text-sized glyphs: the contrast WCAG asks of normal text.
    constexpr double kReadable = 4.5;
    std::array<QColor, 2> shades;
    switch (direction) {
    case ChangeDirection::kBetter:
        shades = {QColor(0x13, 0x73, 0x3a), QColor(0x7c, 0xe8, 0xa4)};
        break;
    case ChangeDirection::kWorse:
        shades = {QColor(0xb4, 0x1f, 0x24), QColor(0xff, 0x9c, 0x94)};
        break;
    case ChangeDirection::kChanged:
        shades = {QColor(0x8a, 0x4b, 0x00), QColor(0xff, 0xcf, 0x5c)};
        break;
    case ChangeDirection::kSame:
        // An unchanged cell has no colour of its own.
        return {};
    }
    const QColor& best =
        ContrastRatio(shades[0], background) >= ContrastRatio(shades[1], background) ? shades[0] : shades[1];
    // A shade under 4.5:1 gives an invalid colour, so the caller falls back to the text colour.
    return ContrastRatio(best, background) >= kReadable ? best : QColor();
}

}  // namespace tarvelo
