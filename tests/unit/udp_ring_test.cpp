// The receive ring: cutting, zero tail, a full ring that keeps writers waiting, and several
// writers against one reader.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <stop_token>
#include <thread>
#include <vector>

#include "core/udp_ring.h"

namespace kv {
namespace {

std::vector<std::uint8_t> Filled(std::size_t size, std::uint8_t value) {
    return std::vector<std::uint8_t>(size, value);
}

TEST(UdpRing, LongDatagramIsCutAndTheTailIsZero) {
    UdpRing ring;
    const auto big = Filled(200, 0xAB);
    ASSERT_TRUE(ring.Put(1, big.data(), big.size(), "192.168.100.200", 5001));
    const auto small = Filled(10, 0x11);
    ASSERT_TRUE(ring.Put(2, small.data(), small.size(), "10.0.0.1", 7));

    UdpEntry entry;
    ASSERT_TRUE(ring.Take(entry));
    EXPECT_EQ(entry.length, 128);
    EXPECT_EQ(entry.data[127], 0xAB);
    EXPECT_EQ(entry.card, 1);
    EXPECT_EQ(entry.PeerIp(), "192.168.100.200");
    EXPECT_EQ(entry.peerPort, 5001);

    // Reuse the same entry object, as the worker does: nothing of the long datagram survives.
    ASSERT_TRUE(ring.Take(entry));
    EXPECT_EQ(entry.length, 10);
    EXPECT_EQ(entry.data[9], 0x11);
    for (std::size_t i = 10; i < FrameSize; ++i) ASSERT_EQ(entry.data[i], 0) << i;
    EXPECT_EQ(entry.card, 2);
    EXPECT_EQ(entry.PeerIp(), "10.0.0.1");
    EXPECT_FALSE(ring.Take(entry));
    EXPECT_TRUE(ring.Empty());
}

// A full ring refuses a datagram without losing it: the caller keeps it. A waiting put stores it
// as soon as the reader frees an entry, behind the entries already in, and a stop ends the wait
// with the datagram counted as lost.
TEST(UdpRing, AFullRingKeepsAWaitingDatagramUntilAnEntryIsFreed) {
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped" : "room freed");
        UdpRing ring;
        for (int i = 0; i < 255; ++i) {
            const std::uint8_t value = static_cast<std::uint8_t>(i);
            ASSERT_TRUE(ring.Put(0, &value, 1, "127.0.0.1", 1)) << i;
        }
        const std::uint8_t extra = 0xEE;
        EXPECT_TRUE(ring.Full());
        EXPECT_FALSE(ring.Put(0, &extra, 1, "127.0.0.1", 1));
        EXPECT_EQ(ring.Dropped(), 0u);

        std::stop_source source;
        std::atomic<int> result{-1};
        std::thread writer([&] {
            result = ring.PutWaiting(0, &extra, 1, "127.0.0.1", 1, source.get_token(), [] {});
        });
        while (ring.RoomWaits() == 0) std::this_thread::yield();
        EXPECT_EQ(result.load(), -1);

        UdpEntry entry;
        if (stop) {
            source.request_stop();
            writer.join();
            EXPECT_EQ(result.load(), 0);
            EXPECT_EQ(ring.Dropped(), 1u);
            EXPECT_TRUE(ring.Full());
            continue;
        }
        ASSERT_TRUE(ring.Take(entry));
        EXPECT_EQ(entry.data[0], 0);
        writer.join();
        EXPECT_EQ(result.load(), 1);
        for (int i = 1; i < 255; ++i) {
            ASSERT_TRUE(ring.Take(entry));
            ASSERT_EQ(entry.data[0], i);
        }
        ASSERT_TRUE(ring.Take(entry));
        EXPECT_EQ(entry.data[0], 0xEE);
        EXPECT_FALSE(ring.Take(entry));
        EXPECT_EQ(ring.Dropped(), 0u);
    }
}

// Three writers and one reader: every card's datagrams arrive in the order they were put, and
// none is lost. The writers outrun the reader, so the ring is full again and again: writers that
// wait for room must be woken by the reader's takes (a missed wake-up hangs here), and writers
// that only try must find room once it is made.
TEST(UdpRing, ConcurrentWritersKeepOrderPerCard) {
    for (const bool waiting : {true, false}) {
        SCOPED_TRACE(waiting ? "waiting writers" : "trying writers");
        UdpRing ring;
        constexpr std::uint32_t PerCard = 20000;
        std::vector<std::thread> writers;
        for (std::uint8_t card = 0; card < 3; ++card) {
            writers.emplace_back([&ring, card, waiting] {
                for (std::uint32_t n = 0; n < PerCard;) {
                    std::uint8_t bytes[4];
                    std::memcpy(bytes, &n, 4);
                    if (waiting) {
                        ASSERT_TRUE(ring.PutWaiting(card, bytes, 4, "127.0.0.1", card, {}, [] {}));
                        ++n;
                    } else if (ring.Put(card, bytes, 4, "127.0.0.1", card)) {
                        ++n;
                    } else {
                        std::this_thread::yield();
                    }
                }
            });
        }
        // The reader starts once the ring is full, so the writers meet a full ring at least once.
        while (!ring.Full()) std::this_thread::yield();
        std::uint32_t next[3] = {0, 0, 0};
        std::uint32_t received = 0;
        UdpEntry entry;
        while (received < 3 * PerCard) {
            if (!ring.Take(entry)) {
                std::this_thread::yield();
                continue;
            }
            std::uint32_t n;
            std::memcpy(&n, entry.data.data(), 4);
            ASSERT_LT(entry.card, 3);
            ASSERT_EQ(n, next[entry.card]) << "card " << int(entry.card);
            ASSERT_EQ(entry.peerPort, entry.card);
            ++next[entry.card];
            ++received;
        }
        for (auto& writer : writers) writer.join();
        EXPECT_EQ(ring.Dropped(), 0u);
    }
}

}  // namespace
}  // namespace kv
