#pragma once

namespace tarvelo {

// Says when the fetches of a thread are no longer wanted (the row was abandoned, the
// engine is stopping).
class FetchCancel {
public:
    virtual ~FetchCancel() = default;
    virtual bool Cancelled() const = 0;
};

// While it lives, the row politeness on this thread gives `cancel` to the fetch context
// of each request it sends. Scopes nest; the innermost one counts.
class ScopedFetchCancel {
public:
    explicit ScopedFetchCancel(const FetchCancel* cancel);
    ~ScopedFetchCancel();
    ScopedFetchCancel(const ScopedFetchCancel&) = delete;
    ScopedFetchCancel& operator=(const ScopedFetchCancel&) = delete;

private:
    const FetchCancel* previous_;
};

// The innermost cancel of this thread, or null.
const FetchCancel* CurrentFetchCancel();

}  // namespace tarvelo
