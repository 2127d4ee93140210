/*
 * Sends each request of a row through the engine-wide pacing, back-off and proxy pool. Politeness
 * builds all three from the settings on one clock. The pacer is declared after the back-off and
 * built with it, so the members must keep that order. RowPoliteness::ReadPage gives the pacer a
 * send callback, which may run more than once. Each run fetches, judges the response, reports the
 * outcome to the proxy pool, and returns a RequestEnd that the pacer uses to decide on back-off
 * and resending.
 */
#include "query/politeness.h"

#include "text/mask_secrets.h"
#include "web/fetch_cancel.h"

namespace tarvelo {

namespace {

// The host of a URL as the pacer keys it: lower case, without port.
std::string PacingHost(std::string_view url)
{
    // No scheme is required here: "Ex.com:8080/x" keys as "ex.com".
    const std::size_t scheme = url.find("://");
    std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    rest = rest.substr(0, rest.find(':'));
    return ToLowerAscii(rest);
}

RequestEnd EndOf(const PageVerdict& verdict)
{
    switch (verdict.outcome) {
    case Outcome::kBlocked:
        return RequestEnd::kBlocked;
    case Outcome::kFailed:
        return RequestEnd::kFailed;
    // Every other outcome counts as answered for pacing and proxy reports.
    default:
        return RequestEnd::kAnswered;
    }
}

}  // namespace

Politeness::Politeness(const Settings& settings, Clock& clock)
    : clock_(clock)
    , backoff_(settings.backoff, clock)
    , pacer_(settings.hosts, backoff_, clock)
    , proxies_(settings.proxies, clock)
{
}

RowPoliteness::RowPoliteness(Politeness* politeness, std::optional<ProxyAssignment> proxy, const FetchCancel* cancel,
                             CancelCheck cancelled, PauseNotice paused)
    : politeness_(politeness)
    , proxy_(std::move(proxy))
    , cancelled_(std::move(cancelled))
    , paused_(std::move(paused))
{
    context_.cancel = cancel;
    // Without a Politeness the assigned proxy is never used.
    if (politeness_ != nullptr && proxy_ && !proxy_->Direct())
        context_.proxy = proxy_->url;
}

JudgedPage RowPoliteness::ReadPage(Service service, const std::string& url, const PageFetch& fetch)
{
    if (politeness_ == nullptr)
        return JudgePage(service, fetch(context_));
    Politeness& politeness = *politeness_;
    const bool viaProxy = proxy_ && !proxy_->Direct();

    JudgedPage page;
    // The callback can run several times; `page` keeps only the last response and its verdict.
    const HostPacer::Sent sent = politeness.Pacer().SendWithBackoff(
        PacingHost(url),
        [&](HostTurn& turn) {
            // The notice holds the turn, which ends with this send.
            struct NoticeForThisSend {
                FetchContext& context;
                // Clears the hook on every exit, including a throw, so the context never points at
                // a turn that has ended.
                ~NoticeForThisSend() { context.sending = nullptr; }
            } notice{context_};
            context_.sending = [&turn] { turn.MarkSent(); };
            page = JudgePage(service, fetch(context_));
            const RequestEnd end = EndOf(page.verdict);
            if (viaProxy) {
                if (end == RequestEnd::kBlocked)
                    politeness.Proxies().ReportBlocked(proxy_->index);
                else if (end == RequestEnd::kFailed && page.response.failure != FetchFailure::kCancelled)
                    politeness.Proxies().ReportFailure(proxy_->index);
                else if (end == RequestEnd::kAnswered)
                    politeness.Proxies().ReportSuccess(proxy_->index);
            }
            return end;
        },
        cancelled_, paused_);
    // With no sends the callback never ran and `page` is still default, so a cancelled response
    // with the password masked out of its URL is built and judged instead.
    if (sent.sends == 0) {
        // Stopped while waiting for the host's turn: nothing was sent.
        FetchResponse response;
        response.urls = {MaskUrlPasswords(url)};
        response.failure = FetchFailure::kCancelled;
        response.error = "stopped before the request was sent";
        page = JudgePage(service, std::move(response));
    }
    return page;
}

}  // namespace tarvelo
