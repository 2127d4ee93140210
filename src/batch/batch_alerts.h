#pragma once

#include <string>
#include <string_view>

#include "changes/alerts.h"
#include "web/webhook_post.h"

namespace tarvelo {

// "无法检查：a.com 收录：被拦截" (UTF-8): a watched value this pass could not read,
// which is no drop.
std::string UncheckedLine(const UncheckedSite& site);

// How the POST of a pass's alerts to `url` went, with the URL masked.
std::string WebhookLine(const WebhookResult& result, std::string_view url);

// What decides a run's exit status.
struct RunEnd {
    int signal = 0;          // the signal that stopped it, or 0
    bool allKept = false;    // every row "完成", the CSV written, every row in the history
    bool alertExit = false;  // --alert-exit
    int alerts = 0;          // alerts fired over the run's passes
    bool compared = false;   // every pass of the run was compared with the history
    bool suspect = false;    // a pass of the run was judged suspect
};

// A signal's 128 + its number first, then 1 for anything not kept or a suspect pass
// (its answers may be a broken page's, whatever its rows say); with --alert-exit a
// comparison that could not be made is not kept either (nobody can say whether an alert
// should have fired), and 3 only replaces what would otherwise be 0.
int BatchExitStatus(const RunEnd& end);

}  // namespace tarvelo
