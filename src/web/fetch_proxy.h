#pragma once

#include <string>

namespace tarvelo {

// While it lives, fetches made on this thread go through the proxy `url` (http://,
// https:// or socks5h://, with a user and password where it has them). Without one
// they connect directly: proxies named in the environment are never used. The URL is
// handed to libcurl and to nothing else, since it may hold a password.
class ScopedFetchProxy {
public:
    explicit ScopedFetchProxy(std::string url);
    ~ScopedFetchProxy();
    ScopedFetchProxy(const ScopedFetchProxy&) = delete;
    ScopedFetchProxy& operator=(const ScopedFetchProxy&) = delete;

private:
    std::string url_;
    const std::string* previous_;
};

// The proxy of this thread's fetches, or null for a direct connection.
const std::string* CurrentFetchProxy();

}  // namespace tarvelo
