/*
 * Builds the "提醒" window and fills it with one pass's AlertReport, using three sortable lists:
 * fired alerts, held ranking alerts, and sites that could not be checked. The constructor creates
 * the summary label, the captions and the lists once. ShowReport then replaces the title, the
 * summary and every row, and hides the held and unchecked sections when they are empty. Domains,
 * keywords and values arrive in GBK and go through FromGbk; captions, rules and outcome words
 * arrive in UTF-8 and go through Utf8.
 */
#include "gui/app/alert_list_window.h"

#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "changes/metric.h"
#include "gui/common/gbk_qstring.h"
#include "results/outcome.h"

namespace tarvelo {
namespace {

QString Utf8(std::string_view text)
{
    // Passing the length means the view need not be null-terminated.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The value's caption, and for a ranking its keyword: "收录", "关键字排名 seo".
QString What(Metric metric, const std::string& keywordGbk)
{
    QString what = Utf8(MetricCaption(metric));
    // Metrics other than ranking, and rankings with no keyword, show the caption alone.
    if (metric == Metric::kRanking && !keywordGbk.empty())
        what += QLatin1Char(' ') + FromGbk(keywordGbk);
    return what;
}

QTreeWidget* MakeList(QWidget* parent, const QString& name, const QStringList& captions)
{
    auto* list = new QTreeWidget(parent);
    list->setObjectName(name);
    list->setAccessibleName(name);
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setAlternatingRowColors(true);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setHeaderLabels(captions);
    list->header()->setStretchLastSection(true);
    // Unsorted until a caption is clicked: the lines come in the list's order.
    list->header()->setSortIndicator(-1, Qt::AscendingOrder);
    // Enabling sorting with no indicator column leaves the rows in insertion order.
    list->setSortingEnabled(true);
    return list;
}

void FillAlerts(QTreeWidget* list, const std::vector<Alert>& alerts)
{
    // With sorting on, each setText could move the item while it is being filled. Turning sorting
    // off for the fill and back on afterwards sorts once, by the column the user last chose.
    list->setSortingEnabled(false);
    list->clear();
    for (const Alert& alert : alerts) {
        auto* item = new QTreeWidgetItem(list);
        item->setText(0, FromGbk(alert.domain));
        item->setText(1, What(alert.metric, alert.keyword));
        // Before and after are joined into one cell, such as "12 → 8".
        item->setText(2, FromGbk(alert.before) + QStringLiteral(" → ") + FromGbk(alert.after));
        item->setText(3, Utf8(alert.rule));
    }
    list->setSortingEnabled(true);
}

}  // namespace

AlertListWindow::AlertListWindow(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("提醒"));
    setWindowTitle(QStringLiteral("提醒"));
    resize(680, 420);

    auto* layout = new QVBoxLayout(this);
    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("提醒摘要"));
    layout->addWidget(summary_);
    alerts_ = MakeList(
        this, QStringLiteral("提醒列表"),
        {QStringLiteral("网址"), QStringLiteral("内容"), QStringLiteral("上次 → 本次"), QStringLiteral("规则")});
    // The stretch factors 3, 2 and 1 share spare height between the alert, held and unchecked
    // lists in that ratio.
    layout->addWidget(alerts_, 3);

    heldCaption_ = new QLabel(QStringLiteral("暂缓的提醒"), this);
    heldCaption_->setObjectName(QStringLiteral("暂缓的提醒"));
    heldCaption_->setWordWrap(true);
    layout->addWidget(heldCaption_);
    held_ = MakeList(
        this, QStringLiteral("暂缓列表"),
        {QStringLiteral("网址"), QStringLiteral("内容"), QStringLiteral("上次 → 本次"), QStringLiteral("规则")});
    heldCaption_->setBuddy(held_);
    layout->addWidget(held_, 2);

    uncheckedCaption_ = new QLabel(QStringLiteral("无法检查"), this);
    uncheckedCaption_->setObjectName(QStringLiteral("无法检查"));
    layout->addWidget(uncheckedCaption_);
    unchecked_ = MakeList(this, QStringLiteral("无法检查列表"),
                          {QStringLiteral("网址"), QStringLiteral("内容"), QStringLiteral("原因")});
    uncheckedCaption_->setBuddy(unchecked_);
    layout->addWidget(unchecked_, 1);

    auto* close = new QPushButton(QStringLiteral("关闭"), this);
    close->setObjectName(QStringLiteral("关闭"));
    close->setMinimumSize(72, 26);
    // No delete-on-close attribute is set here, so closing hides the window, and ShowReport can
    // fill it again later.
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    layout->addWidget(close, 0, Qt::AlignRight);
}

QString AlertListWindow::Summary(const AlertReport& report)
{
    // For 4 alerts, none held and 1 unchecked, this gives "本次查询有 4 条提醒，1 项无法检查".
    QString summary = QStringLiteral("本次查询有 %1 条提醒").arg(report.alerts.size());
    if (!report.held.empty())
        summary += QStringLiteral("，%1 条暂缓").arg(report.held.size());
    if (!report.unchecked.empty())
        summary += QStringLiteral("，%1 项无法检查").arg(report.unchecked.size());
    return summary;
}

void AlertListWindow::ShowReport(const AlertReport& report)
{
    // startedAt is reduced to milliseconds since the epoch so QDateTime can show it in local time.
    const auto started =
        std::chrono::duration_cast<std::chrono::milliseconds>(report.startedAt.time_since_epoch()).count();
    setWindowTitle(QStringLiteral("提醒 - %1 开始的查询")
                       .arg(QDateTime::fromMSecsSinceEpoch(started).toString(QStringLiteral("yyyy-MM-dd HH:mm"))));
    summary_->setText(Summary(report) + QStringLiteral("。"));

    FillAlerts(alerts_, report.alerts);
    FillAlerts(held_, report.held);
    const bool anyHeld = !report.held.empty();
    // A suspect pass with no ranking alert to hold is said by the main window's title.
    heldCaption_->setText(QStringLiteral("暂缓的提醒（%1，没有发送）").arg(Utf8(SuspectPassText(report.suspicion))));
    heldCaption_->setVisible(anyHeld);
    held_->setVisible(anyHeld);

    // Same fill pattern as FillAlerts, but with three columns, the last one being the outcome
    // word.
    unchecked_->setSortingEnabled(false);
    unchecked_->clear();
    for (const UncheckedSite& site : report.unchecked) {
        auto* item = new QTreeWidgetItem(unchecked_);
        item->setText(0, FromGbk(site.domain));
        item->setText(1, Utf8(MetricCaption(site.metric)));
        item->setText(2, Utf8(OutcomeWord(site.outcome)));
    }
    unchecked_->setSortingEnabled(true);
    const bool anyUnchecked = !report.unchecked.empty();
    uncheckedCaption_->setVisible(anyUnchecked);
    unchecked_->setVisible(anyUnchecked);
    for (QTreeWidget* list : {alerts_, held_, unchecked_})
        for (int column = 0; column + 1 < list->columnCount(); ++column) {
            list->resizeColumnToContents(column);
            // Room between the columns, which would otherwise touch.
            list->setColumnWidth(column, list->columnWidth(column) + 16);
        }
}

}  // namespace tarvelo
