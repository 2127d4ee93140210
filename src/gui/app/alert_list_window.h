#pragma once

#include <QWidget>

#include "changes/alerts.h"

class QLabel;
class QTreeWidget;

namespace tarvelo {

// "提醒": the alerts a pass fired, one line each (site, what, before → after, the rule
// that fired); apart from them, under "暂缓的提醒", the ranking alerts a suspect pass
// held, with why it is suspect; and under "无法检查", the sites whose watched values
// failed or were blocked: those are unknown, never drops. Not modal; the window keeps
// one and shows each pass's report in it.
class AlertListWindow : public QWidget {
    Q_OBJECT

public:
    explicit AlertListWindow(QWidget* parent = nullptr);

    // Shows `report` in place of what the window showed.
    void ShowReport(const AlertReport& report);

    // "本次查询有 3 条提醒" and, when there are any, "，6 条暂缓" and "，2 项无法检查".
    static QString Summary(const AlertReport& report);

private:
    QLabel* summary_ = nullptr;
    QTreeWidget* alerts_ = nullptr;
    QLabel* heldCaption_ = nullptr;
    QTreeWidget* held_ = nullptr;
    QLabel* uncheckedCaption_ = nullptr;
    QTreeWidget* unchecked_ = nullptr;
};

}  // namespace tarvelo
