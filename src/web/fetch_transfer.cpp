#include "web/fetch_transfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "text/ascii.h"
#include "text/mask_secrets.h"

namespace tarvelo {

namespace {

struct BodySink {
    CURL* handle = nullptr;
    std::string body;
    std::size_t cap = 0;
    bool overflowed = false;
};

std::size_t WriteBody(char* data, std::size_t, std::size_t size, void* user)
{
    auto* sink = static_cast<BodySink*>(user);
    // Counted here because libcurl's own size limit does not stop a chunked body.
    if (size > sink->cap - sink->body.size()) {
        sink->overflowed = true;
        return 0;
    }
    if (sink->body.empty()) {
        // One allocation for a body of announced length instead of a string that
        // doubles its way up through a page of several hundred kilobytes.
        curl_off_t announced = -1;
        if (curl_easy_getinfo(sink->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK && announced > 0
            && static_cast<std::size_t>(announced) <= sink->cap
            && static_cast<std::size_t>(announced) > sink->body.capacity()) {
            // Growing a string doubles its capacity, so a recycled buffer a few bytes
            // short would come back twice the page's size; a fresh one gets the page's
            // size with room for the next page to be a little longer.
            const auto length = static_cast<std::size_t>(announced);
            std::string fresh;
            fresh.reserve(std::min(sink->cap, length + length / 8));
            sink->body.swap(fresh);
        }
    }
    sink->body.append(data, size);
    return size;
}

// libcurl calls this once the connection is up, just before the request goes out.
int NoticeSending(void* notice, char*, char*, int, int)
{
    try {
        (*static_cast<const std::function<void()>*>(notice))();
    } catch (...) {
        // A notice that failed must not fail the request; the pacing it feeds falls
        // back on the time of the turn.
    }
    return CURL_PREREQFUNC_OK;
}

struct HeaderSink {
    std::string block;  // the latest response's header lines, status line first
    std::size_t received = 0;
    std::size_t cap = 0;
    bool overflowed = false;
};

std::size_t WriteHeader(char* data, std::size_t, std::size_t size, void* user)
{
    auto* sink = static_cast<HeaderSink*>(user);
    sink->received += size;
    if (sink->received > sink->cap) {
        sink->overflowed = true;
        return 0;
    }
    const std::string_view line(data, size);
    // An interim response (100 Continue) comes before the real one.
    if (line.starts_with("HTTP/"))
        sink->block.clear();
    sink->block.append(line);
    return size;
}

// Whether libcurl takes `proxy` as written: it parses a proxy with these flags, and then
// knows only these schemes. What it refuses it reports as an unresolved name or a failed
// connection, which must not be blamed on the site.
bool LibcurlTakesProxy(const std::string& proxy)
{
    const std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl_url(), curl_url_cleanup);
    if (!url
        || curl_url_set(url.get(), CURLUPART_URL, proxy.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME)
               != CURLUE_OK)
        return false;
    char* scheme = nullptr;
    if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || scheme == nullptr)
        return false;
    std::string lower(scheme);
    curl_free(scheme);
    std::transform(lower.begin(), lower.end(), lower.begin(), AsciiLower);
    return lower == "http" || lower == "https" || lower == "socks4" || lower == "socks4a" || lower == "socks5"
           || lower == "socks5h";
}

FetchFailure FailureKind(CURLcode code, bool overflowed, const std::string& proxy)
{
    if (overflowed)
        return FetchFailure::kTooLarge;
    if (!proxy.empty() && (code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_COULDNT_CONNECT || code == CURLE_PROXY))
        return LibcurlTakesProxy(proxy) ? FetchFailure::kProxyUnavailable : FetchFailure::kProxyRefused;
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return FetchFailure::kUnresolved;
    case CURLE_COULDNT_CONNECT:
        return FetchFailure::kConnect;
    case CURLE_OPERATION_TIMEDOUT:
        return FetchFailure::kTimeout;
    case CURLE_FILESIZE_EXCEEDED:
        return FetchFailure::kTooLarge;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
        return FetchFailure::kInterrupted;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return FetchFailure::kRefusedUrl;
    default:
        return FetchFailure::kOther;
    }
}

// A body buffer per thread, handed back by the callers once they are done with a page,
// so a worker in its steady state fetches into memory it already has.
thread_local std::string recycledBody;

}  // namespace

CURLcode RunTransfer(const PooledCurlHandle& pooled, const FetchContext& context, bool& cancelled)
{
    constexpr int kPollMilliseconds = 100;
    CURLM* multi = pooled.multi();
    if (curl_multi_add_handle(multi, pooled.get()) != CURLM_OK)
        return CURLE_FAILED_INIT;
    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) {
            int queued = 0;
            result = CURLE_GOT_NOTHING;
            while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == pooled.get())
                    result = message->data.result;
            }
            break;
        }
        if (context.Cancelled()) {
            cancelled = true;
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (curl_multi_poll(multi, nullptr, 0, kPollMilliseconds, nullptr) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
    }
    curl_multi_remove_handle(multi, pooled.get());
    return result;
}

void RecycleFetchBody(std::string&& body)
{
    // A huge page's buffer is not worth keeping for the ordinary ones.
    constexpr std::size_t kLargestKept = std::size_t{2} * 1024 * 1024;
    if (body.capacity() <= kLargestKept && body.capacity() > recycledBody.capacity())
        recycledBody = std::move(body);
}

std::variant<HopResponse, HopFailure> PerformHop(const PooledCurlHandle& pooled, const Hop& hop)
{
    CURL* handle = pooled.get();
    const auto setupFailure = [] { return HopFailure{FetchFailure::kOther, "out of memory"}; };
    curl_easy_reset(handle);

    CurlSlist headers;
    for (const std::string& line : hop.headers) {
        if (!AppendToSlist(headers, line))
            return setupFailure();
    }
    CurlSlist routes;
    for (const std::string& entry : hop.context.routes) {
        if (!AppendToSlist(routes, entry))
            return setupFailure();
    }
    char errorText[CURL_ERROR_SIZE] = {};

    const bool pageText = hop.timing == HopTiming::kPageText;
    const auto connectTimeout = pageText ? hop.limits.pageTextConnectTimeout : hop.limits.connectTimeout;
    const auto stallTimeout = pageText ? hop.limits.pageTextStallTimeout : hop.limits.stallTimeout;

    BodySink body;
    body.body = std::move(recycledBody);
    body.body.clear();
    body.handle = handle;
    body.cap = hop.limits.maxBodyBytes;
    HeaderSink head;
    head.cap = hop.limits.maxHeaderBytes;

    bool set = curl_easy_setopt(handle, CURLOPT_URL, hop.url.c_str()) == CURLE_OK;
    set = set && curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    // Redirects are followed one by one in Fetch, each hop held to the protocols above,
    // so each hop's cookies go to its own site.
    set = set && curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    set = set && curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) == CURLE_OK;
    set = set && curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    // The row's proxy from the settings, or a direct connection: never a proxy named in
    // the environment.
    const std::string& proxy = hop.context.proxy;
    set = set && curl_easy_setopt(handle, CURLOPT_PROXY, proxy.c_str()) == CURLE_OK;
    set = set
          && curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeout.count())) == CURLE_OK;
    set = set && curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK;
    set = set && curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stallTimeout.count())) == CURLE_OK;
    set = set && curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(hop.remaining.count())) == CURLE_OK;
    set = set
          && curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(hop.limits.maxBodyBytes))
                 == CURLE_OK;
    set = set && curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, WriteBody) == CURLE_OK;
    set = set && curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body) == CURLE_OK;
    set = set && curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, WriteHeader) == CURLE_OK;
    set = set && curl_easy_setopt(handle, CURLOPT_HEADERDATA, &head) == CURLE_OK;
    set = set && curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText) == CURLE_OK;
    if (hop.context.sending) {
        set = set && curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, NoticeSending) == CURLE_OK;
        set = set && curl_easy_setopt(handle, CURLOPT_PREREQDATA, &hop.context.sending) == CURLE_OK;
    }
    if (CURLSH* share = SharedDnsCache())
        set = set && curl_easy_setopt(handle, CURLOPT_SHARE, share) == CURLE_OK;
    if (headers)
        set = set && curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
    // A route stands for the connection to the host itself; through a proxy the proxy is
    // the connection, and a route there would make libcurl tunnel to the route instead.
    if (routes && proxy.empty())
        set = set && curl_easy_setopt(handle, CURLOPT_CONNECT_TO, routes.get()) == CURLE_OK;
    if (hop.post) {
        // An empty body, sent with "Content-Length: 0". The caller's own Content-Type
        // header takes the place of the one libcurl would add.
        set = set && curl_easy_setopt(handle, CURLOPT_POST, 1L) == CURLE_OK;
        set = set && curl_easy_setopt(handle, CURLOPT_POSTFIELDS, "") == CURLE_OK;
        set = set && curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, 0L) == CURLE_OK;
    }
    if (!set) {
        curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
        return HopFailure{FetchFailure::kRefusedUrl, "the request could not be set up"};
    }

    bool cancelled = false;
    const CURLcode result = RunTransfer(pooled, hop.context, cancelled);
    // The lists must outlive the transfer, and the handle keeps pointers to them.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(handle, CURLOPT_CONNECT_TO, nullptr);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
    if (result != CURLE_OK) {
        // libcurl quotes a proxy it refuses whole, password and all.
        std::string error =
            MaskUrlPasswords(errorText[0] != '\0' ? std::string_view(errorText) : curl_easy_strerror(result));
        if (body.overflowed || head.overflowed)
            error = body.overflowed ? "body over the size limit" : "header block over the size limit";
        recycledBody = std::move(body.body);
        if (cancelled)
            return HopFailure{FetchFailure::kCancelled, "cancelled"};
        return HopFailure{FailureKind(result, body.overflowed || head.overflowed, proxy), std::move(error)};
    }

    HopResponse response;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
    char* location = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr)
        response.location = location;
    response.headers = std::move(head.block);
    response.body = std::move(body.body);
    return response;
}

}  // namespace tarvelo
