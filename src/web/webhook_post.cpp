/*
 * Sends alert webhooks. PostWebhook checks the URL and calls PostOnce up to twice, with a short
 * pause between tries that a cancel can end. It turns the last try's reason into a message that
 * names only the masked URL. PostOnce borrows a pooled libcurl handle, resets it and builds the
 * header and connect-to lists. It then sets up a direct POST with no redirects and no proxy, runs
 * the transfer and maps the outcome to a TryEnd with a Chinese reason. After a cancel, a
 * connection error or a rejected option, the handle is discarded.
 */
#include "web/webhook_post.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "settings/settings.h"
#include "text/mask_secrets.h"
#include "web/curl_handles.h"
#include "web/fetch_transfer.h"

namespace tarvelo {
namespace {

// The reply's body says nothing we act on.
std::size_t DropBody(char*, std::size_t, std::size_t size, void*)
{
    // Reports every byte as taken, so libcurl never aborts the transfer for a short write.
    return size;
}

std::string Duration(std::chrono::milliseconds span)
{
    // Whole seconds print as seconds: 10000 ms gives "10 秒", while 1500 ms gives "1500 毫秒".
    if (span.count() % 1000 == 0)
        return std::to_string(span.count() / 1000) + " 秒";
    return std::to_string(span.count()) + " 毫秒";
}

// PostWebhook retries only kFailed; kRefusedUrl and kCancelled stop after one try.
enum class TryEnd { kDelivered, kFailed, kRefusedUrl, kCancelled };

struct Try {
    TryEnd end = TryEnd::kFailed;
    std::string why;  // UTF-8, naming nothing of the URL
};

Try PostOnce(const std::string& url, std::string_view body, const FetchContext& context,
             std::chrono::milliseconds timeout)
{
    PooledCurlHandle pooled;
    if (!pooled)
        return {TryEnd::kFailed, "网络库无法建立请求"};
    CURL* handle = pooled.get();
    // Clears the options a previous user of the pooled handle left behind.
    curl_easy_reset(handle);

    CurlSlist headers;
    CurlSlist routes;
    // "Expect:" keeps libcurl from waiting for a "100 Continue" before a larger body.
    bool set = AppendToSlist(headers, "Content-Type: application/json") && AppendToSlist(headers, "Expect:");
    for (const std::string& entry : context.routes)
        set = set && AppendToSlist(routes, entry);
    if (!set)
        return {TryEnd::kFailed, "内存不足"};

    // A zero or negative timeout becomes 1 ms, because 0 would mean no limit to libcurl.
    const long timeoutMs = std::max(1L, static_cast<long>(timeout.count()));
    set = curl_easy_setopt(handle, CURLOPT_URL, url.c_str()) == CURLE_OK;
    // Only http and https may be used, whatever scheme the URL names.
    set = set && curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    // A redirected POST may turn into a GET elsewhere: a webhook answers where it is.
    set = set && curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    set = set && curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) == CURLE_OK;
    set = set && curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    // Straight to the webhook: not the rows' proxies, and never one named in the environment.
    set = set && curl_easy_setopt(handle, CURLOPT_PROXY, "") == CURLE_OK;
    set = set && curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs) == CURLE_OK;
    set = set && curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeoutMs) == CURLE_OK;
    set = set && curl_easy_setopt(handle, CURLOPT_POST, 1L) == CURLE_OK;
    // libcurl reads the body from the caller's buffer for the whole transfer, so body must outlive
    // it. Because the size is set next, the body need not end in a zero byte.
    set = set && curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data()) == CURLE_OK;
    set =
        set && curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) == CURLE_OK;
    set = set && curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
    set = set && curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, DropBody) == CURLE_OK;
    // The shared DNS cache is used when one exists; otherwise each try resolves the host on its
    // own.
    if (CURLSH* share = SharedDnsCache())
        set = set && curl_easy_setopt(handle, CURLOPT_SHARE, share) == CURLE_OK;
    // Entries in context.routes send chosen host:port pairs to other addresses; an empty list
    // leaves connecting as usual.
    if (routes)
        set = set && curl_easy_setopt(handle, CURLOPT_CONNECT_TO, routes.get()) == CURLE_OK;
    if (!set) {
        pooled.Discard();
        return {TryEnd::kRefusedUrl, "网络库不接受这个网址"};
    }

    bool cancelled = false;
    const CURLcode result = RunTransfer(pooled, context, cancelled);
    // The status is read only after a completed transfer; for a failed one it stays 0.
    long status = 0;
    if (result == CURLE_OK)
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    // The handle keeps pointers to the lists, which end here.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(handle, CURLOPT_CONNECT_TO, nullptr);
    // The cancel is checked before the result code, so a transfer cut short reports the cancel
    // rather than its error.
    if (cancelled) {
        pooled.Discard();
        return {TryEnd::kCancelled, "已取消"};
    }
    switch (result) {
    case CURLE_OK:
        if (status >= 200 && status < 300)
            return {TryEnd::kDelivered, {}};
        // Any completed exchange outside 2xx fails and may be retried, for example a 500, or a 301
        // since redirects are not followed. The handle is kept for the pool.
        return {TryEnd::kFailed, "服务器回答 HTTP " + std::to_string(status)};
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        pooled.Discard();
        return {TryEnd::kRefusedUrl, "网络库不接受这个网址"};
    case CURLE_COULDNT_RESOLVE_HOST:
        pooled.Discard();
        return {TryEnd::kFailed, "找不到主机"};
    case CURLE_COULDNT_CONNECT:
        pooled.Discard();
        return {TryEnd::kFailed, "无法连接"};
    case CURLE_OPERATION_TIMEDOUT:
        pooled.Discard();
        return {TryEnd::kFailed, Duration(timeout) + "内没有完成"};
    default:
        pooled.Discard();
        // libcurl's own words name at most the host; the code says the rest.
        return {TryEnd::kFailed, std::string("连接出错（") + curl_easy_strerror(result) + "）"};
    }
}

// A moment between the two tries, for a server that stumbled once; a cancel ends it.
void PauseBeforeRetry(const FetchContext& context)
{
    constexpr int kSteps = 10;
    // Ten steps of 100 ms, about one second in all; a cancel is noticed within one step.
    for (int step = 0; step < kSteps && !context.Cancelled(); ++step)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace

WebhookResult PostWebhook(std::string_view url, std::string_view body, const FetchContext& context,
                          std::chrono::milliseconds timeout)
{
    WebhookResult result;
    // Every message shows only the masked URL, so a token in the query never reaches the output.
    const std::string shown = MaskWebhookUrl(url);
    const auto notSent = [&](const std::string& why) {
        result.problem = "提醒没有送到 " + shown + "：" + why;
        return result;
    };
    // A URL that CheckWebhookUrl rejects ends here with tries still 0.
    if (std::optional<std::string> problem = CheckWebhookUrl(url))
        return notSent(*problem);
    if (url.empty())
        return notSent("没有设置网址");
    const std::string target(url);
    try {
        std::string why;
        // At most two attempts; the pause comes only before the second.
        for (int attempt = 1; attempt <= 2; ++attempt) {
            if (attempt == 2)
                PauseBeforeRetry(context);
            if (context.Cancelled())
                return notSent("已取消" + std::string(attempt == 2 ? "（试了 1 次）" : ""));
            result.tries = attempt;
            const Try done = PostOnce(target, body, context, timeout);
            if (done.end == TryEnd::kDelivered) {
                result.delivered = true;
                return result;
            }
            why = done.why;
            // A refused URL or a cancel would end the same way on a second try, so the loop stops.
            if (done.end != TryEnd::kFailed)
                break;
        }
        // The suffix appears only when both tries failed, for example "服务器回答 HTTP 500（试了 2 次）".
        return notSent(why + (result.tries == 2 ? "（试了 2 次）" : ""));
    } catch (const std::exception&) {
        return notSent("内存不足");
    }
}

std::string MaskWebhookUrl(std::string_view url)
{
    return MaskUrlSecrets(url);
}

}  // namespace tarvelo
