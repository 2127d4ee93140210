#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvelo {

// Worker threads kept for the pool's life and reused from job to job, and the slot
// rule: a job runs only while it holds a slot, and a limit is met by counting every
// slot held, so the jobs of an earlier pass count against a later one.
class WorkerPool {
public:
    // Whether whoever waits for a slot should give up.
    using StopCheck = std::function<bool()>;

    WorkerPool();
    // Closes the pool; see Close().
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Takes a slot when fewer than `limit` are held, as one atomic step, waiting while
    // none is free. False, with no slot taken, once `stopped` says so.
    bool TakeSlot(int limit, const StopCheck& stopped);
    // Waits while `limit` or more slots are held; false once `stopped` says so.
    bool WaitForFreeSlot(int limit, const StopCheck& stopped);
    // Takes a slot whatever the limit, for work run on the caller's own thread.
    void TakeExtraSlot();
    // Gives a slot back. The pool may be destroyed the moment the count is down (the
    // owner waits only for that), so nothing of it but a shared part is used after.
    void ReleaseSlot();
    int SlotsHeld() const;
    // Wakes the slot waiters to ask their StopCheck again.
    void WakeWaiters();
    // True once no slot is held; false if `deadline` passed first.
    bool WaitUntilNoSlotHeld(std::chrono::steady_clock::time_point deadline);

    // Runs `job` on an idle worker, starting one when none is idle. The caller has taken
    // a slot for it; the pool gives it back after `job` returns. When no thread can be
    // started, a busy worker takes the job up later; with no worker at all, or once the
    // pool is closed, the job is dropped and an error thrown, the slot still held.
    void Run(std::function<void()> job);
    // Worker threads started so far.
    int ThreadsStarted() const { return threadsStarted_.load(); }

    // Lets the workers finish the jobs queued, then ends and joins them.
    void Close();

private:
    struct Slots;
    void WorkerLoop();

    std::shared_ptr<Slots> slots_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> workers_;
    int busyWorkers_ = 0;  // workers with a job whose slot is not yet given back
    bool closing_ = false;
    std::atomic<int> threadsStarted_{0};
};

}  // namespace tarvelo
