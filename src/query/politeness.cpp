#include "query/politeness.h"

#include "text/mask_secrets.h"
#include "web/fetch_cancel.h"

namespace tarvelo {

namespace {

// The host of a URL as the pacer keys it: lower case, without port.
std::string PacingHost(std::string_view url)
{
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
    default:
        return RequestEnd::kAnswered;
    }
}

}  // namespace

struct ScopedRowPoliteness::State {
    Politeness* politeness = nullptr;
    std::optional<ProxyAssignment> proxy;
    CancelCheck cancelled;
    PauseNotice paused;
};

namespace {

thread_local ScopedRowPoliteness::State* currentRow = nullptr;

}  // namespace

Politeness::Politeness(const Settings& settings, Clock& clock)
    : clock_(clock)
    , backoff_(settings.backoff, clock)
    , pacer_(settings.hosts, backoff_, clock)
    , proxies_(settings.proxies, clock)
{
}

ScopedRowPoliteness::ScopedRowPoliteness(Politeness* politeness, std::optional<ProxyAssignment> proxy,
                                         CancelCheck cancelled, PauseNotice paused)
    : state_(std::make_unique<State>(State{politeness, std::move(proxy), std::move(cancelled), std::move(paused)}))
    , previous_(currentRow)
{
    currentRow = state_.get();
}

ScopedRowPoliteness::~ScopedRowPoliteness()
{
    currentRow = previous_;
}

FetchResponse FetchPolitely(Service service, const std::string& url, const PageFetch& fetch)
{
    FetchContext context;
    context.cancel = CurrentFetchCancel();
    ScopedRowPoliteness::State* row = currentRow;
    if (row == nullptr || row->politeness == nullptr)
        return fetch(context);
    Politeness& politeness = *row->politeness;
    const bool viaProxy = row->proxy && !row->proxy->Direct();
    if (viaProxy)
        context.proxy = row->proxy->url;

    FetchResponse response;
    const HostPacer::Sent sent = politeness.Pacer().SendWithBackoff(
        PacingHost(url),
        [&](HostTurn& turn) {
            context.sending = [&turn] { turn.MarkSent(); };
            response = fetch(context);
            const RequestEnd end = EndOf(JudgeResponse(service, response));
            if (viaProxy) {
                if (end == RequestEnd::kBlocked)
                    politeness.Proxies().ReportBlocked(row->proxy->index);
                else if (end == RequestEnd::kFailed && response.failure != FetchFailure::kCancelled)
                    politeness.Proxies().ReportFailure(row->proxy->index);
                else if (end == RequestEnd::kAnswered)
                    politeness.Proxies().ReportSuccess(row->proxy->index);
            }
            return end;
        },
        row->cancelled, row->paused);
    if (sent.sends == 0) {
        // Stopped while waiting for the host's turn: nothing was sent.
        response = FetchResponse{};
        response.urls = {MaskUrlPasswords(url)};
        response.failure = FetchFailure::kCancelled;
        response.error = "stopped before the request was sent";
    }
    return response;
}

}  // namespace tarvelo
