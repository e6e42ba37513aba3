// Sending a batch on a real socket: the kernel refuses a datagram in the middle (port 0) and an
// address that is none never reaches it; each failure is reported under its own index and every
// other datagram still goes, in order. A card whose socket is closed reports every one.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/card_listener.h"
#include "platform/udp_socket.h"
#include "tests/support/udp_peer.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

TEST(UdpBatchSend, EachFailureIsReportedUnderItsOwnIndexAndTheRestGoInOrder) {
    std::string error;
    auto socket = platform::UdpSocket::Bind("127.0.0.1", 0, error);
    ASSERT_TRUE(socket.has_value()) << error;
    test::UdpPeer peer;
    const std::string a = "a", b = "b", c = "c", d = "d", e = "e", f = "f", g = "g";
    // ok, no address, refused, ok, no address, refused, ok
    const std::vector<platform::BatchDatagram> batch{
        {"127.0.0.1", peer.Port(), a.data(), a.size()},
        {"not-an-address", peer.Port(), b.data(), b.size()},
        {"127.0.0.1", 0, c.data(), c.size()},
        {"127.0.0.1", peer.Port(), d.data(), d.size()},
        {"also-none", peer.Port(), e.data(), e.size()},
        {"127.0.0.2", 0, f.data(), f.size()},
        {"127.0.0.1", peer.Port(), g.data(), g.size()},
    };
    std::vector<std::size_t> failed;
    socket->SendBatch(batch, [&](std::size_t index, const std::string& why) {
        failed.push_back(index);
        EXPECT_FALSE(why.empty()) << index;
    });
    std::sort(failed.begin(), failed.end());
    EXPECT_EQ(failed, (std::vector<std::size_t>{1, 2, 4, 5}));
    for (const std::string& want : {a, d, g}) {
        const auto got = peer.Receive();
        ASSERT_TRUE(got.has_value()) << want;
        EXPECT_EQ(std::string(got->bytes.begin(), got->bytes.end()), want);
    }
    EXPECT_FALSE(peer.Receive(50ms).has_value());
}

TEST(UdpBatchSend, ACardWithoutItsSocketReportsEveryDatagram) {
    UdpRing ring;
    CardListener card(0, ring, [] {});  // never started
    const std::string x = "x";
    const std::vector<platform::BatchDatagram> batch(3, {"127.0.0.1", 9, x.data(), x.size()});
    std::vector<std::size_t> failed;
    card.SendBatch(batch, [&](std::size_t index, const std::string&) { failed.push_back(index); });
    EXPECT_EQ(failed, (std::vector<std::size_t>{0, 1, 2}));
}

}  // namespace
}  // namespace kv
