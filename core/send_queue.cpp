#include "core/send_queue.h"

#include <algorithm>
#include <cstring>
#include <tuple>

namespace kv {

namespace {
// The queue whose datagrams this thread sends itself when it has nothing else to do.
thread_local const SendQueue* deferringFor = nullptr;
}  // namespace

SendQueue::SendQueue(BatchFunction send) : send_(std::move(send)), slots_(Capacity) {}

SendQueue::~SendQueue() {
    Stop();
}

void SendQueue::Start() {
    std::lock_guard life(lifecycle_);
    std::lock_guard guard(mutex_);
    if (running_) return;
    running_ = true;
    stopping_ = false;
    thread_ = std::jthread([this] { Run(); });
}

void SendQueue::Stop() {
    std::lock_guard life(lifecycle_);
    {
        std::lock_guard guard(mutex_);
        if (!running_) return;
        running_ = false;
        stopping_ = true;
    }
    notEmpty_.notify_one();
    notFull_.notify_all();  // a queuing thread waiting for room sends itself instead
    thread_.join();
}

bool SendQueue::Push(std::uint8_t card, std::string_view host, std::uint16_t port,
                     const std::uint8_t* data, std::size_t length) {
    if (host.size() > std::tuple_size_v<decltype(OutgoingDatagram::host)> || length > FrameSize) {
        return false;
    }
    std::unique_lock lock(mutex_);
    if (!running_) return false;
    if (count_ == Capacity) {
        ++threadsWaiting_;
        notFull_.wait(lock, [&] { return count_ < Capacity || !running_; });
        --threadsWaiting_;
        if (!running_) return false;
    }
    OutgoingDatagram& slot = slots_[(head_ + count_) % Capacity];
    slot.card = card;
    slot.hostLength = static_cast<std::uint8_t>(host.size());
    std::memcpy(slot.host.data(), host.data(), host.size());
    slot.port = port;
    slot.length = static_cast<std::uint8_t>(length);
    std::memcpy(slot.data.data(), data, length);
    ++count_;
    ++queued_;
    const bool wake = senderWaiting_ && (deferringFor != this || count_ >= WakeAfter);
    lock.unlock();
    if (wake) notEmpty_.notify_one();
    return true;
}

void SendQueue::WaitUntilSent() {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = queued_;
    // Datagrams a deferring thread queued may be waiting for it to flush; the send thread takes
    // them instead, so this also ends when called on that thread.
    if (count_ > 0 && senderWaiting_) notEmpty_.notify_one();
    ++threadsWaiting_;
    // Everything queued is sent, also by a stop, so this wait always ends.
    notFull_.wait(lock, [&] { return sent_ >= target; });
    --threadsWaiting_;
}

void SendQueue::DeferOnThisThread() {
    deferringFor = this;
}

void SendQueue::StopDeferringOnThisThread() {
    if (deferringFor == this) deferringFor = nullptr;
}

void SendQueue::Flush() {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = queued_;
    // Entries leave the count only once sent, so sent_ < target means some of them still wait.
    while (!sending_ && sent_ < target) {
        const std::uint64_t before = sent_;
        SendOldest(lock);
        flushed_ += sent_ - before;
    }
    // The send thread waited while this thread sent, and a stop waits for it; what other threads
    // queued meanwhile is its to send.
    const bool wake = senderWaiting_ && (count_ > 0 || stopping_);
    lock.unlock();
    if (wake) notEmpty_.notify_one();
}

void SendQueue::HandOff() {
    std::unique_lock lock(mutex_);
    const bool wake = senderWaiting_ && count_ > 0;
    lock.unlock();
    if (wake) notEmpty_.notify_one();
}

void SendQueue::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (count_ > 0 && !sending_) {
            SendOldest(lock);
            continue;
        }
        if (count_ == 0 && stopping_) return;
        // Nothing queued, or a flushing thread is sending (it goes on while anything is queued).
        senderWaiting_ = true;
        notEmpty_.wait(lock,
                       [&] { return (count_ > 0 && !sending_) || (count_ == 0 && stopping_); });
        senderWaiting_ = false;
    }
}

void SendQueue::SendOldest(std::unique_lock<std::mutex>& lock) {
    // The entries head_ .. head_ + taken - 1 stay where they are while they are sent: queuing
    // threads fill only entries past the queued ones, and these are freed afterwards. A batch
    // never wraps round the end of the ring.
    sending_ = true;
    const std::size_t first = head_;
    const std::size_t taken = std::min({count_, BatchSize, Capacity - first});
    lock.unlock();
    send_(std::span<const OutgoingDatagram>(slots_.data() + first, taken));
    lock.lock();
    sending_ = false;
    head_ = (head_ + taken) % Capacity;
    count_ -= taken;
    sent_ += taken;
    if (threadsWaiting_ > 0) notFull_.notify_all();
}

}  // namespace kv
