#include "gui/history/history_charts.h"

#include <QCategoryAxis>
#include <QChart>
#include <QCursor>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QHash>
#include <QImage>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QScatterSeries>
#include <QToolTip>
#include <QValueAxis>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "changes/value_change.h"
#include "gui/common/gbk_qstring.h"
#include "history/site_trends.h"

namespace tarvelo {
namespace {

// Distinct colours, one per line; every piece of one line shares its colour.
const std::array<QColor, 8> kLineColours = {
    QColor(0x1f, 0x77, 0xb4), QColor(0xd6, 0x27, 0x28), QColor(0x2c, 0xa0, 0x2c), QColor(0xff, 0x7f, 0x0e),
    QColor(0x94, 0x67, 0xbd), QColor(0x8c, 0x56, 0x4b), QColor(0xe3, 0x77, 0xc2), QColor(0x17, 0xbe, 0xcf)};

QColor LineColour(std::size_t index)
{
    return kLineColours[index % kLineColours.size()];
}

qreal ChartTime(std::chrono::system_clock::time_point time)
{
    return static_cast<qreal>(std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count());
}

QDateTimeAxis* TimeAxis(QChart* chart, const std::vector<qreal>& times)
{
    auto* axis = new QDateTimeAxis;
    axis->setFormat(QStringLiteral("MM-dd HH:mm"));
    axis->setTitleText(QStringLiteral("时间"));
    chart->addAxis(axis, Qt::AlignBottom);
    if (!times.empty()) {
        const auto [first, last] = std::minmax_element(times.begin(), times.end());
        // A margin either side, so the first and last points are not cut by the frame;
        // a single check gets an hour.
        constexpr qint64 kHour = qint64{60} * 60 * 1000;
        const qint64 margin = std::max<qint64>(static_cast<qint64>((*last - *first) / 20), *first == *last ? kHour : 0);
        axis->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(*first) - margin),
                       QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(*last) + margin));
    }
    return axis;
}

// One piece of a line between two gaps. Every piece bears the line's name, and only
// the first shows in the legend.
QLineSeries* AddPiece(QChart* chart, const QString& name, const QColor& colour, QAbstractAxis* x, QAbstractAxis* y,
                      bool first)
{
    auto* piece = new QLineSeries;
    piece->setName(name);
    piece->setColor(colour);
    // A piece of one point is a dot, not nothing.
    piece->setPointsVisible(true);
    piece->setMarkerSize(5);
    chart->addSeries(piece);
    piece->attachAxis(x);
    piece->attachAxis(y);
    if (!first) {
        for (QLegendMarker* marker : chart->legend()->markers(piece))
            marker->setVisible(false);
    }
    return piece;
}

// Draws `points` (a value, or a gap where there is none) as a line broken at each gap.
void AddBrokenLine(QChart* chart, const QString& name, const QColor& colour, QAbstractAxis* x, QAbstractAxis* y,
                   const std::vector<std::pair<qreal, std::optional<qreal>>>& points)
{
    QLineSeries* piece = nullptr;
    bool first = true;
    for (const auto& [time, value] : points) {
        if (!value) {
            piece = nullptr;
            continue;
        }
        if (piece == nullptr) {
            piece = AddPiece(chart, name, colour, x, y, first);
            first = false;
        }
        piece->append(time, *value);
    }
    // The line keeps its legend entry even when every check was a gap.
    if (first)
        AddPiece(chart, name, colour, x, y, true);
}

// A filled triangle in `colour` with a dark rim, its point up or down, as a marker image:
// the shape tells the direction where the colour cannot.
QImage TriangleMarker(const QColor& colour, bool pointingUp)
{
    constexpr int kSize = 13;
    QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath triangle;
    const qreal top = 1.5;
    const qreal bottom = kSize - 1.5;
    triangle.moveTo(kSize / 2.0, pointingUp ? top : bottom);
    triangle.lineTo(bottom, pointingUp ? bottom : top);
    triangle.lineTo(top, pointingUp ? bottom : top);
    triangle.closeSubpath();
    painter.setPen(QPen(QColor(0x1f, 0x2a, 0x37), 1));
    painter.setBrush(colour);
    painter.drawPath(triangle);
    return image;
}

// The keyword's page changes as two marker series, one per direction, out of the legend;
// hovering a marker says which pages and when.
void MarkPageMoves(QChart* chart, const KeywordTrend& keyword, const QColor& colour, QAbstractAxis* x, QAbstractAxis* y)
{
    const QString name = FromGbk(keyword.keyword);
    struct Marks {
        QScatterSeries* series = nullptr;
        QHash<qint64, QString> explanations;  // by the marker's time
    };
    std::array<Marks, 2> directions;  // towards page 1, away from it
    for (bool up : {true, false}) {
        auto* series = new QScatterSeries;
        series->setName(name + (up ? QStringLiteral("：前进") : QStringLiteral("：后退")));
        series->setMarkerSize(13);
        series->setLightMarker(TriangleMarker(colour, up));
        directions[up ? 0 : 1].series = series;
    }
    for (const PageMove& move : PageMovesOf(keyword)) {
        Marks& marks = directions[move.after < move.before ? 0 : 1];
        const qreal time = ChartTime(move.at);
        marks.series->append(time, move.after >= kBeyondTenPagesPage ? kBeyondTenPagesChartValue : move.after);
        marks.explanations.insert(
            static_cast<qint64>(time),
            QStringLiteral("%1：%2 → %3（%4）")
                .arg(name, RankPageText(move.before), RankPageText(move.after), LocalTimeText(move.at)));
    }
    for (Marks& marks : directions) {
        chart->addSeries(marks.series);
        marks.series->attachAxis(x);
        marks.series->attachAxis(y);
        for (QLegendMarker* marker : chart->legend()->markers(marks.series))
            marker->setVisible(false);
        QObject::connect(marks.series, &QXYSeries::hovered, marks.series,
                         [texts = std::move(marks.explanations)](const QPointF& point, bool entered) {
                             const QString text = texts.value(qRound64(point.x()));
                             if (entered && !text.isEmpty())
                                 QToolTip::showText(QCursor::pos(), text);
                             else
                                 QToolTip::hideText();
                         });
    }
}

}  // namespace

QString RankPageText(int page)
{
    // Worded where comparisons and alerts word a keyword's answer.
    return FromGbk(RankValueText(page >= kBeyondTenPagesPage ? KeywordRank{{}, RankState::kNotRanked, 0}
                                                             : KeywordRank{{}, RankState::kPage, page}));
}

QString LocalTimeText(std::chrono::system_clock::time_point time)
{
    const qint64 milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(milliseconds).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// A dashed upright line where the page rules changed, named in the legend: a jump there
// may be the rules', not the site's.
void MarkRulesChanges(QChart* chart, const SiteTrends& trends, QAbstractAxis* x, QAbstractAxis* y, qreal low,
                      qreal high)
{
    for (const RulesChange& change : trends.rulesChanges) {
        auto* line = new QLineSeries;
        line->setName(QStringLiteral("规则改为“%1”").arg(QString::fromStdString(change.rules)));
        line->setPen(QPen(QColor(0x80, 0x80, 0x80), 1, Qt::DashLine));
        line->append(ChartTime(change.at), low);
        line->append(ChartTime(change.at), high);
        chart->addSeries(line);
        line->attachAxis(x);
        line->attachAxis(y);
    }
}

void DrawCountChart(QChart* chart, const SiteTrends& trends)
{
    std::vector<qreal> times;
    std::array<qreal, 2> highest = {0, 0};
    const std::array<const std::vector<CountPoint>*, 2> counts = {&trends.inclusion, &trends.backlinks};
    for (std::size_t line = 0; line < counts.size(); ++line) {
        for (const CountPoint& point : *counts[line]) {
            times.push_back(ChartTime(point.at));
            if (point.value)
                highest[line] = std::max(highest[line], *point.value);
        }
    }
    for (const RulesChange& change : trends.rulesChanges)
        times.push_back(ChartTime(change.at));
    QDateTimeAxis* x = TimeAxis(chart, times);

    // Two scales: a site's backlinks often outnumber its indexed pages a hundred times.
    const std::array<QString, 2> names = {QStringLiteral("收录"), QStringLiteral("反链")};
    const std::array<Qt::Alignment, 2> sides = {Qt::AlignLeft, Qt::AlignRight};
    for (std::size_t line = 0; line < counts.size(); ++line) {
        auto* y = new QValueAxis;
        y->setTitleText(names[line]);
        y->setLabelFormat(QStringLiteral("%.0f"));
        y->setRange(0, highest[line] > 0 ? highest[line] * 1.1 : 10);
        y->applyNiceNumbers();
        y->setLabelsColor(LineColour(line));
        chart->addAxis(y, sides[line]);
        std::vector<std::pair<qreal, std::optional<qreal>>> points;
        for (const CountPoint& point : *counts[line])
            points.emplace_back(ChartTime(point.at), point.value);
        AddBrokenLine(chart, names[line], LineColour(line), x, y, points);
        if (line == 0)
            MarkRulesChanges(chart, trends, x, y, y->min(), y->max());
    }
}

void DrawRankChart(QChart* chart, const SiteTrends& trends)
{
    std::vector<qreal> times;
    for (const KeywordTrend& keyword : trends.keywords) {
        for (const RankPoint& point : keyword.points)
            times.push_back(ChartTime(point.at));
    }
    for (const RulesChange& change : trends.rulesChanges)
        times.push_back(ChartTime(change.at));
    QDateTimeAxis* x = TimeAxis(chart, times);

    // Page 1 at the top, as on the result pages; "not in ten pages" a row of its own
    // below page 10.
    auto* y = new QCategoryAxis;
    y->setTitleText(QStringLiteral("页"));
    y->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    y->setStartValue(0.5);
    for (int page = 1; page <= 10; ++page)
        y->append(QString::number(page), page);
    y->append(QStringLiteral("10页以外"), kBeyondTenPagesChartValue);
    y->setRange(0.5, kBeyondTenPagesChartValue + 0.5);
    y->setReverse(true);
    chart->addAxis(y, Qt::AlignLeft);
    MarkRulesChanges(chart, trends, x, y, 0.5, kBeyondTenPagesChartValue + 0.5);

    for (std::size_t line = 0; line < trends.keywords.size(); ++line) {
        const KeywordTrend& keyword = trends.keywords[line];
        const QString name = FromGbk(keyword.keyword);
        const QColor colour = LineColour(line);
        std::vector<std::pair<qreal, std::optional<qreal>>> pages;
        auto* beyond = new QScatterSeries;
        beyond->setName(name + QStringLiteral("：10页以外"));
        // Hollow squares, each keyword's a size smaller, so markers at one time all show.
        beyond->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
        beyond->setBrush(Qt::NoBrush);
        beyond->setPen(QPen(colour, 2));
        beyond->setMarkerSize(std::max(4.0, 14.0 - 3.0 * static_cast<qreal>(line)));
        for (const RankPoint& point : keyword.points) {
            const qreal time = ChartTime(point.at);
            // The line joins pages only: a search that failed, and one that found
            // nothing in ten pages, both break it.
            pages.emplace_back(time, point.kind == RankKind::kPage ? std::optional<qreal>(point.page) : std::nullopt);
            if (point.kind == RankKind::kBeyondTenPages)
                beyond->append(time, kBeyondTenPagesChartValue);
        }
        AddBrokenLine(chart, name, colour, x, y, pages);
        chart->addSeries(beyond);
        beyond->attachAxis(x);
        beyond->attachAxis(y);
        for (QLegendMarker* marker : chart->legend()->markers(beyond))
            marker->setVisible(false);
        MarkPageMoves(chart, keyword, colour, x, y);
    }
}

}  // namespace tarvelo
