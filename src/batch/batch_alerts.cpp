/*
 * Formats the batch run's UTF-8 report lines for a watched value a pass could not read and for the
 * webhook delivery, and turns how a run ended into its exit status.
 */
#include "batch/batch_alerts.h"

#include "batch/batch_options.h"
#include "changes/metric.h"
#include "results/outcome.h"
#include "text/codepage.h"

namespace tarvelo {

std::string UncheckedLine(const UncheckedSite& site)
{
    return "无法检查：" + GbkToUtf8(site.domain) + " " + std::string(MetricCaption(site.metric)) + "："
           + std::string(OutcomeWord(site.outcome));
}

std::string WebhookLine(const WebhookResult& result, std::string_view url)
{
    if (!result.delivered)
        return result.problem;
    std::string line = "提醒已送到 " + MaskWebhookUrl(url);
    if (result.tries > 1)
        line += "（第 " + std::to_string(result.tries) + " 次才送到）";
    return line;
}

int BatchExitStatus(const RunEnd& end)
{
    if (end.signal != 0)
        return 128 + end.signal;
    // For example, with --alert-exit, every row kept and 2 alerts, but one pass not compared: the
    // status is kExitNotAllDone, not kExitAlerts.
    if (!end.allKept || end.suspect || (end.alertExit && !end.compared))
        return kExitNotAllDone;
    if (end.alertExit && end.alerts > 0)
        return kExitAlerts;
    return kExitAllDone;
}

}  // namespace tarvelo
