#include "web/host_pacer.h"

#include <algorithm>
#include <utility>

namespace tarvelo {

struct HostTurn::HostQueue {
    HostQueue(const HostPacing& hostPacing, std::uint64_t seed) : pacing(hostPacing), random(seed) {}

    HostPacing pacing;
    std::mutex mutex;
    std::condition_variable changed;  // the head left the line, or a place came free
    std::list<std::uint64_t> line;    // waiting requests, the next to start first
    std::uint64_t nextTicket = 0;
    int inFlight = 0;
    Clock::TimePoint nextStart = Clock::TimePoint::min();
    std::uint64_t pendingSend = 0;  // the turn the next one waits for until it is sent; 0 for none
    std::uint64_t lastSendTicket = 0;
    Clock::TimePoint pendingSince{};
    std::mt19937_64 random;
};

HostTurn::HostTurn(HostPacer* pacer, HostQueue* queue, std::string host, Clock::TimePoint startedAt)
    : pacer_(pacer)
    , queue_(queue)
    , host_(std::move(host))
    , startedAt_(startedAt)
{
}

HostTurn::HostTurn(HostTurn&& other) noexcept
    : pacer_(std::exchange(other.pacer_, nullptr))
    , queue_(std::exchange(other.queue_, nullptr))
    , host_(std::move(other.host_))
    , startedAt_(other.startedAt_)
    , gap_(other.gap_)
    , sendTicket_(std::exchange(other.sendTicket_, 0))
    , marked_(other.marked_)
{
}

HostTurn& HostTurn::operator=(HostTurn&& other) noexcept
{
    if (this != &other) {
        if (pacer_ != nullptr)
            pacer_->Release(*this);
        pacer_ = std::exchange(other.pacer_, nullptr);
        queue_ = std::exchange(other.queue_, nullptr);
        host_ = std::move(other.host_);
        startedAt_ = other.startedAt_;
        gap_ = other.gap_;
        sendTicket_ = std::exchange(other.sendTicket_, 0);
        marked_ = other.marked_;
    }
    return *this;
}

HostTurn::~HostTurn()
{
    if (pacer_ != nullptr)
        pacer_->Release(*this);
}

void HostTurn::MarkSent()
{
    if (pacer_ == nullptr || queue_ == nullptr || marked_)
        return;
    marked_ = true;
    const Clock::TimePoint sentAt = pacer_->clock_.Now();
    {
        std::lock_guard lock(queue_->mutex);
        queue_->nextStart = std::max(queue_->nextStart, sentAt + gap_);
        if (sendTicket_ != 0 && queue_->pendingSend == sendTicket_)
            queue_->pendingSend = 0;
        sendTicket_ = 0;
    }
    queue_->changed.notify_all();
}

void HostTurn::Finish(RequestEnd end)
{
    if (pacer_ == nullptr)
        return;
    HostPacer* pacer = pacer_;
    pacer->Release(*this);
    pacer_ = nullptr;
    if (end == RequestEnd::kBlocked)
        pacer->backoff_.ReportBlocked(host_, startedAt_);
    else if (end == RequestEnd::kAnswered)
        pacer->backoff_.ReportAnswered(host_, startedAt_);
}

HostPacer::HostPacer(const std::map<std::string, HostPacing>& hosts, HostBackoff& backoff, Clock& clock,
                     std::uint64_t seed)
    : backoff_(backoff)
    , clock_(clock)
{
    for (const auto& [host, pacing] : hosts) {
        if (pacing != HostPacing{})
            queues_.emplace(ToLowerAscii(host), std::make_unique<HostQueue>(pacing, seed++));
    }
}

HostPacer::~HostPacer() = default;

bool HostPacer::WaitOutPause(const std::string& host, const CancelCheck& cancelled, const PauseNotice& paused)
{
    std::optional<Clock::TimePoint> told;
    while (const std::optional<Clock::TimePoint> until = backoff_.PausedUntil(host)) {
        if (paused && told != until)
            paused(*until);
        told = until;
        if (!clock_.SleepUntil(*until, cancelled))
            return false;
    }
    return !IsCancelled(cancelled);
}

HostTurn HostPacer::Acquire(std::string_view hostName, const CancelCheck& cancelled, const PauseNotice& paused)
{
    return TakeTurn(hostName, cancelled, paused, false);
}

HostTurn HostPacer::TakeTurn(std::string_view hostName, const CancelCheck& cancelled, const PauseNotice& paused,
                             bool holdsNextUntilSent)
{
    std::string host = ToLowerAscii(hostName);
    const auto found = queues_.find(host);
    if (found == queues_.end()) {
        if (!WaitOutPause(host, cancelled, paused))
            return {};
        return {this, nullptr, std::move(host), clock_.Now()};
    }

    HostQueue& queue = *found->second;
    std::unique_lock lock(queue.mutex);
    const auto me = queue.line.insert(queue.line.end(), queue.nextTicket++);
    auto leave = [&] {
        queue.line.erase(me);
        queue.changed.notify_all();
    };
    std::optional<Clock::TimePoint> told;
    for (;;) {
        if (IsCancelled(cancelled)) {
            leave();
            return {};
        }
        const int cap = queue.pacing.maxParallel;
        if (queue.line.begin() != me || (cap > 0 && queue.inFlight >= cap)) {
            // Not a matter of time: woken when the line moves or a place comes free.
            queue.changed.wait_for(lock, kCancelPoll);
            continue;
        }
        if (queue.pendingSend != 0) {
            // The turn before is not sent yet, so its gap has no start. Woken by its mark.
            if (clock_.Now() < queue.pendingSince + kSendWaitLimit) {
                queue.changed.wait_for(lock, kCancelPoll);
                continue;
            }
            queue.pendingSend = 0;  // its mark, if it ever comes, still moves the gap
        }
        Clock::TimePoint ready = queue.nextStart;
        const std::optional<Clock::TimePoint> pause = backoff_.PausedUntil(host);
        if (pause && *pause > ready)
            ready = *pause;
        const Clock::TimePoint now = clock_.Now();
        if (now >= ready) {
            const int jitter = queue.pacing.jitterMs;
            const long long extra = jitter > 0 ? std::uniform_int_distribution<long long>(0, jitter)(queue.random) : 0;
            const Clock::Duration gap = std::chrono::milliseconds(queue.pacing.minGapMs + extra);
            queue.nextStart = now + gap;
            ++queue.inFlight;
            leave();
            HostTurn turn(this, &queue, std::move(host), now);
            turn.gap_ = gap;
            if (holdsNextUntilSent && gap > Clock::Duration::zero()) {
                turn.sendTicket_ = ++queue.lastSendTicket;
                queue.pendingSend = turn.sendTicket_;
                queue.pendingSince = now;
            }
            return turn;
        }
        // The head sleeps outside the lock; the gap and the pause only ever move later,
        // so waking at the old deadline and looking again is enough.
        lock.unlock();
        if (pause && *pause == ready && paused && told != pause) {
            told = pause;
            paused(*pause);
        }
        const bool woke = clock_.SleepUntil(ready, cancelled);
        lock.lock();
        if (!woke) {
            leave();
            return {};
        }
    }
}

std::size_t HostPacer::Waiting(std::string_view host) const
{
    const auto found = queues_.find(ToLowerAscii(host));
    if (found == queues_.end())
        return 0;
    std::lock_guard lock(found->second->mutex);
    return found->second->line.size();
}

void HostPacer::Release(HostTurn& turn)
{
    HostQueue* queue = turn.queue_;
    if (queue == nullptr)
        return;
    {
        std::lock_guard lock(queue->mutex);
        --queue->inFlight;
        // Ended without a send (no connection came): the next need not wait for one.
        if (turn.sendTicket_ != 0 && queue->pendingSend == turn.sendTicket_)
            queue->pendingSend = 0;
        turn.sendTicket_ = 0;
    }
    queue->changed.notify_all();
}

HostPacer::Sent HostPacer::SendWithBackoff(std::string_view host, const std::function<RequestEnd(HostTurn& turn)>& send,
                                           const CancelCheck& cancelled, const PauseNotice& paused)
{
    Sent sent;
    const int tries = backoff_.Tries();
    while (sent.sends < tries) {
        HostTurn turn = TakeTurn(host, cancelled, paused, true);
        if (!turn) {
            sent.cancelled = true;
            return sent;
        }
        ++sent.sends;
        sent.end = send(turn);
        turn.Finish(sent.end);
        if (sent.end != RequestEnd::kBlocked)
            break;
    }
    return sent;
}

}  // namespace tarvelo
