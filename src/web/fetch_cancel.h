#pragma once

namespace tarvelo {

// Says when a fetch is no longer wanted (the row was abandoned, the engine is
// stopping). A fetch is given one through its context (fetch_context.h).
class FetchCancel {
public:
    virtual ~FetchCancel() = default;
    virtual bool Cancelled() const = 0;
};

}  // namespace tarvelo
