#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "web/fetch_context.h"

namespace tarvelo {

struct WebhookResult {
    bool delivered = false;  // a 2xx status came back
    // POSTs sent: 1, or 2 when the first failed; 0 when none went out (a URL that cannot
    // be a webhook's, or a cancel before the first).
    int tries = 0;
    // Why it was not delivered, in plain Chinese (UTF-8) naming the URL masked by
    // MaskWebhookUrl; empty when delivered.
    std::string problem;
};

// POSTs `body` with "Content-Type: application/json" to `url` (http:// or https://), and
// once more when the first try fails (no connection, a time-out, a status other than
// 2xx). Never throws; each try ends within `timeout`.
WebhookResult PostWebhook(std::string_view url, std::string_view body, const FetchContext& context,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10));

// `url` fit to show or log: a password in it as "***" (as proxy passwords are), and the
// value of every query parameter too, since a token often travels there.
std::string MaskWebhookUrl(std::string_view url);

}  // namespace tarvelo
