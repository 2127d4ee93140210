#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "web/fetch_context.h"
#include "web/shared_cookie_text.h"

namespace tarvelo {

enum class HttpMethod { kGet, kPost };

// Why a fetch gave no usable response.
enum class FetchFailure {
    kNone,
    kUnresolved,  // the host name did not resolve
    kConnect,     // no connection could be made
    kTimeout,     // a time-out or the total time limit
    kTooLarge,    // the body or the header block passed its cap
    kTooManyRedirects,
    kInterrupted,       // the connection broke, or the server sent nothing
    kRefusedUrl,        // a URL or protocol that is not fetched
    kProxyRefused,      // libcurl would not take the proxy's address as written
    kProxyUnavailable,  // the proxy's name did not resolve, or it took no connection
    kCancelled,         // no longer wanted (the context's cancel said so)
    kOther,
};

// Everything a fetch learned, for callers that must tell a failure from an answer. The
// three fetches below send exactly the same bytes as their plain forms.
struct FetchResponse {
    std::string body;
    long status = 0;      // the final response's HTTP status; 0 when none arrived
    std::string headers;  // the final response's header lines
    // The URL asked for and every redirect target after it, in wire form; the last one is
    // the final URL, also when following it failed.
    std::vector<std::string> urls;
    FetchFailure failure = FetchFailure::kNone;
    // libcurl's words for the failure, empty when none. They may quote a URL; every URL
    // password in them, and in `urls`, is masked (text/mask_secrets.h).
    std::string error;
    std::chrono::milliseconds elapsed{0};

    // Whether a final response arrived, whatever its status.
    bool Arrived() const { return failure == FetchFailure::kNone; }
    const std::string& AskedUrl() const { return urls.front(); }
    const std::string& FinalUrl() const { return urls.back(); }
};

// Each fetch goes out as `context` says: through its proxy, under its cancel, telling
// its send notice, along its routes.
FetchResponse FetchPageTextResponse(const std::string& url, const FetchContext& context);
FetchResponse FetchPageBytesResponse(const std::string& url, HttpMethod method, SharedCookieText& cookies,
                                     const FetchContext& context);
FetchResponse HttpReadFileResponse(const std::string& url, const FetchContext& context);

// Hands a page body back to this thread's next fetch once the caller is done with it,
// so a steady stream of pages reuses one buffer instead of fresh memory each time.
void RecycleFetchBody(std::string&& body);

// All three block the calling thread, are safe to call from many threads at once, and
// give the empty result on any failure. Each returns the final body after redirects,
// whatever its HTTP status. Spaces, control bytes and bytes from 0x80 up after the host
// are sent "%XX"-escaped (see url_on_wire.h); redirects go to http and https only.

// A GET with the browser-like headers the search engine expects, sending and keeping
// cookies in an in-process jar keyed by site. The body comes back unconverted.
std::string FetchPageText(const std::string& url, const FetchContext& context = {});

// A request with `method` 1 as a POST with an empty body, any other value as a GET.
// Sends `cookies` and merges the reply's cookies into it. A UTF-8 body comes back as GBK.
std::string FetchPageBytes(const std::string& url, int method, SharedCookieText& cookies,
                           const FetchContext& context = {});

// A plain GET; the body bytes as received.
std::string HttpReadFile(const std::string& url, const FetchContext& context = {});

}  // namespace tarvelo
