// The worker's answers leave before it goes on with more work: when the next datagram already
// waits in the ring, or when the one-second tick's supervision and resends follow in the same
// pass, the answer it has just queued must not wait for that work (at light load it sends it
// itself, else the send thread is woken for it).

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "core/device_table.h"
#include "core/ethern_thread.h"
#include "core/link_options.h"
#include "core/send_queue.h"
#include "core/timing.h"
#include "core/udp_ring.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t Answered = 1;  // first byte of an entry the handler answers
constexpr std::uint8_t Busy = 2;      // an entry whose handling lasts until the answer has left

// The dispatcher's part in miniature: answers on the worker's thread through a deferring queue,
// and holds the worker (under Lock) in later work until that answer has been handed to `send`,
// or ten seconds have passed.
class AnsweringWorker final : public LinkHandlers {
public:
    AnsweringWorker()
        : queue_([this](std::span<const OutgoingDatagram> batch) {
              std::lock_guard guard(mutex_);
              sent_ += batch.size();
              changed_.notify_all();
          }) {}
    ~AnsweringWorker() override {
        worker_.Stop();
        queue_.Stop();
    }

    void HandlerEthernetRead(TableAccess&, UdpEntry& entry) override {
        if (entry.data[0] == Answered) {
            const std::uint8_t answer[] = {0xEA, 0x04};
            EXPECT_TRUE(queue_.Push(0, "127.0.0.1", 9, answer, sizeof answer));
        } else {
            HoldUntilTheAnswerLeft();
        }
    }
    void ResendPendingRequests(TableAccess&) override { HoldUntilTheAnswerLeft(); }
    void CheckDuplicateNumber(TableAccess&) override {}
    void WorkerStarting() override { queue_.DeferOnThisThread(); }
    void WorkerCaughtUp() override { queue_.Flush(); }
    void WorkerBusy() override { queue_.HandOff(); }
    void WorkerEnding() override { queue_.StopDeferringOnThisThread(); }

    void Put(std::uint8_t kind) {
        const std::uint8_t data[] = {kind, 0};
        ASSERT_TRUE(ring_.Put(0, data, sizeof data, "127.0.0.1", 1));
    }
    void Tick() { worker_.FlI_GivTimer.store(1); }
    void Start() {
        queue_.Start();
        worker_.Start();
    }
    // Whether the held worker saw its answer leave.
    bool AnswerLeftWhileHeld() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 20s, [&] { return held_; });
        return answerLeft_;
    }

private:
    void HoldUntilTheAnswerLeft() {
        std::unique_lock lock(mutex_);
        answerLeft_ = changed_.wait_for(lock, 10s, [&] { return sent_ > 0; });
        held_ = true;
        changed_.notify_all();
    }

    UdpRing ring_;
    TBuffClient table_;
    LinkOptions options_;
    Timing timing_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t sent_ = 0;
    bool held_ = false;
    bool answerLeft_ = false;
    SendQueue queue_;
    TEthernThread worker_{ring_, table_, options_, *this, timing_};
};

TEST(WorkerSends, AnAnswerLeavesWhileTheWorkerIsStillBusy) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> entries;
        bool tick;
    };
    const Case cases[] = {
        {"the next datagram already waits in the ring", {Answered, Busy}, false},
        {"the tick's supervision and resends in the same pass", {Answered}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnsweringWorker worker;
        for (const std::uint8_t kind : c.entries) worker.Put(kind);
        if (c.tick) worker.Tick();
        worker.Start();
        EXPECT_TRUE(worker.AnswerLeftWhileHeld());
    }
}

}  // namespace
}  // namespace kv
