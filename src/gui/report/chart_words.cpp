/*
 * Splits a chart's SVG into its shapes and its texts in one pass of a QXmlStreamReader. Each
 * element other than a text is copied through a QXmlStreamWriter into `shapes`. Meanwhile a stack
 * of TextStyle values carries the inherited font size, weight, fill and anchor down the nesting,
 * so each text becomes a ChartWord with what its ancestors and its own attributes set. The root
 * element's viewBox is kept for placing the words. A read error, an open element left at the end
 * or an empty viewBox returns the input whole as the shapes.
 */
#include "gui/report/chart_words.h"

#include <QRegularExpression>
#include <QStringList>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <utility>

namespace tarvelo {
namespace {

// What a text takes from the elements around it, as SVG inherits it.
struct TextStyle {
    qreal size = 12;
    bool bold = false;
    QColor colour = Qt::black;
    Qt::Alignment anchor = Qt::AlignLeft;
};

// Returns the parent's style with each attribute present overriding it. A font-size counts only
// when it reads as a positive number. A weight is bold for "bold" or a number of 600 or more, so
// "700" is bold while "normal" reads as 0 and is not. A fill counts only when QColor parses it,
// and any anchor but middle or end is left.
TextStyle Inherit(TextStyle style, const QXmlStreamAttributes& attributes)
{
    if (attributes.hasAttribute(QStringLiteral("font-size"))) {
        bool ok = false;
        const qreal size = attributes.value(QStringLiteral("font-size")).toDouble(&ok);
        if (ok && size > 0)
            style.size = size;
    }
    if (attributes.hasAttribute(QStringLiteral("font-weight"))) {
        const auto weight = attributes.value(QStringLiteral("font-weight"));
        style.bold = weight == QStringLiteral("bold") || weight.toInt() >= 600;
    }
    if (attributes.hasAttribute(QStringLiteral("fill"))) {
        const QColor colour = QColor::fromString(attributes.value(QStringLiteral("fill")));
        if (colour.isValid())
            style.colour = colour;
    }
    if (attributes.hasAttribute(QStringLiteral("text-anchor"))) {
        const auto anchor = attributes.value(QStringLiteral("text-anchor"));
        style.anchor = anchor == QStringLiteral("middle") ? Qt::AlignHCenter
                       : anchor == QStringLiteral("end")  ? Qt::AlignRight
                                                          : Qt::AlignLeft;
    }
    return style;
}

// Splits on runs of spaces and commas, so "0 0 640 480" and "0,0,640,480" both give a 640 by 480
// box at the origin. Any count but four gives an empty rectangle, which makes SplitChart give up.
QRectF ViewBox(const QXmlStreamAttributes& attributes)
{
    const QStringList numbers = attributes.value(QStringLiteral("viewBox"))
                                    .toString()
                                    .split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts);
    if (numbers.size() != 4)
        return {};
    return {numbers[0].toDouble(), numbers[1].toDouble(), numbers[2].toDouble(), numbers[3].toDouble()};
}

}  // namespace

ChartParts SplitChart(const QByteArray& svg)
{
    ChartParts parts;
    QXmlStreamReader reader(svg);
    QXmlStreamWriter writer(&parts.shapes);
    // One style per open element on top of the defaults, so a size of one means no element is
    // open.
    std::vector<TextStyle> styles{TextStyle{}};
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::Invalid)
            break;
        // A text's own attributes apply to it but are never pushed. readElementText reads up to
        // its end tag and gathers its children's text too, so that end tag never reaches the pop
        // below and nothing of the text goes into the shapes.
        if (reader.isStartElement() && reader.name() == QStringLiteral("text")) {
            const TextStyle style = Inherit(styles.back(), reader.attributes());
            ChartWord word;
            word.at = QPointF(reader.attributes().value(QStringLiteral("x")).toDouble(),
                              reader.attributes().value(QStringLiteral("y")).toDouble());
            word.size = style.size;
            word.bold = style.bold;
            word.colour = style.colour;
            word.anchor = style.anchor;
            word.text = reader.readElementText(QXmlStreamReader::IncludeChildElements).simplified();
            parts.words.push_back(std::move(word));
            continue;
        }
        if (reader.isStartElement()) {
            // Only the outermost element's viewBox is kept.
            if (styles.size() == 1)
                parts.viewBox = ViewBox(reader.attributes());
            styles.push_back(Inherit(styles.back(), reader.attributes()));
        } else if (reader.isEndElement()) {
            styles.pop_back();
        }
        // Written by hand rather than token for token, which would give every element a
        // made-up namespace prefix.
        if (reader.isStartElement()) {
            writer.writeStartElement(reader.qualifiedName().toString());
            for (const QXmlStreamNamespaceDeclaration& declared : reader.namespaceDeclarations()) {
                const QString prefix = declared.prefix().toString();
                writer.writeAttribute(prefix.isEmpty() ? QStringLiteral("xmlns") : QStringLiteral("xmlns:") + prefix,
                                      declared.namespaceUri().toString());
            }
            for (const QXmlStreamAttribute& attribute : reader.attributes())
                writer.writeAttribute(attribute.qualifiedName().toString(), attribute.value().toString());
        } else if (reader.isEndElement()) {
            writer.writeEndElement();
        } else if (reader.isCharacters()) {
            writer.writeCharacters(reader.text().toString());
        }
    }
    // An invalid token stops the loop with the error set, so any reading failure also lands here.
    if (reader.hasError() || styles.size() != 1 || parts.viewBox.isEmpty())
        return {svg, {}, {}};
    return parts;
}

}  // namespace tarvelo
