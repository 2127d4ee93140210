/*
 * A per-site history window: the constructor builds two stacked pages, a message label and a
 * splitter holding the results table above the two charts and the keyword summary, then reads the
 * site's history on a separate QThread. When that thread finishes, Show either puts up a message
 * or fills the table, derives the trends once and hands them to both charts and the summary.
 * Pruning runs directly on the calling thread, reports its outcome, then starts a fresh read.
 * Every finished read ends in HistoryShown, so anything waiting on the window learns when the
 * screen is current.
 */
#include "gui/history/history_window.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>

#include <memory>
#include <optional>
#include <utility>

#include "gui/common/gbk_qstring.h"
#include "gui/common/row_store_model.h"
#include "gui/history/history_charts.h"
#include "history/history_prune.h"
#include "history/site_trends.h"
#include "settings/settings_keys.h"

namespace tarvelo {
namespace {

// A row's column c lands in table column 1 + c, so the row's column 2 is shown in table column 3.
constexpr int kTimeColumn = 0;  // the table's first column; the row's nine follow
// The keyword summary's columns.
constexpr int kSummaryKeyword = 0;
constexpr int kSummaryLast = 1;
constexpr int kSummaryBest = 2;
constexpr int kSummaryWorst = 3;
constexpr int kSummaryColumnCount = 4;
// The prune dialog's upper bound is the keep-days setting's maximum, cast to int for QInputDialog.
constexpr long long kPruneDaysLimit = kKeepDaysKey.maximum;

// What a cell's tooltip says: the outcome's detail where it has one (failures always
// do), else the outcome's word; the keyword column's long text comes first, as in the list.
QString CellExplanation(const SiteResult& result, int column)
{
    // The site column never gets an explanation; FillTable then sets an empty tooltip, which shows
    // none.
    if (column == kColumnSite)
        return {};
    // Outcomes are indexed by the same column numbers as the row's cells.
    const CellOutcome& outcome = result.row.outcomes[column];
    QString explanation =
        outcome.detail.empty() ? QString::fromUtf8(OutcomeWord(outcome.outcome)) : QString::fromUtf8(outcome.detail);
    // With cell text "X" and detail "D", the tooltip reads "X", a blank line, then "D"; an empty
    // cell leaves only "D".
    if (column == kColumnKeywordRanking) {
        const QString text = FromGbk(result.row.cells[column]);
        if (!text.isEmpty())
            explanation = text + QStringLiteral("\n\n") + explanation;
    }
    return explanation;
}

// A page as the keyword summary shows it; "—" where the keyword never got an answer.
QString StandingPageText(std::optional<int> page)
{
    if (!page)
        return QStringLiteral("—");
    return RankPageText(*page);
}

// Editable is left out of the flags; tooltip and accessible description are set only for a
// non-empty explanation.
QTableWidgetItem* ReadOnlyItem(const QString& text, const QString& explanation = {})
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    if (!explanation.isEmpty()) {
        item->setToolTip(explanation);
        item->setData(Qt::AccessibleDescriptionRole, explanation);
    }
    return item;
}

// The view is given the chart at construction, and later drawing reaches it through chart().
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

    // One column more than the row has, for the finishing time in front.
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
    // The key of the move markers rides in the title: the legend lists the keywords.
    rankChart_ = NewChartView(QStringLiteral("关键字排名（页）  ▲ 前进  ▼ 后退"), QStringLiteral("关键字排名走势图"),
                              QStringLiteral("rankChart"));
    auto* charts = new QWidget;
    auto* chartRow = new QHBoxLayout(charts);
    chartRow->setContentsMargins(0, 0, 0, 0);
    chartRow->addWidget(countChart_, 1);
    chartRow->addWidget(rankChart_, 1);
    // Added with stretch 0 and a width of 240 to 320, so the two charts split the remaining width
    // equally.
    keywords_ = new QTableWidget(0, kSummaryColumnCount);
    keywords_->setObjectName(QStringLiteral("keywordSummary"));
    keywords_->setAccessibleName(QStringLiteral("关键字排名概况"));
    keywords_->setHorizontalHeaderLabels(
        {QStringLiteral("关键字"), QStringLiteral("最近一次"), QStringLiteral("最好"), QStringLiteral("最差")});
    keywords_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    keywords_->setSelectionBehavior(QAbstractItemView::SelectRows);
    keywords_->verticalHeader()->setVisible(false);
    keywords_->setMinimumWidth(240);
    keywords_->setMaximumWidth(320);
    chartRow->addWidget(keywords_, 0);

    auto* results = new QSplitter(Qt::Vertical);
    results->addWidget(table_);
    results->addWidget(charts);
    // Index 1 is the charts widget, so extra height goes to the charts rather than the table.
    results->setStretchFactor(1, 1);

    // Page 0 is the message and page 1 the results; Show selects the results by index 1.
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

    // The reading note stays up until the thread's finished signal reaches Show.
    ShowMessage(QStringLiteral("正在读取历史记录…"));
    StartReading();
}

void HistoryWindow::PruneOldPasses()
{
    bool chosen = false;
    // Offers 90 days by default, between 1 and the setting's maximum; chosen stays false if the
    // dialog is cancelled.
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
    // Cancel is the default, so pressing Enter does not delete.
    confirm.setDefaultButton(QMessageBox::Cancel);
    if (confirm.exec() != QMessageBox::Yes)
        return;
    // PruneHistory is called directly, so the window does not respond until it returns; the busy
    // cursor covers that time.
    QApplication::setOverrideCursor(Qt::BusyCursor);
    const PruneResult pruned = PruneHistory(database_, days);
    QApplication::restoreOverrideCursor();
    // A reported problem turns the summary into a warning; the text comes from DescribePrune in
    // either case.
    QMessageBox done(pruned.problem ? QMessageBox::Warning : QMessageBox::Information, QStringLiteral("清理旧记录"),
                     QString::fromStdString(DescribePrune(pruned, days)), QMessageBox::Ok, this);
    done.setObjectName(QStringLiteral("pruneResult"));
    done.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    done.exec();
    // The history is read again whether or not pruning succeeded, since rows may have gone.
    ShowMessage(QStringLiteral("正在读取历史记录…"));
    StartReading();
}

void HistoryWindow::StartReading()
{
    // Shared by the thread, which writes it, and the finished handler, which reads it after the
    // thread has ended.
    auto history = std::make_shared<SiteHistory>();
    // The lambda copies the path and domain so the thread never touches this window.
    QThread* reader = QThread::create(
        [database = database_, domain = domainGbk_, history] { *history = ReadSiteHistory(database, domain); });
    // A window closed before the reading ends just never hears of it; the thread ends
    // and goes by itself.
    connect(reader, &QThread::finished, this, [this, history] { Show(*history); });
    // The thread object frees itself after finishing, whether or not a window still listens.
    connect(reader, &QThread::finished, reader, &QObject::deleteLater);
    reader->start();
}

void HistoryWindow::Show(const SiteHistory& history)
{
    // A read problem takes precedence over an empty result; only a successful, non-empty read
    // shows page 1.
    if (history.problem) {
        ShowMessage(QString::fromUtf8(*history.problem));
    } else if (history.results.empty()) {
        ShowMessage(QStringLiteral("没有历史记录：这个网址还没有记录下来的查询结果。"));
    } else {
        FillTable(history.results);
        // The trends are derived once and shared by both charts and the summary.
        const SiteTrends trends = TrendsOf(history.results);
        DrawCountChart(countChart_->chart(), trends);
        DrawRankChart(rankChart_->chart(), trends);
        FillKeywordSummary(trends);
        // Switching pages last means the results page appears only after it is fully filled.
        pages_->setCurrentIndex(1);
    }
    // Q_EMIT expands to nothing, so the check reads the call as indented under the else.
    Q_EMIT HistoryShown();  // NOLINT(readability-misleading-indentation)
}

void HistoryWindow::ShowMessage(const QString& text)
{
    message_->setText(text);
    pages_->setCurrentWidget(message_);
}

void HistoryWindow::FillTable(const std::vector<SiteResult>& results)
{
    // Rows follow the order of results; each one replaces whatever an earlier read left in that
    // row.
    table_->setRowCount(static_cast<int>(results.size()));
    for (int row = 0; row < table_->rowCount(); ++row) {
        const SiteResult& result = results[static_cast<std::size_t>(row)];
        auto* time = new QTableWidgetItem(LocalTimeText(result.finishedAt));
        time->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        table_->setItem(row, kTimeColumn, time);
        for (int column = 0; column < kColumnCount; ++column) {
            // Cells are stored as GBK and converted for display.
            auto* cell = new QTableWidgetItem(FromGbk(result.row.cells[column]));
            cell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            const QString explanation = CellExplanation(result, column);
            cell->setToolTip(explanation);
            cell->setData(Qt::AccessibleDescriptionRole, explanation);
            table_->setItem(row, 1 + column, cell);
        }
    }
    // Sized after all rows are in, so the widest text of any row counts.
    table_->resizeColumnsToContents();
}

void HistoryWindow::FillKeywordSummary(const SiteTrends& trends)
{
    keywords_->setRowCount(static_cast<int>(trends.keywords.size()));
    for (int row = 0; row < keywords_->rowCount(); ++row) {
        const KeywordTrend& keyword = trends.keywords[static_cast<std::size_t>(row)];
        // StandingOf gives the last search, plus best and worst pages, each optional.
        const KeywordStanding standing = StandingOf(keyword);
        keywords_->setItem(row, kSummaryKeyword, ReadOnlyItem(FromGbk(keyword.keyword)));
        // The newest search of the keyword, said as such when it got no answer, with
        // its time: the site's newest check may not have searched the keywords at all.
        QString last = StandingPageText(standing.last ? PageOf(*standing.last) : std::nullopt);
        QString lastExplanation;
        if (standing.last) {
            // A last search that got no answer shows "未得到" rather than a page, and its tooltip
            // adds why after the time.
            if (standing.last->kind == RankKind::kGap)
                last = QStringLiteral("未得到");
            lastExplanation =
                LocalTimeText(standing.last->at)
                + (standing.last->kind == RankKind::kGap ? QStringLiteral("：查询失败或被拦截，没有得到排名")
                                                         : QString());
        }
        keywords_->setItem(row, kSummaryLast, ReadOnlyItem(last, lastExplanation));
        // Best and worst show "—" when the keyword never got an answer.
        keywords_->setItem(row, kSummaryBest, ReadOnlyItem(StandingPageText(standing.best)));
        keywords_->setItem(row, kSummaryWorst, ReadOnlyItem(StandingPageText(standing.worst)));
    }
    keywords_->resizeColumnsToContents();
}

}  // namespace tarvelo
