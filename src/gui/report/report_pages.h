#pragma once

#include <QByteArray>
#include <QFont>
#include <QRectF>
#include <QString>

#include <functional>
#include <vector>

#include "report/report_tables.h"

class QPaintDevice;
class QPainter;

namespace tarvelo {

// What every page repeats at its top: the report's title and its span.
struct PageHeader {
    QString title;
    QString span;
};

// The report laid out on pages of one size before anything is painted, so every footer
// can say how many pages there are. Blocks are never split: a table breaks between its
// rows (its header row repeated on the next page), a chart moves whole to the next page.
class ReportPages {
public:
    // `device` gives the pages' size and the fonts' metrics; it is not painted on here.
    ReportPages(const QPaintDevice& device, PageHeader header);

    void AddTitle(const QString& text);
    void AddHeading(const QString& text);
    void AddLine(const QString& text);
    void AddTable(const ReportTable& table);
    // An SVG document drawn across the text width, keeping its shape; one that does not
    // read takes no room.
    void AddChart(const QByteArray& svg);
    // Starts a new page unless `height` is left on this one, so what follows begins
    // with at least that much in view.
    void KeepTogether(qreal height);

    // The height a chart of `width` × `height` takes across the text width.
    qreal ChartHeight(int width, int height) const;
    int PageCount() const { return lastPage_ + 1; }
    // Paints page `page` (from 0): its header, its blocks and "第 n 页，共 m 页".
    void PaintPage(QPainter& painter, int page) const;

    // The font family the report is set in: one with Chinese glyphs where the system
    // has it, else whatever the system matches for it.
    static QString FontFamily();

private:
    struct Placed {
        int page = 0;
        QRectF place;
        std::function<void(QPainter&, const QRectF&)> paint;
    };

    QFont Font(qreal points, bool bold = false) const;
    void AddText(const QString& text, const QFont& font, qreal spaceAfter);
    // A block of `height` at the current place, on a new page when it does not fit.
    QRectF Reserve(qreal height);
    void NewPage();
    qreal Bottom() const;

    const QPaintDevice& device_;
    PageHeader header_;
    QString family_;
    qreal width_ = 0;
    qreal height_ = 0;
    qreal top_ = 0;     // below the header
    qreal footer_ = 0;  // the footer's height
    qreal gap_ = 0;     // between blocks
    qreal y_ = 0;
    int lastPage_ = 0;
    std::vector<Placed> placed_;
};

}  // namespace tarvelo
