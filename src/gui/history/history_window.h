#pragma once

#include <QWidget>

#include <filesystem>
#include <string>

#include "gui/history/history_charts.h"
#include "history/history_reader.h"

class QChartView;
class QLabel;
class QStackedWidget;
class QTableWidget;

namespace tarvelo {

struct SiteTrends;

// "历史记录 - <domain>": the recorded results of one site, newest first, two charts over
// time, 收录 and 反链 on one, each keyword's result page on the other, and per keyword its
// page in the newest search and its best and worst pages. Not modal,
// and it never holds up the list: the file is read on a thread of its own through a
// read-only connection of its own, and nothing the workers use is touched.
class HistoryWindow : public QWidget {
    Q_OBJECT

public:
    HistoryWindow(std::filesystem::path database, std::string domainGbk, QWidget* parent = nullptr);

    // The chart's y value of "not in ten pages", below page 10.
    static constexpr double kBeyondTenPagesValue = kBeyondTenPagesChartValue;

Q_SIGNALS:
    // The results, the empty-history note or why nothing could be read, are on screen.
    void HistoryShown();

private:
    // "清理旧记录…": asks how many days to keep, confirms, drops the older passes of
    // every site from the file and reads this site's history again.
    void PruneOldPasses();
    void StartReading();
    void Show(const SiteHistory& history);
    void ShowMessage(const QString& text);
    void FillTable(const std::vector<SiteResult>& results);
    void FillKeywordSummary(const SiteTrends& trends);

    const std::filesystem::path database_;
    const std::string domainGbk_;
    QStackedWidget* pages_ = nullptr;
    QLabel* message_ = nullptr;
    QTableWidget* table_ = nullptr;
    QChartView* countChart_ = nullptr;
    QChartView* rankChart_ = nullptr;
    QTableWidget* keywords_ = nullptr;
};

}  // namespace tarvelo
