#include "gui/report/report_pages.h"

#include <QColor>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>
#include <QPen>
#include <QSvgRenderer>

#include <algorithm>
#include <memory>
#include <numeric>
#include <utility>

#include "gui/report/chart_words.h"

namespace tarvelo {
namespace {

constexpr qreal kTitlePoints = 16;
constexpr qreal kHeadingPoints = 13;
constexpr qreal kTextPoints = 9.5;
constexpr qreal kTablePoints = 8.5;
constexpr qreal kFramePoints = 7.5;  // the header and the footer

const QColor kRuleColour(0x99, 0x99, 0x99);
const QColor kGridColour(0xcc, 0xcc, 0xcc);
const QColor kHeaderFill(0xee, 0xee, 0xee);
const QColor kFrameText(0x55, 0x55, 0x55);

// A mark's colour, as the HTML shows it.
QColor MarkColourOf(CellMark mark)
{
    const std::string_view colour = MarkColour(mark);
    return colour.empty() ? QColor(Qt::black)
                          : QColor(QLatin1StringView(colour.data(), static_cast<qsizetype>(colour.size())));
}

// A cell as painted: its mark's symbol apart from its text, in its mark's colour.
struct PaintedCell {
    QString symbol;
    QString text;
    QColor colour;
};

PaintedCell CellOf(const ReportCell& cell)
{
    const std::string_view symbol = MarkSymbol(cell.mark);
    return {QString::fromUtf8(symbol.data(), static_cast<qsizetype>(symbol.size())), QString::fromStdString(cell.text),
            MarkColourOf(cell.mark)};
}

// The marks' font: DejaVu's triangles stand as tall as the text, the report font's are
// half that. Without DejaVu the report font draws them.
QFont MarkFont(const QFont& text)
{
    QFont font(text);
    font.setFamilies({QStringLiteral("DejaVu Sans"), text.family()});
    return font;
}

// How far a cell's symbol and the space after it take the text along.
qreal SymbolAdvance(const PaintedCell& cell, const QFontMetricsF& marks)
{
    return cell.symbol.isEmpty() ? 0 : marks.horizontalAdvance(cell.symbol + QLatin1Char(' '));
}

// Each column gets what its widest cell needs where the width allows; the widest
// columns share what is left alike and elide what does not fit.
std::vector<qreal> ColumnWidths(const std::vector<qreal>& wanted, qreal width)
{
    std::vector<qreal> widths(wanted.size(), 0);
    if (wanted.empty())
        return widths;
    std::vector<std::size_t> order(wanted.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return wanted[a] < wanted[b]; });
    qreal left = width;
    std::size_t columnsLeft = wanted.size();
    for (const std::size_t column : order) {
        widths[column] = std::min(wanted[column], left / static_cast<qreal>(columnsLeft));
        left -= widths[column];
        --columnsLeft;
    }
    // Room to spare widens every column alike, so the table spans the text width.
    const qreal spare = left / static_cast<qreal>(wanted.size());
    for (qreal& column : widths)
        column += spare;
    return widths;
}

// A fine grain for the word's size: a font's pixel size is a whole number.
constexpr qreal kWordGrain = 16;

void PaintWord(QPainter& painter, const ChartWord& word, const QString& family)
{
    QFont font(family);
    font.setPixelSize(std::max(1, qRound(word.size * kWordGrain)));
    font.setBold(word.bold);
    const qreal advance = QFontMetricsF(font, painter.device()).horizontalAdvance(word.text);
    const qreal shift = word.anchor == Qt::AlignRight ? -advance : word.anchor == Qt::AlignHCenter ? -advance / 2 : 0;
    painter.save();
    painter.translate(word.at);
    painter.scale(1 / kWordGrain, 1 / kWordGrain);
    painter.setFont(font);
    painter.setPen(word.colour);
    painter.drawText(QPointF(shift, 0), word.text);
    painter.restore();
}

}  // namespace

ReportPages::ReportPages(const QPaintDevice& device, PageHeader header)
    : device_(device)
    , header_(std::move(header))
    , family_(FontFamily())
    , width_(device.width())
    , height_(device.height())
{
    const QFontMetricsF frame(Font(kFramePoints), &device_);
    top_ = frame.lineSpacing() * 2.2;
    footer_ = frame.lineSpacing() * 2;
    gap_ = QFontMetricsF(Font(kTextPoints), &device_).lineSpacing() * 0.6;
    y_ = top_;
}

QString ReportPages::FontFamily()
{
    // The PDF names each glyph by the first character the font maps to it. Noto CJK draws
    // an ideograph and its look-alike radical with one glyph, so text copied or searched
    // in the PDF would read ⽹ for 网; WenQuanYi Micro Hei has no radicals and reads back
    // as written. Without either the system's default stands in, and the PDF is written
    // all the same.
    for (const QString& family : {QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")}) {
        if (QFontDatabase::hasFamily(family))
            return family;
    }
    return {};
}

QFont ReportPages::Font(qreal points, bool bold) const
{
    QFont font(family_);
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

qreal ReportPages::Bottom() const
{
    return height_ - footer_;
}

void ReportPages::NewPage()
{
    ++lastPage_;
    y_ = top_;
}

QRectF ReportPages::Reserve(qreal height)
{
    if (y_ + height > Bottom() && y_ > top_)
        NewPage();
    QRectF place(0, y_, width_, height);
    y_ += height;
    return place;
}

void ReportPages::KeepTogether(qreal height)
{
    if (y_ + height > Bottom() && y_ > top_)
        NewPage();
}

void ReportPages::AddText(const QString& text, const QFont& font, qreal spaceAfter)
{
    const QFontMetricsF metrics(font, &device_);
    const qreal height = std::min(
        metrics.boundingRect(QRectF(0, 0, width_, Bottom() - top_), Qt::TextWordWrap, text).height(), Bottom() - top_);
    const QRectF place = Reserve(height);
    placed_.push_back({lastPage_, place, [text, font](QPainter& painter, const QRectF& rect) {
                           painter.setFont(font);
                           painter.setPen(Qt::black);
                           painter.drawText(rect, Qt::TextWordWrap, text);
                       }});
    y_ += spaceAfter;
}

void ReportPages::AddTitle(const QString& text)
{
    AddText(text, Font(kTitlePoints, true), gap_);
}

void ReportPages::AddHeading(const QString& text)
{
    // A heading never ends a page: a line of text at least follows it there.
    KeepTogether(QFontMetricsF(Font(kHeadingPoints, true), &device_).lineSpacing()
                 + QFontMetricsF(Font(kTextPoints), &device_).lineSpacing() * 2);
    AddText(text, Font(kHeadingPoints, true), gap_ * 0.5);
}

void ReportPages::AddLine(const QString& text)
{
    AddText(text, Font(kTextPoints), gap_ * 0.3);
}

void ReportPages::AddTable(const ReportTable& table)
{
    if (table.header.empty())
        return;
    const QFont plain = Font(kTablePoints);
    const QFont bold = Font(kTablePoints, true);
    const QFont marks = MarkFont(plain);
    const QFontMetricsF plainMetrics(plain, &device_);
    const QFontMetricsF boldMetrics(bold, &device_);
    const QFontMetricsF markMetrics(marks, &device_);
    const qreal padding = plainMetrics.averageCharWidth() * 0.6;
    const qreal rowHeight = std::max(plainMetrics.lineSpacing(), boldMetrics.lineSpacing()) + padding;

    const std::size_t columns = table.header.size();
    std::vector<QString> header;
    std::vector<qreal> wanted(columns, 0);
    for (std::size_t column = 0; column < columns; ++column) {
        header.push_back(QString::fromStdString(table.header[column]));
        wanted[column] = boldMetrics.horizontalAdvance(header.back()) + 2 * padding;
    }
    for (const auto& row : table.rows) {
        for (std::size_t column = 0; column < std::min(columns, row.size()); ++column) {
            const PaintedCell cell = CellOf(row[column]);
            wanted[column] = std::max(wanted[column], SymbolAdvance(cell, markMetrics)
                                                          + plainMetrics.horizontalAdvance(cell.text) + 2 * padding);
        }
    }
    const auto widths = std::make_shared<const std::vector<qreal>>(ColumnWidths(wanted, width_));

    // One row: its cells elided to their columns, a rule under it.
    const auto paintRow = [widths, padding, marks](std::vector<PaintedCell> cells, const QFont& font, bool headerRow) {
        return
            [widths, padding, marks, cells = std::move(cells), font, headerRow](QPainter& painter, const QRectF& rect) {
                if (headerRow)
                    painter.fillRect(rect, kHeaderFill);
                const QFontMetricsF metrics(font, painter.device());
                const QFontMetricsF symbolMetrics(marks, painter.device());
                qreal x = rect.left();
                for (std::size_t column = 0; column < widths->size() && column < cells.size(); ++column) {
                    const qreal columnWidth = (*widths)[column];
                    QRectF cell(x + padding, rect.top(), columnWidth - 2 * padding, rect.height());
                    const PaintedCell& painted = cells[column];
                    painter.setPen(painted.colour);
                    if (!painted.symbol.isEmpty()) {
                        painter.setFont(marks);
                        painter.drawText(cell, Qt::AlignLeft | Qt::AlignVCenter, painted.symbol);
                        cell.setLeft(std::min(cell.right(), cell.left() + SymbolAdvance(painted, symbolMetrics)));
                    }
                    painter.setFont(font);
                    painter.drawText(cell, Qt::AlignLeft | Qt::AlignVCenter,
                                     metrics.elidedText(painted.text, Qt::ElideRight, cell.width()));
                    x += columnWidth;
                }
                painter.setPen(QPen(kGridColour, 0));
                painter.drawLine(rect.bottomLeft(), rect.bottomRight());
            };
    };
    std::vector<PaintedCell> headerCells;
    headerCells.reserve(header.size());
    for (const QString& caption : header)
        headerCells.push_back({QString(), caption, Qt::black});
    const auto placeHeader = [&] {
        placed_.push_back({lastPage_, QRectF(0, y_, width_, rowHeight), paintRow(headerCells, bold, true)});
        y_ += rowHeight;
    };

    // The header row with at least one row under it, or both on the next page.
    KeepTogether(rowHeight * 2);
    placeHeader();
    for (const auto& row : table.rows) {
        if (y_ + rowHeight > Bottom()) {
            NewPage();
            placeHeader();
        }
        std::vector<PaintedCell> cells;
        cells.reserve(row.size());
        for (const ReportCell& cell : row)
            cells.push_back(CellOf(cell));
        placed_.push_back({lastPage_, QRectF(0, y_, width_, rowHeight), paintRow(std::move(cells), plain, false)});
        y_ += rowHeight;
    }
    y_ += gap_;
}

qreal ReportPages::ChartHeight(int width, int height) const
{
    if (width <= 0 || height <= 0)
        return 0;
    return std::min(width_ * height / width, Bottom() - top_);
}

void ReportPages::AddChart(const QByteArray& svg)
{
    auto parts = std::make_shared<const ChartParts>(SplitChart(svg));
    auto renderer = std::make_shared<QSvgRenderer>(parts->shapes);
    if (!renderer->isValid())
        return;
    const QRectF box = parts->viewBox.isEmpty() ? renderer->viewBoxF() : parts->viewBox;
    const QSizeF size = box.isEmpty() ? QSizeF(renderer->defaultSize()) : box.size();
    if (size.width() <= 0 || size.height() <= 0)
        return;
    // As wide as the text, unless that would be taller than a page.
    const qreal height = std::min(width_ * size.height() / size.width(), Bottom() - top_);
    const qreal width = height * size.width() / size.height();
    const QRectF place = Reserve(height);
    placed_.push_back({lastPage_, QRectF(place.left(), place.top(), width, height),
                       [renderer, parts, box, family = family_](QPainter& painter, const QRectF& rect) {
                           renderer->render(&painter, rect);
                           // The texts over the shapes, in the drawing's units.
                           painter.translate(rect.topLeft());
                           painter.scale(rect.width() / box.width(), rect.height() / box.height());
                           painter.translate(-box.topLeft());
                           for (const ChartWord& word : parts->words)
                               PaintWord(painter, word, family);
                       }});
    y_ += gap_;
}

void ReportPages::PaintPage(QPainter& painter, int page) const
{
    const QFont frame = Font(kFramePoints);
    const QFontMetricsF metrics(frame, &device_);
    painter.setFont(frame);
    painter.setPen(kFrameText);
    const QRectF headerLine(0, 0, width_, metrics.lineSpacing());
    painter.drawText(headerLine, Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(header_.title, Qt::ElideRight, width_ * 0.45));
    painter.drawText(headerLine, Qt::AlignRight | Qt::AlignVCenter,
                     metrics.elidedText(header_.span, Qt::ElideLeft, width_ * 0.5));
    const qreal rule = metrics.lineSpacing() * 1.3;
    painter.setPen(QPen(kRuleColour, 0));
    painter.drawLine(QPointF(0, rule), QPointF(width_, rule));
    painter.setPen(kFrameText);
    painter.drawText(QRectF(0, height_ - metrics.lineSpacing(), width_, metrics.lineSpacing()), Qt::AlignCenter,
                     QStringLiteral("第 %1 页，共 %2 页").arg(page + 1).arg(PageCount()));

    // The blocks were placed page after page, so a page's blocks lie together.
    const auto first =
        std::partition_point(placed_.begin(), placed_.end(), [page](const Placed& block) { return block.page < page; });
    for (auto block = first; block != placed_.end() && block->page == page; ++block) {
        painter.save();
        block->paint(painter, block->place);
        painter.restore();
    }
}

}  // namespace tarvelo
