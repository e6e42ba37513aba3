#pragma once
// Requests the server itself hands to the station thread as if the station had sent them (the
// GSM requests of the grid menu and of the pay commands). A small queue under its own mutex: a
// request is stored whole before anyone can see it, is never overwritten by the next one, and
// stays at the front until the station thread has handled it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "core/frame.h"
#include "core/wake_signal.h"

namespace kv {

class ComInjectQueue {
public:
    // More than this many waiting requests means the station thread is not running; further
    // ones are refused rather than piling up.
    static constexpr std::size_t MaxWaiting = 256;

    ComInjectQueue() = default;
    // `stationWork` is the signal a station thread with nothing to do waits on (while the
    // Sur-Gard output runs); every push raises it, so a request never waits out that wait.
    explicit ComInjectQueue(WakeSignal& stationWork) : stationWork_(&stationWork) {}
    ComInjectQueue(const ComInjectQueue&) = delete;
    ComInjectQueue& operator=(const ComInjectQueue&) = delete;

    // Stores a complete frame. False when the queue is full.
    bool Push(const Frame& frame) {
        {
            std::lock_guard guard(mutex_);
            if (frames_.size() >= MaxWaiting) return false;
            frames_.push_back(frame);
        }
        changed_.notify_all();
        if (stationWork_ != nullptr) stationWork_->Notify();
        return true;
    }

    // The oldest waiting request, left in the queue.
    std::optional<Frame> Front() const {
        std::lock_guard guard(mutex_);
        if (frames_.empty()) return std::nullopt;
        return frames_.front();
    }

    // The oldest request has been handled.
    void PopFront() {
        std::lock_guard guard(mutex_);
        if (!frames_.empty()) frames_.pop_front();
    }

    std::size_t Waiting() const {
        std::lock_guard guard(mutex_);
        return frames_.size();
    }

    // Waits until a request is waiting or the time-out passes; true when one is waiting.
    bool WaitPending(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return !frames_.empty(); });
    }

private:
    WakeSignal* const stationWork_ = nullptr;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Frame> frames_;
};

}  // namespace kv
