#include "query/worker_pool.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "query/thread_start.h"

namespace tarvelo {

namespace {

// A waiting pass is woken as soon as a worker ends; this is only its longest nap.
constexpr auto kSlotWait = std::chrono::milliseconds(200);

}  // namespace

struct WorkerPool::Slots {
    std::mutex mutex;
    // Notified when a slot is given back or the waiters are to look at their stop.
    std::condition_variable changed;
    std::atomic<int> held{0};
};

WorkerPool::WorkerPool() : slots_(std::make_shared<Slots>()) {}

WorkerPool::~WorkerPool()
{
    Close();
}

bool WorkerPool::TakeSlot(int limit, const StopCheck& stopped)
{
    for (;;) {
        // A free slot is no reason to start work that would only be abandoned.
        if (stopped())
            return false;
        int held = slots_->held.load();
        while (held < limit) {
            // Another pass may take the slot between the test and the raise; the
            // exchange fails then and the test is made again.
            if (slots_->held.compare_exchange_weak(held, held + 1))
                return true;
        }
        if (!WaitForFreeSlot(limit, stopped))
            return false;
    }
}

bool WorkerPool::WaitForFreeSlot(int limit, const StopCheck& stopped)
{
    Slots& slots = *slots_;
    std::unique_lock lock(slots.mutex);
    // Slots are given back under this lock, so a release between the test and the
    // wait cannot be missed.
    while (!stopped() && slots.held.load() >= limit)
        slots.changed.wait_for(lock, kSlotWait);
    return !stopped();
}

void WorkerPool::TakeExtraSlot()
{
    slots_->held.fetch_add(1);
}

void WorkerPool::ReleaseSlot()
{
    const std::shared_ptr<Slots> slots = slots_;
    {
        std::lock_guard lock(slots->mutex);
        slots->held.fetch_sub(1);
    }
    slots->changed.notify_all();
}

int WorkerPool::SlotsHeld() const
{
    return slots_->held.load();
}

void WorkerPool::WakeWaiters()
{
    {
        std::lock_guard lock(slots_->mutex);
    }
    slots_->changed.notify_all();
}

bool WorkerPool::WaitUntilNoSlotHeld(std::chrono::steady_clock::time_point deadline)
{
    Slots& slots = *slots_;
    std::unique_lock lock(slots.mutex);
    const auto none = [&slots] { return slots.held.load() == 0; };
    if (deadline == std::chrono::steady_clock::time_point::max()) {
        slots.changed.wait(lock, none);
        return true;
    }
    return slots.changed.wait_until(lock, deadline, none);
}

void WorkerPool::Run(std::function<void()> job)
{
    std::unique_lock lock(mutex_);
    if (closing_)
        throw std::runtime_error("the worker pool is closed");
    jobs_.push_back(std::move(job));
    // Every queued job holds a slot, so the pool never grows past the largest limit. A
    // worker counts as free from the moment its job gave its slot back.
    if (static_cast<int>(workers_.size()) - busyWorkers_ < static_cast<int>(jobs_.size())) {
        try {
            workers_.push_back(StartThread([this] { WorkerLoop(); }));
            threadsStarted_.fetch_add(1);
        } catch (const std::exception&) {
            // A busy worker takes the job up later; with none at all it would wait for ever.
            if (workers_.empty()) {
                jobs_.pop_back();
                throw;
            }
        }
    }
    lock.unlock();
    changed_.notify_one();
}

void WorkerPool::WorkerLoop()
{
    // The window's thread comes first when the machine is busy.
    LowerThisThreadPriority();
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
            if (jobs_.empty())
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
            ++busyWorkers_;
        }
        job();
        {
            std::lock_guard lock(mutex_);
            --busyWorkers_;
        }
        // Always, or the slot would be lost to every later pass.
        ReleaseSlot();
    }
}

void WorkerPool::Close()
{
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        workers.swap(workers_);
    }
    changed_.notify_all();
    for (std::thread& worker : workers)
        worker.join();
}

}  // namespace tarvelo
