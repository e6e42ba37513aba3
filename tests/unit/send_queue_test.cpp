// The worker's send queue: order kept through a full queue, the bound on what waits, batches of
// at most BatchSize, everything queued sent before a stop ends, a stop that finds the worker
// waiting for room, and what the queue leaves to the caller (no thread, or a datagram no entry
// can hold). Then the deferring thread: what it queues leaves from its own thread when it
// flushes, or from the send thread once a few wait, and never overtakes or is overtaken by
// what other threads queue; nothing it queued is stranded by a wait, a stop or a flush that
// meets another sender.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/send_queue.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

struct Sent {
    std::uint8_t card = 0;
    std::string host;
    std::uint16_t port = 0;
    std::vector<std::uint8_t> data;
};

// Records every batch; each batch can be made slow so that the queue fills behind it.
class Recorder {
public:
    explicit Recorder(std::chrono::microseconds perBatch = 0us) : perBatch_(perBatch) {}

    SendQueue::BatchFunction Function() {
        return [this](std::span<const OutgoingDatagram> batch) {
            if (perBatch_ > 0us) std::this_thread::sleep_for(perBatch_);
            std::lock_guard guard(mutex_);
            largestBatch_ = std::max(largestBatch_, batch.size());
            for (const OutgoingDatagram& one : batch) {
                sent_.push_back(Sent{
                    one.card, std::string(one.Host()), one.port,
                    std::vector<std::uint8_t>(one.data.begin(), one.data.begin() + one.length)});
            }
            senders_.push_back(std::this_thread::get_id());
            count_.fetch_add(batch.size());
        };
    }
    std::vector<Sent> Taken() {
        std::lock_guard guard(mutex_);
        return sent_;
    }
    std::vector<std::thread::id> Senders() {
        std::lock_guard guard(mutex_);
        return senders_;
    }
    std::size_t LargestBatch() {
        std::lock_guard guard(mutex_);
        return largestBatch_;
    }
    std::size_t Count() const { return count_.load(); }

private:
    std::chrono::microseconds perBatch_;
    std::mutex mutex_;
    std::vector<Sent> sent_;
    std::vector<std::thread::id> senders_;
    std::size_t largestBatch_ = 0;
    std::atomic<std::size_t> count_{0};
};

// Datagram n carries n in its first two bytes and is n % 127 + 2 bytes long (up to a frame).
std::vector<std::uint8_t> Numbered(std::size_t n) {
    std::vector<std::uint8_t> data(n % 127 + 2, static_cast<std::uint8_t>(n * 7));
    data[0] = static_cast<std::uint8_t>(n >> 8);
    data[1] = static_cast<std::uint8_t>(n);
    return data;
}

std::string HostOf(std::size_t n) {
    return n % 5 == 0 ? "192.168.100.200" : "127.0.0." + std::to_string(n % 250 + 1);
}

bool PushNumbered(SendQueue& queue, std::size_t n) {
    const auto data = Numbered(n);
    return queue.Push(static_cast<std::uint8_t>(n % 3), HostOf(n),
                      static_cast<std::uint16_t>(5000 + n % 7), data.data(), data.size());
}

// A three-byte datagram: the queuing thread's index, then a 16-bit number.
bool PushTagged(SendQueue& queue, std::size_t thread, std::size_t number) {
    const std::uint8_t bytes[] = {static_cast<std::uint8_t>(thread),
                                  static_cast<std::uint8_t>(number >> 8),
                                  static_cast<std::uint8_t>(number)};
    return queue.Push(0, "127.0.0.1", 1, bytes, sizeof bytes);
}

std::size_t TaggedNumber(const Sent& one) {
    return static_cast<std::size_t>(one.data[1] << 8 | one.data[2]);
}

void ExpectNumberedInOrder(const std::vector<Sent>& sent, std::size_t count) {
    ASSERT_EQ(sent.size(), count);
    for (std::size_t n = 0; n < count; ++n) {
        ASSERT_EQ(sent[n].data, Numbered(n)) << n;
        ASSERT_EQ(sent[n].card, n % 3) << n;
        ASSERT_EQ(sent[n].host, HostOf(n)) << n;
        ASSERT_EQ(sent[n].port, 5000 + n % 7) << n;
    }
}

TEST(SendQueue, KeepsOrderAndItsBoundAndSendsEverythingQueuedBeforeStopReturns) {
    Recorder recorder(300us);
    SendQueue queue(recorder.Function());
    queue.Start();
    // One alone first, so that the full batches that follow start off the ring's boundaries
    // and one of them reaches its end.
    ASSERT_TRUE(PushNumbered(queue, 0));
    queue.WaitUntilSent();
    ASSERT_EQ(recorder.Count(), 1u);
    const std::size_t total = 3 * SendQueue::Capacity + 17;  // wraps round the ring thrice
    for (std::size_t n = 1; n < total; ++n) {
        ASSERT_TRUE(PushNumbered(queue, n)) << n;
        // Never more than Capacity datagrams wait: the worker waited for room.
        ASSERT_GE(recorder.Count() + SendQueue::Capacity, n + 1) << n;
    }
    queue.Stop();
    ExpectNumberedInOrder(recorder.Taken(), total);
    EXPECT_EQ(recorder.LargestBatch(), SendQueue::BatchSize);
    for (const auto sender : recorder.Senders()) ASSERT_NE(sender, std::this_thread::get_id());
}

TEST(SendQueue, StopWhileTheWorkerWaitsForRoomLosesNothingAndSendsNothingTwice) {
    std::atomic<bool> release{false};
    std::mutex mutex;
    std::vector<std::vector<std::uint8_t>> sent;
    SendQueue queue([&](std::span<const OutgoingDatagram> batch) {
        while (!release.load()) std::this_thread::sleep_for(1ms);
        std::lock_guard guard(mutex);
        for (const OutgoingDatagram& one : batch) {
            sent.emplace_back(one.data.begin(), one.data.begin() + one.length);
        }
    });
    queue.Start();
    const std::size_t total = SendQueue::Capacity + 40;
    std::atomic<std::size_t> pushed{0};
    std::thread worker([&] {
        for (std::size_t n = 0; n < total; ++n) {
            // What the queue does not take, the caller sends itself, as the link's sender does.
            if (!PushNumbered(queue, n)) {
                std::lock_guard guard(mutex);
                sent.push_back(Numbered(n));
            }
            pushed.fetch_add(1);
        }
    });
    // The send thread holds its first batch; the queue fills and the worker waits for room.
    // The stop sets it free at once: it sends the rest itself while the batch is still held.
    while (pushed.load() < SendQueue::Capacity) std::this_thread::sleep_for(1ms);
    std::thread stopper([&] { queue.Stop(); });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (pushed.load() < total && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(pushed.load(), total) << "the stop left the worker waiting for room";
    release.store(true);
    stopper.join();
    worker.join();
    std::vector<std::vector<std::uint8_t>> expected;
    for (std::size_t n = 0; n < total; ++n) expected.push_back(Numbered(n));
    std::lock_guard guard(mutex);
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, expected);
}

// Several threads queue at once through a full queue: each one's datagrams leave in its own
// order, none is lost or sent twice, and none is left waiting for room once there is some.
// A batch never runs over the end of the ring: with the oldest entry the ring's last and the
// ring full behind it, the next batch is that one entry, then the rest from the start.
TEST(SendQueue, ABatchStopsAtTheEndOfTheRing) {
    std::mutex mutex;
    std::condition_variable changed;
    bool gateOpen = true;
    std::size_t batches = 0;
    std::vector<std::vector<std::uint8_t>> sent;
    SendQueue queue([&](std::span<const OutgoingDatagram> batch) {
        std::unique_lock lock(mutex);
        ++batches;
        changed.notify_all();
        changed.wait(lock, [&] { return gateOpen; });
        for (const OutgoingDatagram& one : batch) {
            sent.emplace_back(one.data.begin(), one.data.begin() + one.length);
        }
    });
    queue.Start();
    // Move the ring's head to its last entry but one, one datagram at a time.
    for (std::size_t n = 0; n + 2 < SendQueue::Capacity; ++n) {
        ASSERT_TRUE(PushNumbered(queue, n));
        queue.WaitUntilSent();
    }
    {
        std::lock_guard lock(mutex);
        gateOpen = false;
    }
    const std::size_t first = SendQueue::Capacity - 2;
    ASSERT_TRUE(PushNumbered(queue, first));  // held by the send thread, alone in its batch
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return batches == first + 1; }));
    }
    for (std::size_t n = first + 1; n < first + SendQueue::Capacity; ++n) {
        ASSERT_TRUE(PushNumbered(queue, n));  // fills the ring from its start
    }
    {
        std::lock_guard lock(mutex);
        gateOpen = true;
    }
    changed.notify_all();
    queue.Stop();
    std::lock_guard lock(mutex);
    ASSERT_EQ(sent.size(), first + SendQueue::Capacity);
    for (std::size_t n = 0; n < sent.size(); ++n) ASSERT_EQ(sent[n], Numbered(n)) << n;
}

// After a stop the queue starts again and sends again, every time.
TEST(SendQueue, SendsAgainAfterEachRestart) {
    Recorder recorder;
    SendQueue queue(recorder.Function());
    for (std::size_t round = 0; round < 3; ++round) {
        queue.Start();
        for (std::size_t i = 0; i < 2; ++i) {
            const std::size_t n = round * 2 + i;
            ASSERT_TRUE(PushNumbered(queue, n));
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (recorder.Count() < n + 1 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(1ms);
            }
            ASSERT_EQ(recorder.Count(), n + 1) << "round " << round;
        }
        queue.Stop();
    }
    ExpectNumberedInOrder(recorder.Taken(), 6);
}

TEST(SendQueue, SeveralQueuingThreadsAllGetRoomAndKeepTheirOrder) {
    Recorder recorder(200us);
    SendQueue queue(recorder.Function());
    queue.Start();
    constexpr std::size_t Threads = 3;
    const std::size_t each = 2 * SendQueue::Capacity;
    std::atomic<std::size_t> finished{0};
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t n = 0; n < each; ++n) ASSERT_TRUE(PushTagged(queue, t, n));
            finished.fetch_add(1);
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (finished.load() < Threads && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(finished.load(), Threads) << "a queuing thread was left waiting for room";
    queue.Stop();  // frees any thread still waiting, so the joins below end
    for (auto& thread : threads) thread.join();

    std::array<std::size_t, Threads> next{};
    for (const Sent& one : recorder.Taken()) {
        ASSERT_EQ(one.data.size(), 3u);
        const std::size_t t = one.data[0];
        ASSERT_LT(t, Threads);
        ASSERT_EQ(TaggedNumber(one), next[t]) << t;
        ++next[t];
    }
    for (std::size_t t = 0; t < Threads; ++t) EXPECT_EQ(next[t], each) << t;
}

// WaitUntilSent returns only once what was queued before it has been handed on.
TEST(SendQueue, WaitUntilSentWaitsForWhatWasQueuedBeforeIt) {
    std::atomic<bool> release{false};
    std::atomic<std::size_t> sent{0};
    SendQueue queue([&](std::span<const OutgoingDatagram> batch) {
        while (!release.load()) std::this_thread::sleep_for(1ms);
        sent.fetch_add(batch.size());
    });
    queue.WaitUntilSent();  // nothing queued, not even started: returns at once
    queue.Start();
    for (std::size_t n = 0; n < 300; ++n) ASSERT_TRUE(PushNumbered(queue, n));
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        queue.WaitUntilSent();
        returned.store(true);
    });
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(returned.load());
    release.store(true);
    waiter.join();
    EXPECT_GE(sent.load(), 300u);
    queue.Stop();
    EXPECT_EQ(sent.load(), 300u);
}

TEST(SendQueue, TakesNothingWithoutItsThreadNorWhatNoEntryHolds) {
    Recorder recorder;
    SendQueue queue(recorder.Function());
    const std::uint8_t small[] = {0xEA, 0x04};
    const std::vector<std::uint8_t> big(FrameSize + 1, 0x5A);
    const std::vector<std::uint8_t> frame(FrameSize, 0x5A);

    EXPECT_FALSE(queue.Push(1, "127.0.0.1", 7, small, sizeof small));  // not started
    queue.Start();
    EXPECT_FALSE(queue.Push(2, "127.0.0.1", 8, big.data(), big.size()));
    EXPECT_FALSE(queue.Push(0, std::string(17, '1'), 9, small, sizeof small));
    EXPECT_TRUE(queue.Push(0, std::string(16, '1'), 9, frame.data(), frame.size()));
    queue.Stop();
    EXPECT_FALSE(queue.Push(0, "127.0.0.3", 10, small, sizeof small));  // stopped

    const auto sent = recorder.Taken();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].host, std::string(16, '1'));
    EXPECT_EQ(sent[0].data, frame);
}

// Waits up to ten seconds for `done`.
template <class Done>
bool Eventually(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Runs `body` on a thread of its own that defers, and waits for it.
template <class Body>
void OnDeferringThread(SendQueue& queue, Body body) {
    std::thread deferring([&] {
        queue.DeferOnThisThread();
        body();
    });
    deferring.join();
}

TEST(SendQueueDeferred, LeavesFromTheDeferringThreadOnFlushAndFromTheSendThreadOnceAFewWait) {
    Recorder recorder;
    SendQueue queue(recorder.Function());
    queue.Start();
    // One sent first: once it is, the send thread is known to be waiting (it holds the queue's
    // mutex from the end of a batch until it waits).
    std::size_t next = 0;
    ASSERT_TRUE(PushNumbered(queue, next++));
    queue.WaitUntilSent();
    std::thread::id deferringId;
    OnDeferringThread(queue, [&] {
        deferringId = std::this_thread::get_id();
        // Fewer than WakeAfter: they wait for the flush, which sends them on this thread.
        for (std::size_t i = 0; i + 1 < SendQueue::WakeAfter; ++i, ++next) {
            ASSERT_TRUE(PushNumbered(queue, next));
        }
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(recorder.Count(), 1u) << "the send thread was woken for a deferred datagram";
        queue.Flush();
        EXPECT_EQ(recorder.Count(), next);
        queue.Flush();  // nothing waiting: sends nothing
        EXPECT_EQ(queue.Flushed(), next - 1);
        // WakeAfter of them without a flush: the send thread takes them over.
        for (std::size_t i = 0; i < SendQueue::WakeAfter; ++i, ++next) {
            ASSERT_TRUE(PushNumbered(queue, next));
        }
        EXPECT_TRUE(Eventually([&] { return recorder.Count() == next; }));
    });
    queue.Stop();
    ExpectNumberedInOrder(recorder.Taken(), next);
    const auto senders = recorder.Senders();
    ASSERT_GE(senders.size(), 3u);
    EXPECT_EQ(senders[1], deferringId);
    EXPECT_NE(senders.back(), deferringId);
}

// What another thread queues after a deferred datagram wakes the send thread, which sends the
// deferred one first; a wait for what was queued ends on either thread; a hand-off wakes the
// send thread, and so does every datagram once the thread no longer defers; a stop sends what
// the deferring thread left without a flush.
TEST(SendQueueDeferred, NothingDeferredIsOvertakenOrStranded) {
    Recorder recorder;
    SendQueue queue(recorder.Function());
    queue.Start();
    std::size_t next = 0;
    OnDeferringThread(queue, [&] { ASSERT_TRUE(PushNumbered(queue, next++)); });
    ASSERT_TRUE(PushNumbered(queue, next++));  // not deferring: wakes the send thread
    EXPECT_TRUE(Eventually([&] { return recorder.Count() == next; }));

    OnDeferringThread(queue, [&] {
        ASSERT_TRUE(PushNumbered(queue, next++));
        queue.WaitUntilSent();  // on the deferring thread itself: the send thread takes it
        EXPECT_EQ(recorder.Count(), next);
        ASSERT_TRUE(PushNumbered(queue, next++));
    });
    queue.WaitUntilSent();  // the deferring thread is gone without a flush
    EXPECT_EQ(recorder.Count(), next);

    OnDeferringThread(queue, [&] {
        ASSERT_TRUE(PushNumbered(queue, next++));
        queue.HandOff();  // busy elsewhere: the send thread takes it
        EXPECT_TRUE(Eventually([&] { return recorder.Count() == next; }));
        queue.StopDeferringOnThisThread();
        ASSERT_TRUE(PushNumbered(queue, next++));  // wakes the send thread as any thread's does
        EXPECT_TRUE(Eventually([&] { return recorder.Count() == next; }));
    });

    OnDeferringThread(queue, [&] { ASSERT_TRUE(PushNumbered(queue, next++)); });
    queue.Stop();
    ExpectNumberedInOrder(recorder.Taken(), next);
}

// One sender at a time: a flush that finds the send thread in a batch leaves the rest to it; the
// send thread waits while a flush sends, and what is queued meanwhile is its own to send (the
// flush wakes it); a stop meanwhile waits for the flush and ends.
TEST(SendQueueDeferred, AFlushAndTheSendThreadNeverSendAtOnce) {
    std::mutex mutex;
    std::condition_variable changed;
    bool gateOpen = false;
    int inSend = 0;
    int mostAtOnce = 0;
    std::vector<std::vector<std::uint8_t>> sent;
    std::vector<std::thread::id> senders;
    SendQueue queue([&](std::span<const OutgoingDatagram> batch) {
        std::unique_lock lock(mutex);
        mostAtOnce = std::max(mostAtOnce, ++inSend);
        senders.push_back(std::this_thread::get_id());
        changed.notify_all();
        // Bounded, so that two senders at once fail the test instead of hanging it.
        changed.wait_for(lock, 5s, [&] { return gateOpen; });
        for (const OutgoingDatagram& one : batch) {
            sent.emplace_back(one.data.begin(), one.data.begin() + one.length);
        }
        --inSend;
    });
    const auto heldSends = [&](std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return senders.size() == count; });
    };
    const auto openGate = [&](bool open) {
        {
            std::lock_guard lock(mutex);
            gateOpen = open;
        }
        changed.notify_all();
    };
    queue.Start();
    std::size_t next = 0;

    // The send thread holds a batch; the deferring thread's flush returns without sending.
    ASSERT_TRUE(PushNumbered(queue, next++));
    ASSERT_TRUE(heldSends(1));
    OnDeferringThread(queue, [&] {
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(PushNumbered(queue, next++));
        queue.Flush();
    });
    EXPECT_EQ(queue.Flushed(), 0u);
    openGate(true);
    queue.WaitUntilSent();
    openGate(false);

    // Now a flush holds a batch and another thread queues: its wake-up finds the flush sending.
    // The flush sends only what was waiting when it began and wakes the send thread for the rest.
    std::thread deferring([&] {
        queue.DeferOnThisThread();
        ASSERT_TRUE(PushNumbered(queue, next++));
        queue.Flush();
    });
    ASSERT_TRUE(heldSends(3));  // the first batch, the three, and now the flush's
    ASSERT_TRUE(PushNumbered(queue, next++));
    openGate(true);
    deferring.join();
    EXPECT_TRUE(Eventually([&] {
        std::lock_guard lock(mutex);
        return sent.size() == next;
    })) << "what was queued during the flush was left waiting";
    EXPECT_EQ(queue.Flushed(), 1u);
    openGate(false);

    // A stop that comes while a flush holds a batch waits for it, then ends.
    std::thread flushing([&] {
        queue.DeferOnThisThread();
        ASSERT_TRUE(PushNumbered(queue, next++));
        queue.Flush();
    });
    ASSERT_TRUE(heldSends(5));
    std::thread stopper([&] { queue.Stop(); });
    std::this_thread::sleep_for(20ms);
    openGate(true);
    flushing.join();
    stopper.join();

    std::lock_guard lock(mutex);
    EXPECT_EQ(mostAtOnce, 1);
    ASSERT_EQ(senders.size(), 5u);
    EXPECT_NE(senders[3], senders[2]) << "the flush went on with what another thread queued";
    ASSERT_EQ(sent.size(), next);
    for (std::size_t n = 0; n < next; ++n) ASSERT_EQ(sent[n], Numbered(n)) << n;
}

// A deferring thread that flushes or hands off now and then, with two other threads queuing
// through a slow send thread and a full queue. Each queues under one mutex, as frames are
// enciphered and queued under Lock, and stamps the order it queued in: the datagrams leave in
// that order across all threads, none lost or twice.
TEST(SendQueueDeferred, KeepsTheOrderOfQueuingAcrossThreads) {
    Recorder recorder(100us);
    SendQueue queue(recorder.Function());
    queue.Start();
    constexpr std::size_t Threads = 3;
    const std::size_t each = 2 * SendQueue::Capacity;
    std::mutex lockStandIn;
    std::size_t stamp = 0;
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            if (t == 0) queue.DeferOnThisThread();
            for (std::size_t n = 0; n < each; ++n) {
                {
                    std::lock_guard guard(lockStandIn);
                    ASSERT_TRUE(PushTagged(queue, t, stamp++));
                }
                if (t == 0 && n % 5 == 4) queue.Flush();
                if (t == 0 && n % 7 == 6) queue.HandOff();
            }
            if (t == 0) queue.Flush();
        });
    }
    for (auto& thread : threads) thread.join();
    queue.Stop();
    std::array<std::size_t, Threads> perThread{};
    std::size_t expected = 0;
    for (const Sent& one : recorder.Taken()) {
        ASSERT_EQ(one.data.size(), 3u);
        ASSERT_LT(one.data[0], Threads);
        ++perThread[one.data[0]];
        ASSERT_EQ(TaggedNumber(one), expected);
        ++expected;
    }
    for (std::size_t t = 0; t < Threads; ++t) EXPECT_EQ(perThread[t], each) << t;
}

}  // namespace
}  // namespace kv
