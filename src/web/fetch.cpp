/*
 * Fetches a URL over HTTP one hop at a time and follows redirects itself; three public front ends
 * differ in headers, cookie handling and body conversion. Fetch runs the loop against a total
 * deadline, calls the request's headersFor before each hop and onResponse after it, and fills in
 * the report's URLs, failure, error and time. The final body and headers move into the report
 * afterward. Page-text fetches keep cookies in a process-wide jar per site, while page-bytes
 * fetches use the caller's cookie text only for the starting site and may convert a UTF-8 body to
 * GBK.
 */
#include "web/fetch.h"

#include <chrono>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "text/ascii.h"
#include "text/codepage.h"
#include "text/extract_between.h"
#include "text/mask_secrets.h"
#include "web/curl_handles.h"
#include "web/fetch_limits.h"
#include "web/fetch_transfer.h"
#include "web/site_cookie_jar.h"
#include "web/url_on_wire.h"

namespace tarvelo {

namespace {

constexpr const char* kPageTextUserAgent = "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; Trident/5.0)";
constexpr const char* kPageBytesUserAgent =
    "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1; 125LA; .NET CLR 2.0.50727; "
    ".NET CLR 3.0.04506.648; .NET CLR 3.5.21022)";

// How much of the final response's header text the character-set check looks at.
constexpr std::size_t kCharsetHeaderBytes = 5000;
// "utf-8" counts in the body when it begins at one of the first 499 bytes.
constexpr std::size_t kCharsetBodyStarts = 499;

using Clock = std::chrono::steady_clock;

// Only these statuses are followed; any other, 300 and 304 included, ends the fetch as the final
// response.
bool IsRedirect(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool IsWebUrl(std::string_view url)
{
    return StartsWithIgnoringAsciiCase(url, "http://") || StartsWithIgnoringAsciiCase(url, "https://");
}

// The state of one fetch: `url` and `post` are rewritten by each followed redirect, while the
// callbacks stay fixed.
struct Request {
    std::string url;  // wire form
    bool post = false;
    HopTiming timing = HopTiming::kOther;
    // The header lines for a hop to the given URL.
    std::function<std::vector<std::string>(const std::string& url)> headersFor;
    // Called with each response that arrived, redirects included, and its URL.
    std::function<void(const std::string& url, const HopResponse& response)> onResponse;
};

// The final response after following redirects; `report` gets the URLs, the failure and
// the time taken. The body and headers are moved into `report` only by the caller.
std::optional<HopResponse> Fetch(Request request, const FetchContext& context, FetchResponse& report)
{
    const Clock::time_point start = Clock::now();
    const FetchLimits limits = CurrentFetchLimits();
    // One deadline covers all hops and redirects together; each hop gets only the time that
    // remains.
    const Clock::time_point deadline = start + limits.totalTimeout;
    // The first URL is recorded before any hop, so even a fetch that fails at once reports it.
    report.urls.push_back(request.url);
    // Every return goes through `finish`. It masks passwords in the error and in each recorded URL
    // holding an '@', since a password needs one.
    const auto finish = [&](FetchFailure failure, std::string_view error) {
        report.failure = failure;
        report.error = MaskUrlPasswords(error);
        // A redirect may name a URL with a password; the report goes to people and files.
        for (std::string& url : report.urls) {
            if (url.find('@') != std::string::npos)
                url = MaskUrlPasswords(url);
        }
        report.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    };
    PooledCurlHandle handle;
    if (!handle) {
        finish(FetchFailure::kOther, "no transfer handle could be made");
        return std::nullopt;
    }

    for (int redirects = 0;; ++redirects) {
        // Checked before each hop, so a redirect chain that used up the budget fails as a timeout
        // and starts no further hop.
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (remaining.count() <= 0) {
            finish(FetchFailure::kTimeout, "the total time limit passed");
            return std::nullopt;
        }
        const std::vector<std::string> headers =
            request.headersFor ? request.headersFor(request.url) : std::vector<std::string>();
        // Asked once per hop, after the headers are built; stopping during a hop is up to
        // PerformHop, which gets the context.
        if (context.Cancelled()) {
            finish(FetchFailure::kCancelled, "cancelled");
            return std::nullopt;
        }
        std::variant<HopResponse, HopFailure> outcome =
            PerformHop(handle, Hop{context, request.url, request.post, headers, limits, request.timing, remaining});
        if (HopFailure* failure = std::get_if<HopFailure>(&outcome)) {
            // After a failed hop the connection state is unknown, so the handle pair does not go
            // back to the pool.
            handle.Discard();
            finish(failure->kind, failure->error);
            return std::nullopt;
        }
        auto& response = std::get<HopResponse>(outcome);
        // Also runs for redirects, so cookies set by a redirecting response are stored before the
        // next hop builds its headers.
        if (request.onResponse)
            request.onResponse(request.url, response);
        // A redirect to another scheme is not followed; its own page is the result.
        if (!IsRedirect(response.status) || !IsWebUrl(response.location)) {
            finish(FetchFailure::kNone, {});
            // The status goes into the report only here, on success.
            report.status = response.status;
            return std::move(response);
        }
        // maxRedirects counts the redirects followed: with a limit of 2, the third redirect
        // response fails, and its target is still listed.
        if (redirects >= limits.maxRedirects) {
            report.urls.push_back(UrlOnWire(response.location));
            finish(FetchFailure::kTooManyRedirects, "too many redirects");
            return std::nullopt;
        }
        // 301, 302 and 303 turn a POST into a GET for the next hop; 307 and 308 keep the method.
        if (response.status != 307 && response.status != 308)
            request.post = false;
        // The Location is turned into its wire form before it is requested and recorded.
        request.url = UrlOnWire(response.location);
        report.urls.push_back(request.url);
    }
}

void TakeResponse(std::optional<HopResponse>& response, FetchResponse& report)
{
    // After a failure there is nothing to move, and the report's body and headers stay as they
    // were.
    if (!response)
        return;
    report.body = std::move(response->body);
    report.headers = std::move(response->headers);
}

// The fetch with its final response's body and headers in the report.
FetchResponse FetchAndReport(Request request, const FetchContext& context)
{
    FetchResponse report;
    std::optional<HopResponse> response = Fetch(std::move(request), context, report);
    TakeResponse(response, report);
    return report;
}

bool LooksUtf8(std::string_view body, std::string_view headers)
{
    constexpr std::string_view marker = "utf-8";
    // The window is 498 + 5 = 503 bytes long, so a match may begin at index 0 through 498, which
    // is 499 starts. This match is case-sensitive.
    if (body.substr(0, kCharsetBodyStarts - 1 + marker.size()).find(marker) != std::string_view::npos)
        return true;
    // Only the first 5000 bytes of the headers are searched, ignoring ASCII case.
    return FindText(headers.substr(0, kCharsetHeaderBytes), marker, 1, LetterCase::kIgnoreAscii) != -1;
}

}  // namespace

FetchResponse FetchPageTextResponse(const std::string& url, const FetchContext& context)
{
    Request request;
    request.url = UrlOnWire(url);
    request.timing = HopTiming::kPageText;
    // The Referer is the first wire URL and stays the same on every hop.
    const std::string referer = "Referer: " + request.url;
    // Captures `referer` by reference; the lambda runs only inside FetchAndReport below, while
    // `referer` is still alive.
    request.headersFor = [&referer](const std::string& hopUrl) {
        std::vector<std::string> headers{
            referer,
            "Accept: */*",
            "Accept-Language: zh-cn",
            std::string("User-Agent: ") + kPageTextUserAgent,
            "Content-Type: application/x-www-form-urlencoded",
        };
        // Cookies are looked up for each hop's own site, so a redirect to another site sends that
        // site's cookies from the jar.
        const std::string cookies = PageTextCookieJar().CookieHeader(CookieSiteOfUrl(hopUrl));
        if (!cookies.empty())
            headers.push_back("Cookie: " + cookies);
        return headers;
    };
    request.onResponse = [](const std::string& hopUrl, const HopResponse& response) {
        PageTextCookieJar().Store(CookieSiteOfUrl(hopUrl), SetCookiePairs(response.headers));
    };
    return FetchAndReport(std::move(request), context);
}

std::string FetchPageText(const std::string& url, const FetchContext& context)
{
    FetchResponse response = FetchPageTextResponse(url, context);
    // A fetch that did not arrive gives an empty string.
    return response.Arrived() ? std::move(response.body) : std::string();
}

FetchResponse FetchPageBytesResponse(const std::string& url, HttpMethod method, SharedCookieText& cookies,
                                     const FetchContext& context)
{
    Request request;
    request.url = UrlOnWire(url);
    request.post = method == HttpMethod::kPost;
    const std::string referer = "Referer: " + request.url;
    // The caller's cookies belong to the site asked for; a redirect elsewhere gets none
    // and gives none back.
    const std::string site = CookieSiteOfUrl(request.url);
    // A snapshot is taken once. Replies merge into this local copy, so later hops to the same site
    // send the updated cookies. The shared text changes only after the fetch.
    std::string sent = cookies.Snapshot();
    std::vector<std::vector<std::string>> replies;
    request.headersFor = [&](const std::string& hopUrl) {
        std::vector<std::string> headers{
            referer,
            "Accept: */*",
            "Accept-Language: zh-cn",
            "Content-Type: application/x-www-form-urlencoded",
            std::string("User-Agent: ") + kPageBytesUserAgent,
        };
        // A hop to another site sends no cookies.
        if (!sent.empty() && CookieSiteOfUrl(hopUrl) == site)
            headers.push_back("Cookie: " + sent);
        return headers;
    };
    request.onResponse = [&](const std::string& hopUrl, const HopResponse& response) {
        if (CookieSiteOfUrl(hopUrl) != site)
            return;
        std::vector<std::string> pairs = SetCookiePairs(response.headers);
        if (pairs.empty())
            return;
        sent = MergeCookiePairs(sent, pairs);
        // Each hop's pairs are kept in arrival order for MergeReplies.
        replies.push_back(std::move(pairs));
    };
    FetchResponse report;
    std::optional<HopResponse> response = Fetch(std::move(request), context, report);
    // Merged even when the fetch failed, so cookies from the hops that did arrive are kept.
    if (!replies.empty())
        cookies.MergeReplies(replies);
    TakeResponse(response, report);
    // Runs after TakeResponse, so it checks the final body and headers; a body that does not look
    // UTF-8 comes back as received.
    if (report.Arrived() && LooksUtf8(report.body, report.headers))
        Utf8ToGbkInPlace(report.body);
    return report;
}

std::string FetchPageBytes(const std::string& url, int method, SharedCookieText& cookies, const FetchContext& context)
{
    // Any method other than 1 is a GET.
    FetchResponse response =
        FetchPageBytesResponse(url, method == 1 ? HttpMethod::kPost : HttpMethod::kGet, cookies, context);
    return response.Arrived() ? std::move(response.body) : std::string();
}

FetchResponse HttpReadFileResponse(const std::string& url, const FetchContext& context)
{
    Request request;
    request.url = UrlOnWire(url);
    // No extra headers, no cookies and the default hop timing.
    return FetchAndReport(std::move(request), context);
}

std::string HttpReadFile(const std::string& url, const FetchContext& context)
{
    FetchResponse response = HttpReadFileResponse(url, context);
    return response.Arrived() ? std::move(response.body) : std::string();
}

}  // namespace tarvelo
