// The receive path on real UDP sockets: card listeners, the ring and the Ethernet worker with a
// recording dispatcher; and the worker's once-a-second work driven tick by tick.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "core/card_listener.h"
#include "core/ethern_thread.h"
#include "tests/support/recording_notifier.h"
#include "tests/support/udp_peer.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

class RecordingHandlers final : public LinkHandlers {
public:
    void HandlerEthernetRead(TableAccess&, UdpEntry& entry) override {
        std::unique_lock lock(mutex_);
        entries_.push_back(entry);
        released_.wait(lock, [&] { return !hold_; });
    }
    // While held, the worker stays in the handler with its entry, as on a slow dispatch.
    void Hold(bool hold) {
        {
            std::lock_guard guard(mutex_);
            hold_ = hold;
        }
        released_.notify_all();
    }
    void ResendPendingRequests(TableAccess& table) override {
        std::lock_guard guard(mutex_);
        // What supervision did before this tick's resend work is visible here.
        missAtResend_.push_back(table[0].C_Miss);
    }
    void CheckDuplicateNumber(TableAccess&) override { ++duplicateChecks_; }

    std::vector<UdpEntry> Entries() {
        std::lock_guard guard(mutex_);
        return entries_;
    }
    std::vector<std::uint8_t> MissAtResend() {
        std::lock_guard guard(mutex_);
        return missAtResend_;
    }
    std::atomic<int> duplicateChecks_{0};

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool hold_ = false;
    std::vector<UdpEntry> entries_;
    std::vector<std::uint8_t> missAtResend_;
};

template <class Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class ReceivePathTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (std::uint8_t card = 0; card < 3; ++card) {
            cards[card] = std::make_unique<CardListener>(card, ring, [this] { worker.Wake(); });
            std::string error;
            ASSERT_TRUE(cards[card]->Start("127.0.0.1", 0, error)) << error;
        }
        worker.Start();
    }
    void TearDown() override {
        handlers.Hold(false);
        for (auto& card : cards) card->Stop();
        worker.Stop();
    }

    UdpRing ring;
    TBuffClient table;
    LinkOptions options;
    Timing timing;
    RecordingHandlers handlers;
    TEthernThread worker{ring, table, options, handlers, timing};
    std::array<std::unique_ptr<CardListener>, 3> cards;
};

TEST_F(ReceivePathTest, DatagramsReachTheDispatcherWithTheirCardAndSender) {
    test::UdpPeer panel;
    std::vector<std::uint8_t> numbered(200);
    for (std::size_t i = 0; i < numbered.size(); ++i) numbered[i] = static_cast<std::uint8_t>(i);
    panel.SendTo(cards[1]->Port(), numbered);
    ASSERT_TRUE(WaitUntil([&] { return handlers.Entries().size() == 1; }));
    panel.SendTo(cards[2]->Port(), {0xEF, 0x03, 0x55, 0x0B});
    ASSERT_TRUE(WaitUntil([&] { return handlers.Entries().size() == 2; }));

    const auto entries = handlers.Entries();
    EXPECT_EQ(entries[0].card, 1);
    EXPECT_EQ(entries[0].length, 128);
    EXPECT_TRUE(std::equal(entries[0].data.begin(), entries[0].data.end(), numbered.begin()));
    EXPECT_EQ(entries[0].PeerIp(), "127.0.0.1");
    EXPECT_EQ(entries[0].peerPort, panel.Port());
    EXPECT_EQ(entries[1].card, 2);
    EXPECT_EQ(entries[1].length, 4);
    EXPECT_EQ(entries[1].data[3], 0x0B);
    EXPECT_EQ(entries[1].data[4], 0);
}

// While the ring is full the listeners leave what comes in their sockets' buffers and wait for
// room, so a burst of more datagrams than the ring holds arrives whole once the worker goes on:
// nothing is lost, and each sender's datagrams keep their order, also the one a listener had
// already read when it found the ring full.
TEST_F(ReceivePathTest, AFullRingHoldsTheListenersBackAndNothingIsLost) {
    constexpr int Senders = 3;
    constexpr int PerSender = 200;  // 600 in all: the ring holds 255
    std::array<test::UdpPeer, Senders> panels;
    const auto cardOf = [](int sender) { return static_cast<std::uint8_t>(sender == 2 ? 1 : 0); };
    handlers.Hold(true);
    panels[0].SendTo(cards[0]->Port(), {0xEE, 0, 0});  // the worker keeps this one in the handler
    ASSERT_TRUE(WaitUntil([&] { return handlers.Entries().size() == 1; }));
    for (int n = 0; n < PerSender; ++n) {
        for (int s = 0; s < Senders; ++s) {
            panels[s].SendTo(cards[cardOf(s)]->Port(),
                             {static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(n >> 8),
                              static_cast<std::uint8_t>(n)});
        }
    }
    ASSERT_TRUE(WaitUntil([&] { return ring.Full(); }));

    handlers.Hold(false);
    const bool all =
        WaitUntil([&] { return handlers.Entries().size() == 1 + Senders * PerSender; });
    const auto entries = handlers.Entries();
    ASSERT_TRUE(all) << entries.size() - 1 << " of " << Senders * PerSender << " arrived";
    int next[Senders] = {0, 0, 0};
    for (std::size_t i = 1; i < entries.size(); ++i) {
        const UdpEntry& entry = entries[i];
        const int s = entry.data[0];
        ASSERT_LT(s, Senders) << i;
        ASSERT_EQ(entry.peerPort, panels[s].Port()) << i;
        ASSERT_EQ(entry.card, cardOf(s)) << i;
        ASSERT_EQ(entry.data[1] << 8 | entry.data[2], next[s]++) << "sender " << s;
    }
    EXPECT_EQ(ring.Dropped(), 0u);
    EXPECT_GT(ring.RoomWaits(), 0u);
}

// A listener that waits for room still stops at once; only the datagram it held is given up,
// and the other card's listener, also waiting, goes on once the worker frees entries.
TEST_F(ReceivePathTest, AListenerWaitingForRoomStopsAtOnce) {
    test::UdpPeer panel;
    handlers.Hold(true);
    panel.SendTo(cards[0]->Port(), {0xEE, 0});
    ASSERT_TRUE(WaitUntil([&] { return handlers.Entries().size() == 1; }));
    for (int n = 1; n <= 300; ++n) {
        panel.SendTo(cards[0]->Port(),
                     {static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    }
    ASSERT_TRUE(WaitUntil([&] { return ring.RoomWaits() == 1; }));
    panel.SendTo(cards[1]->Port(), {0xEF, 0});
    ASSERT_TRUE(WaitUntil([&] { return ring.RoomWaits() == 2; }));

    cards[0]->Stop();
    EXPECT_FALSE(cards[0]->Active());
    EXPECT_EQ(ring.Dropped(), 1u);

    handlers.Hold(false);
    ASSERT_TRUE(WaitUntil([&] { return handlers.Entries().size() == 1 + 255 + 1; }));
    const auto entries = handlers.Entries();
    for (int n = 1; n <= 255; ++n) ASSERT_EQ(entries[n].data[0] << 8 | entries[n].data[1], n);
    EXPECT_EQ(entries[256].card, 1);
    EXPECT_EQ(entries[256].data[0], 0xEF);
}

TEST_F(ReceivePathTest, AnswersLeaveThroughTheCardTheyAreSentOn) {
    test::UdpPeer panel;
    std::string error;
    const std::vector<std::uint8_t> answer{0xEA, 0x07, 1, 2, 3};
    ASSERT_TRUE(cards[1]->Send("127.0.0.1", panel.Port(), answer.data(), answer.size(), error));
    const auto received = panel.Receive();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->bytes, answer);
    EXPECT_EQ(received->port, cards[1]->Port());
    EXPECT_FALSE(cards[1]->Send("not an address", panel.Port(), answer.data(), 1, error));
}

TEST_F(ReceivePathTest, ManyDatagramsFromThreeCardsKeepTheirOrderPerCard) {
    test::UdpPeer panel;
    constexpr int PerCard = 200;
    for (int n = 0; n < PerCard; ++n) {
        for (std::uint8_t card = 0; card < 3; ++card) {
            panel.SendTo(cards[card]->Port(), {card, static_cast<std::uint8_t>(n)});
        }
        if (n % 50 == 49) {  // stay well inside the ring between batches
            ASSERT_TRUE(WaitUntil([&] { return handlers.Entries().size() == 3u * (n + 1); }));
        }
    }
    const auto entries = handlers.Entries();
    int next[3] = {0, 0, 0};
    for (const UdpEntry& entry : entries) {
        ASSERT_EQ(entry.data[0], entry.card);
        ASSERT_EQ(entry.data[1], next[entry.card]++);
    }
    EXPECT_EQ(ring.Dropped(), 0u);
}

TEST_F(ReceivePathTest, SupervisionRunsOnEveryEleventhTickAndResendsOnEveryTick) {
    options.NaruchUOPeriod = 10;
    {
        TableAccess access = table.Access();
        access[0].C_Used = 1;
    }
    for (int tick = 1; tick <= 23; ++tick) {
        worker.Tick();
        ASSERT_TRUE(WaitUntil([&] { return worker.HandledTicks.load() == std::uint64_t(tick); }));
    }
    const auto miss = handlers.MissAtResend();
    ASSERT_EQ(miss.size(), 23u);
    for (int tick = 1; tick <= 23; ++tick) {
        const std::uint8_t passes = tick >= 22 ? 2 : tick >= 11 ? 1 : 0;
        EXPECT_EQ(miss[tick - 1], passes) << "tick " << tick;
    }
}

TEST_F(ReceivePathTest, TypedNumberIsCheckedOnceForDuplicates) {
    options.RegOneTarget[4] = 1;
    worker.Wake();
    ASSERT_TRUE(WaitUntil([&] { return handlers.duplicateChecks_.load() == 1; }));
    EXPECT_EQ(options.RegOneTarget[4].load(), 0);
}

}  // namespace
}  // namespace kv
