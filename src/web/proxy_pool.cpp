#include "web/proxy_pool.h"

#include <algorithm>

namespace tarvelo {

ProxyPool::ProxyPool(const ProxySettings& settings, Clock& clock)
    : clock_(clock)
    , restAfterFailures_(std::max(1, settings.restAfterFailures))
    , rest_(std::max(0, settings.restS))
{
    for (const std::string& url : settings.list)
        proxies_.push_back({url, MaskProxyPassword(url)});
}

std::optional<ProxyAssignment> ProxyPool::AssignForRow(const CancelCheck& cancelled)
{
    if (proxies_.empty())
        return ProxyAssignment{};
    for (;;) {
        Clock::TimePoint wake = Clock::TimePoint::max();
        {
            std::lock_guard lock(mutex_);
            const Clock::TimePoint now = clock_.Now();
            for (std::size_t step = 0; step < proxies_.size(); ++step) {
                const std::size_t index = (next_ + step) % proxies_.size();
                const Proxy& proxy = proxies_[index];
                if (!RestingNow(proxy, now)) {
                    next_ = (index + 1) % proxies_.size();
                    return ProxyAssignment{index, proxy.url, proxy.shownAs};
                }
                wake = std::min(wake, proxy.restingUntil);
            }
        }
        if (!clock_.SleepUntil(wake, cancelled))
            return std::nullopt;
    }
}

void ProxyPool::Rest(Proxy& proxy, Clock::TimePoint now)
{
    proxy.restingUntil = now + rest_;
    proxy.failuresInARow = 0;
}

void ProxyPool::ReportSuccess(std::size_t index)
{
    std::lock_guard lock(mutex_);
    if (index >= proxies_.size() || RestingNow(proxies_[index], clock_.Now()))
        return;
    proxies_[index].failuresInARow = 0;
}

void ProxyPool::ReportFailure(std::size_t index)
{
    std::lock_guard lock(mutex_);
    const Clock::TimePoint now = clock_.Now();
    if (index >= proxies_.size() || RestingNow(proxies_[index], now))
        return;
    Proxy& proxy = proxies_[index];
    if (++proxy.failuresInARow >= restAfterFailures_)
        Rest(proxy, now);
}

void ProxyPool::ReportBlocked(std::size_t index)
{
    std::lock_guard lock(mutex_);
    const Clock::TimePoint now = clock_.Now();
    if (index >= proxies_.size() || RestingNow(proxies_[index], now))
        return;
    Rest(proxies_[index], now);
}

bool ProxyPool::IsResting(std::size_t index) const
{
    std::lock_guard lock(mutex_);
    return index < proxies_.size() && RestingNow(proxies_[index], clock_.Now());
}

std::vector<ProxyStatus> ProxyPool::Statuses() const
{
    std::lock_guard lock(mutex_);
    const Clock::TimePoint now = clock_.Now();
    std::vector<ProxyStatus> statuses;
    for (const Proxy& proxy : proxies_) {
        ProxyStatus status{proxy.shownAs, proxy.failuresInARow, std::nullopt};
        if (RestingNow(proxy, now))
            status.restingUntil = proxy.restingUntil;
        statuses.push_back(std::move(status));
    }
    return statuses;
}

}  // namespace tarvelo
