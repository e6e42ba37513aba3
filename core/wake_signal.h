#pragma once
// Wakes a waiting worker. A notification that arrives while nobody waits is kept, so the next
// wait returns at once and no wake-up is lost.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kv {

class WakeSignal {
public:
    void Notify() {
        {
            std::lock_guard guard(mutex_);
            pending_ = true;
        }
        condition_.notify_one();
    }

    // Waits until notified, `ready()` holds, or the time-out passes.
    template <class Ready>
    void WaitFor(std::chrono::milliseconds timeout, Ready ready) {
        std::unique_lock lock(mutex_);
        condition_.wait_for(lock, timeout, [&] { return pending_ || ready(); });
        pending_ = false;
    }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    bool pending_ = false;
};

}  // namespace kv
