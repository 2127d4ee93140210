#include "gui/history/history_window.h"

#include <QApplication>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMessageBox>
#include <QPen>
#include <QPushButton>
#include <QScatterSeries>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <utility>

#include "gui/common/gbk_qstring.h"
#include "gui/common/row_store_model.h"
#include "history/history_prune.h"
#include "history/site_trends.h"
#include "settings/settings_keys.h"

namespace tarvelo {
namespace {

constexpr int kTimeColumn = 0;  // the table's first column; the row's nine follow
constexpr long long kPruneDaysLimit = kKeepDaysKey.maximum;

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

QString LocalTimeText(std::chrono::system_clock::time_point time)
{
    const qint64 milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(milliseconds).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// What a cell's tooltip says: the outcome's detail where it has one (failures always
// do), else the outcome's word; the keyword column's long text comes first, as in the list.
QString CellExplanation(const SiteResult& result, int column)
{
    if (column == kColumnSite)
        return {};
    const CellOutcome& outcome = result.row.outcomes[column];
    QString explanation =
        outcome.detail.empty() ? QString::fromUtf8(OutcomeWord(outcome.outcome)) : QString::fromUtf8(outcome.detail);
    if (column == kColumnKeywordRanking) {
        const QString text = FromGbk(result.row.cells[column]);
        if (!text.isEmpty())
            explanation = text + QStringLiteral("\n\n") + explanation;
    }
    return explanation;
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
        constexpr qint64 kHour = 60 * 60 * 1000;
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

QChartView* NewChartView(const QString& title, const QString& accessibleName, const QString& objectName)
{
    auto* chart = new QChart;
    chart->setTitle(title);
    chart->legend()->setAlignment(Qt::AlignBottom);
    auto* view = new QChartView(chart);
    view->setRenderHint(QPainter::Antialiasing);
    view->setObjectName(objectName);
    view->setAccessibleName(accessibleName);
    view->setMinimumSize(360, 260);
    return view;
}

}  // namespace

HistoryWindow::HistoryWindow(std::filesystem::path database, std::string domainGbk, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , database_(std::move(database))
    , domainGbk_(std::move(domainGbk))
{
    setWindowTitle(QStringLiteral("历史记录 - ") + FromGbk(domainGbk_));
    resize(1100, 760);

    message_ = new QLabel;
    message_->setObjectName(QStringLiteral("historyMessage"));
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    table_ = new QTableWidget(0, 1 + kColumnCount);
    table_->setObjectName(QStringLiteral("historyTable"));
    table_->setAccessibleName(QStringLiteral("历史结果"));
    QStringList captions = {QStringLiteral("时间")};
    for (int column = 0; column < kColumnCount; ++column)
        captions.append(RowStoreModel::ColumnCaption(column));
    table_->setHorizontalHeaderLabels(captions);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->verticalHeader()->setVisible(false);
    table_->horizontalHeader()->setStretchLastSection(true);

    countChart_ =
        NewChartView(QStringLiteral("收录与反链"), QStringLiteral("收录与反链走势图"), QStringLiteral("countChart"));
    rankChart_ = NewChartView(QStringLiteral("关键字排名（页）"), QStringLiteral("关键字排名走势图"),
                              QStringLiteral("rankChart"));
    auto* charts = new QWidget;
    auto* chartRow = new QHBoxLayout(charts);
    chartRow->setContentsMargins(0, 0, 0, 0);
    chartRow->addWidget(countChart_);
    chartRow->addWidget(rankChart_);

    auto* results = new QSplitter(Qt::Vertical);
    results->addWidget(table_);
    results->addWidget(charts);
    results->setStretchFactor(1, 1);

    pages_ = new QStackedWidget;
    pages_->addWidget(message_);
    pages_->addWidget(results);
    auto* prune = new QPushButton(QStringLiteral("清理旧记录…"));
    prune->setObjectName(QStringLiteral("pruneHistory"));
    prune->setToolTip(QStringLiteral("删除若干天以前的查询及其结果（所有网址），并把腾出的空间还给磁盘"));
    connect(prune, &QPushButton::clicked, this, &HistoryWindow::PruneOldPasses);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(prune);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages_);
    layout->addLayout(buttons);

    ShowMessage(QStringLiteral("正在读取历史记录…"));
    StartReading();
}

void HistoryWindow::PruneOldPasses()
{
    bool chosen = false;
    const int days =
        QInputDialog::getInt(this, QStringLiteral("清理旧记录"), QStringLiteral("删除多少天以前的查询（所有网址的）："),
                             90, 1, static_cast<int>(kPruneDaysLimit), 1, &chosen);
    if (!chosen)
        return;
    QMessageBox confirm(QMessageBox::Warning, QStringLiteral("清理旧记录"),
                        QStringLiteral("将从历史记录中删除 %1 天以前的全部查询及其结果（所有网址的，不只这一个），"
                                       "删除后不能恢复。确定删除吗？")
                            .arg(days),
                        QMessageBox::Yes | QMessageBox::Cancel, this);
    confirm.setObjectName(QStringLiteral("pruneConfirmation"));
    confirm.button(QMessageBox::Yes)->setText(QStringLiteral("删除"));
    confirm.button(QMessageBox::Cancel)->setText(QStringLiteral("取消"));
    confirm.setDefaultButton(QMessageBox::Cancel);
    if (confirm.exec() != QMessageBox::Yes)
        return;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    const PruneResult pruned = PruneHistory(database_, days);
    QApplication::restoreOverrideCursor();
    QMessageBox done(pruned.problem ? QMessageBox::Warning : QMessageBox::Information, QStringLiteral("清理旧记录"),
                     QString::fromStdString(DescribePrune(pruned, days)), QMessageBox::Ok, this);
    done.setObjectName(QStringLiteral("pruneResult"));
    done.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    done.exec();
    ShowMessage(QStringLiteral("正在读取历史记录…"));
    StartReading();
}

void HistoryWindow::StartReading()
{
    auto history = std::make_shared<SiteHistory>();
    QThread* reader = QThread::create(
        [database = database_, domain = domainGbk_, history] { *history = ReadSiteHistory(database, domain); });
    // A window closed before the reading ends just never hears of it; the thread ends
    // and goes by itself.
    connect(reader, &QThread::finished, this, [this, history] { Show(*history); });
    connect(reader, &QThread::finished, reader, &QObject::deleteLater);
    reader->start();
}

void HistoryWindow::Show(const SiteHistory& history)
{
    if (history.problem) {
        ShowMessage(QString::fromUtf8(*history.problem));
    } else if (history.results.empty()) {
        ShowMessage(QStringLiteral("没有历史记录：这个网址还没有记录下来的查询结果。"));
    } else {
        FillTable(history.results);
        const SiteTrends trends = TrendsOf(history.results);
        DrawCounts(trends);
        DrawRanks(trends);
        pages_->setCurrentIndex(1);
    }
    Q_EMIT HistoryShown();
}

void HistoryWindow::ShowMessage(const QString& text)
{
    message_->setText(text);
    pages_->setCurrentWidget(message_);
}

void HistoryWindow::FillTable(const std::vector<SiteResult>& results)
{
    table_->setRowCount(static_cast<int>(results.size()));
    for (int row = 0; row < table_->rowCount(); ++row) {
        const SiteResult& result = results[static_cast<std::size_t>(row)];
        auto* time = new QTableWidgetItem(LocalTimeText(result.finishedAt));
        time->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        table_->setItem(row, kTimeColumn, time);
        for (int column = 0; column < kColumnCount; ++column) {
            auto* cell = new QTableWidgetItem(FromGbk(result.row.cells[column]));
            cell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            const QString explanation = CellExplanation(result, column);
            cell->setToolTip(explanation);
            cell->setData(Qt::AccessibleDescriptionRole, explanation);
            table_->setItem(row, 1 + column, cell);
        }
    }
    table_->resizeColumnsToContents();
}

void HistoryWindow::DrawCounts(const SiteTrends& trends)
{
    QChart* chart = countChart_->chart();
    std::vector<qreal> times;
    qreal highest[2] = {0, 0};
    const std::array<const std::vector<CountPoint>*, 2> counts = {&trends.inclusion, &trends.backlinks};
    for (std::size_t line = 0; line < counts.size(); ++line) {
        for (const CountPoint& point : *counts[line]) {
            times.push_back(ChartTime(point.at));
            if (point.value)
                highest[line] = std::max(highest[line], *point.value);
        }
    }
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
    }
}

void HistoryWindow::DrawRanks(const SiteTrends& trends)
{
    QChart* chart = rankChart_->chart();
    std::vector<qreal> times;
    for (const KeywordTrend& keyword : trends.keywords) {
        for (const RankPoint& point : keyword.points)
            times.push_back(ChartTime(point.at));
    }
    QDateTimeAxis* x = TimeAxis(chart, times);

    // Page 1 at the top, as on the result pages; "not in ten pages" a row of its own
    // below page 10.
    auto* y = new QCategoryAxis;
    y->setTitleText(QStringLiteral("页"));
    y->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    y->setStartValue(0.5);
    for (int page = 1; page <= 10; ++page)
        y->append(QString::number(page), page);
    y->append(QStringLiteral("10页以外"), kBeyondTenPagesValue);
    y->setRange(0.5, kBeyondTenPagesValue + 0.5);
    y->setReverse(true);
    chart->addAxis(y, Qt::AlignLeft);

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
                beyond->append(time, kBeyondTenPagesValue);
        }
        AddBrokenLine(chart, name, colour, x, y, pages);
        chart->addSeries(beyond);
        beyond->attachAxis(x);
        beyond->attachAxis(y);
        for (QLegendMarker* marker : chart->legend()->markers(beyond))
            marker->setVisible(false);
    }
}

}  // namespace tarvelo
