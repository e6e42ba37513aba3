#pragma once
// Datagrams to panels, sent in order by a thread of their own.
//
// Handing a datagram to the kernel costs the sending thread more than deciphering and answering
// the frame did (on loopback the kernel also delivers it to the receiver there and then). With
// the send on a thread of its own the Ethernet worker goes on with the next ring entry meanwhile,
// so the panel link's receive, protocol work and send run on three cores instead of two, and the
// send thread hands the kernel what has gathered in one call.
//
// Datagrams leave in the order they were queued, from whichever thread. The queue holds a
// bounded number of them; when it is full a queuing thread waits for room. That wait is short
// and always ends: the send thread never takes `Lock` and its sends never block (a full card
// socket loses the datagram, as a direct send does), except that a batch for a card being rebound
// waits for the card's new socket, a wait with a bound of its own. Stopping sends everything
// queued before the thread ends. One thread starts and stops the queue.
//
// Waking the send thread costs a thread hand-off per datagram when the load is light. So one
// thread (the Ethernet worker) may defer: what it queues wakes the send thread only once
// WakeAfter datagrams are waiting, and after each piece of work it either sends what is waiting
// itself (`Flush`, when it has nothing else to do) or wakes the send thread for it (`HandOff`,
// when more work waits). At light load its answers leave from its own thread right after the
// frame was handled; under load the send thread takes them over; either way nothing it queued
// waits for its next piece of work. Only one thread sends at a time, oldest first, so the order
// holds.

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "core/frame.h"

namespace kv {

// One queued datagram.
struct OutgoingDatagram {
    std::uint8_t card = 0;
    std::uint8_t hostLength = 0;
    std::uint16_t port = 0;
    std::uint8_t length = 0;
    std::array<char, 16> host{};  // dotted text as the caller gave it
    Frame data{};
    static_assert(FrameSize <= 255, "the length byte holds a frame");

    std::string_view Host() const { return {host.data(), hostLength}; }
};

class SendQueue {
public:
    // Runs with up to BatchSize datagrams at a time, oldest first, on the send thread or a
    // flushing one; never on two threads at once.
    using BatchFunction = std::function<void(std::span<const OutgoingDatagram>)>;
    static constexpr std::size_t Capacity = 1024;
    static constexpr std::size_t BatchSize = 64;
    // Datagrams waiting before one queued by the deferring thread wakes the send thread.
    static constexpr std::size_t WakeAfter = 16;

    explicit SendQueue(BatchFunction send);
    ~SendQueue();
    SendQueue(const SendQueue&) = delete;
    SendQueue& operator=(const SendQueue&) = delete;

    void Start();
    // Sends what is queued, then ends the thread.
    void Stop();
    // Returns once every datagram queued before the call has been handed to `send`.
    void WaitUntilSent();

    // Makes the calling thread the deferring one (see above), or no longer. A deferring thread
    // calls Flush or HandOff after each piece of work that may have queued, before it waits for
    // anything (the table's lock included).
    void DeferOnThisThread();
    void StopDeferringOnThisThread();
    // Hands what was waiting when called to `send` on the calling thread, unless another thread
    // is sending already (it goes on with the rest). What other threads queue meanwhile is left
    // to the send thread: the caller has its own work waiting.
    void Flush();
    // Wakes the send thread if anything is waiting.
    void HandOff();
    // Datagrams that Flush handed to `send`.
    std::uint64_t Flushed() const {
        std::lock_guard guard(mutex_);
        return flushed_;
    }

    // Queues one datagram behind those queued before it, waiting for room when the queue is
    // full. False when the queue did not take it, so the caller sends it itself: the thread is
    // not running, or the host is over 16 characters or the data over a frame (never cut; every
    // frame to a panel fits).
    bool Push(std::uint8_t card, std::string_view host, std::uint16_t port,
              const std::uint8_t* data, std::size_t length);

private:
    void Run();
    // With the lock held, something queued and nobody sending: sends the oldest batch.
    void SendOldest(std::unique_lock<std::mutex>& lock);

    BatchFunction send_;
    std::mutex lifecycle_;  // Start and Stop, one at a time
    mutable std::mutex mutex_;
    std::condition_variable notEmpty_;
    std::condition_variable notFull_;      // room made, or datagrams sent (WaitUntilSent)
    std::vector<OutgoingDatagram> slots_;  // ring of Capacity entries
    std::size_t head_ = 0;                 // oldest queued
    std::size_t count_ = 0;
    std::uint64_t queued_ = 0;   // datagrams queued since construction
    std::uint64_t sent_ = 0;     // of them, handed to `send`
    std::uint64_t flushed_ = 0;  // of them, by Flush
    bool sending_ = false;       // a batch is in `send`, on the send thread or a flushing one
    bool running_ = false;
    bool stopping_ = false;
    bool senderWaiting_ = false;
    int threadsWaiting_ = 0;  // queuing threads waiting for room, or WaitUntilSent
    std::jthread thread_;
};

}  // namespace kv
