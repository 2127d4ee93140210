#pragma once

#include <functional>

namespace tarvelo {

// While it lives, every request a fetch on this thread sends calls `sending` once its
// connection is up, just before the request goes out; each hop of a redirect calls it
// again. Scopes nest; the innermost one counts.
class ScopedFetchSendNotice {
public:
    explicit ScopedFetchSendNotice(std::function<void()> sending);
    ~ScopedFetchSendNotice();
    ScopedFetchSendNotice(const ScopedFetchSendNotice&) = delete;
    ScopedFetchSendNotice& operator=(const ScopedFetchSendNotice&) = delete;

private:
    std::function<void()> sending_;
    const std::function<void()>* previous_;
};

// The innermost notice of this thread, or null.
const std::function<void()>* CurrentFetchSendNotice();

}  // namespace tarvelo
