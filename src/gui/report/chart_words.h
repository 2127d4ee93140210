#pragma once

#include <QByteArray>
#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <vector>

namespace tarvelo {

// A text of a chart, where the drawing puts it, in the drawing's own units.
struct ChartWord {
    QPointF at;  // on the baseline
    QString text;
    qreal size = 12;
    bool bold = false;
    QColor colour = Qt::black;
    Qt::Alignment anchor = Qt::AlignLeft;  // which end of the text `at` is: left, centre or right
};

// A chart's SVG taken apart: its shapes, still SVG, and its texts. Qt's SVG renderer
// draws a text as outlines, which a PDF cannot search or copy and which weigh many times
// what the text does, so the PDF sets the texts itself over the shapes.
struct ChartParts {
    QByteArray shapes;
    std::vector<ChartWord> words;
    QRectF viewBox;
};

// Nothing in `words` and `svg` unchanged as `shapes` when the SVG does not read.
ChartParts SplitChart(const QByteArray& svg);

}  // namespace tarvelo
