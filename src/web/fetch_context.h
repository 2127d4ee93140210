#pragma once

#include <functional>
#include <string>
#include <vector>

#include "web/fetch_cancel.h"
#include "web/host_routing.h"

namespace tarvelo {

// Everything a fetch depends on besides its URL and its cookies, handed to it rather
// than left on the thread. A default context is a direct fetch that nothing cancels and
// nobody hears about.
struct FetchContext {
    // The proxy the transfer goes through (http://, https:// or socks5h://, with a user
    // and password where it has them); empty for a direct connection. Proxies named in
    // the environment are never used. It may hold a password: it goes to libcurl and to
    // nothing else, never into a log or an error text.
    std::string proxy;
    // Asked before each request and about every 100 ms during a transfer; once it says
    // so, the fetch ends as failed (cancelled). Null: nothing cancels.
    const FetchCancel* cancel = nullptr;
    // Called for every request once its connection is up, just before the request goes
    // out; each hop of a redirect calls it again. Empty: nobody is told.
    std::function<void()> sending;
    // The hosts connected to elsewhere, in libcurl's connect-to form; read from the test
    // routes once, when the context is made (see host_routing.h), and empty in
    // production.
    std::vector<std::string> routes = HostRouteEntries();

    bool Cancelled() const { return cancel != nullptr && cancel->Cancelled(); }
};

}  // namespace tarvelo
