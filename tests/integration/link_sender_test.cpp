// Sending to panels through the cards' own sockets, on real UDP: the card picks the socket, a card
// that does not exist sends nothing, and a send that fails is traced without stopping the caller.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/link_server.h"
#include "tests/support/udp_peer.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    });
}

std::vector<std::uint8_t> Numbered(int n) {
    return {0xEA, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
}

std::vector<std::string> Unreachable(const std::vector<std::string>& lines) {
    std::vector<std::string> found;
    for (const std::string& line : lines) {
        const auto at = line.find("Узел ");
        if (at != std::string::npos && line.find(" недоступен.") != std::string::npos) {
            found.push_back(line.substr(at));
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

TEST(LinkSenderTest, EachCardSendsFromItsOwnSocketAndNoOtherCardSendsAtAll) {
    test::LinkServer server;
    server->options.DebugMode = 1;  // so that a failed send would be traced
    test::UdpPeer panel;
    const std::uint8_t bytes[] = {0xEA, 0x02, 0x55};
    for (std::uint8_t card = 0; card < CardCount; ++card) {
        server->sender.SendBufferViaCard(card, "127.0.0.1", panel.Port(), bytes, sizeof bytes);
        const auto got = panel.Receive();
        ASSERT_TRUE(got.has_value()) << "card " << int(card);
        EXPECT_EQ(got->port, server.Port(card)) << "card " << int(card);
        EXPECT_EQ(got->bytes, std::vector<std::uint8_t>(bytes, bytes + sizeof bytes));
    }
    for (const std::uint8_t card : {3, 4, 255}) {
        server->sender.SendBufferViaCard(card, "127.0.0.1", panel.Port(), bytes, sizeof bytes);
        EXPECT_FALSE(panel.Receive(50ms).has_value()) << "card " << int(card);
    }
    // Nothing was tried on a card that does not exist, so nothing is traced either.
    EXPECT_TRUE(Unreachable(server.notifier.LogTexts()).empty());
}

TEST(LinkSenderTest, AFailedSendIsTracedAndTheCallerGoesOn) {
    test::LinkServer server;
    server->options.DebugMode = 1;
    test::UdpPeer panel;
    const std::string port = std::to_string(panel.Port());
    server->StopCard(1);  // its socket is gone

    server->sender.SendStringViaCard(1, "127.0.0.1", panel.Port(), "lost");
    server->sender.SendStringViaCard(0, "not-an-address", panel.Port(), "lost");
    server->sender.SendStringViaCard(0, "127.0.0.1", panel.Port(), "sent");

    const auto got = panel.Receive();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(std::string(got->bytes.begin(), got->bytes.end()), "sent");
    EXPECT_FALSE(panel.Receive(50ms).has_value());
    ASSERT_TRUE(test::WaitUntil([&] {
        const auto lines = server.notifier.LogTexts();
        return Contains(lines, "Узел 127.0.0.1:" + port + " недоступен.") &&
               Contains(lines, "Узел not-an-address:" + port + " недоступен.");
    })) << "log: "
        << ::testing::PrintToString(server.notifier.LogTexts());
}

// Sends go through the send thread in batches: they reach the panel in the order they were
// made, each through its own card's socket, and each datagram that cannot be sent (a card whose
// socket is gone, an address that is none, port 0, which the kernel refuses in the middle of a
// batch) is traced under its own address while the ones after it still go.
TEST(LinkSenderTest, QueuedSendsLeaveInOrderAndEachFailedOneIsTracedAsItself) {
    test::LinkServer server;
    server->options.DebugMode = 1;
    test::UdpPeer panel;
    const std::string port = std::to_string(panel.Port());
    server->StopCard(2);
    constexpr int Count = 600;  // enough to queue behind the batch being sent
    for (int n = 0; n < Count; ++n) {
        const auto bytes = Numbered(n);
        const std::uint8_t card = static_cast<std::uint8_t>(n % 7 == 0 ? 1 : 0);
        server->sender.SendBufferViaCard(card, "127.0.0.1", panel.Port(), bytes.data(), 3);
        if (n == 100)
            server->sender.SendBufferViaCard(2, "127.0.0.1", panel.Port(), bytes.data(), 3);
        if (n == 302) {  // followed by datagrams for the same card
            // Failures of both kinds among good datagrams, all for card 0, in one batch.
            server->sender.SendBufferViaCard(0, "not-an-address", 4001, bytes.data(), 3);
            server->sender.SendBufferViaCard(0, "127.0.0.2", 0, bytes.data(), 3);
            server->sender.SendBufferViaCard(0, "not-an-address", 4002, bytes.data(), 3);
            server->sender.SendBufferViaCard(0, "127.0.0.3", 0, bytes.data(), 3);
        }
    }
    for (int n = 0; n < Count; ++n) {
        const auto got = panel.Receive();
        ASSERT_TRUE(got.has_value()) << n;
        ASSERT_EQ(got->bytes, Numbered(n)) << n;
        ASSERT_EQ(got->port, server.Port(n % 7 == 0 ? 1 : 0)) << n;
    }
    EXPECT_FALSE(panel.Receive(50ms).has_value());
    const std::vector<std::string> expected{
        "Узел 127.0.0.1:" + port + " недоступен.", "Узел 127.0.0.2:0 недоступен.",
        "Узел 127.0.0.3:0 недоступен.", "Узел not-an-address:4001 недоступен.",
        "Узел not-an-address:4002 недоступен."};
    EXPECT_TRUE(test::WaitUntil(
        [&] { return Unreachable(server.notifier.LogTexts()).size() >= expected.size(); }));
    EXPECT_EQ(Unreachable(server.notifier.LogTexts()), expected);
}

// A frame enciphered under Lock must leave before any frame enciphered after it, whichever
// thread sends them: a panel refuses a counter older than the last it took. So a send from
// another thread (the station's or a servicing window's) waits behind the worker's queued ones.
TEST(LinkSenderTest, SendsFromDifferentThreadsLeaveInTheOrderTheyWereMade) {
    test::LinkServer server;
    test::UdpPeer panel;
    test::UdpPeer others;
    std::thread worker([&] {
        for (int n = 0; n < 1000; ++n) {
            server->sender.SendBufferViaCard(0, "127.0.0.1", others.Port(), Numbered(n).data(), 3);
        }
        server->sender.SendBufferViaCard(0, "127.0.0.1", panel.Port(), Numbered(1).data(), 3);
    });
    worker.join();
    std::thread station([&] {
        server->sender.SendBufferViaCard(1, "127.0.0.1", panel.Port(), Numbered(2).data(), 3);
    });
    station.join();
    for (const int n : {1, 2}) {
        const auto got = panel.Receive();
        ASSERT_TRUE(got.has_value()) << n;
        EXPECT_EQ(got->bytes, Numbered(n));
    }
}

// What was queued leaves before a card is stopped and before the link stops: nothing enciphered
// is lost because its socket closed while it waited.
TEST(LinkSenderTest, StoppingACardOrTheLinkSendsWhatWasQueuedFirst) {
    test::LinkServer server;
    server->options.DebugMode = 1;
    test::UdpPeer panel;
    constexpr int Count = 4000;  // more than the queue holds: it is full when the stop comes
    const auto queueAll = [&](std::uint8_t card) {
        for (int n = 0; n < Count; ++n) {
            server->sender.SendBufferViaCard(card, "127.0.0.1", panel.Port(), Numbered(n).data(),
                                             3);
        }
    };
    const auto receiveAll = [&](std::uint16_t from, const char* what) {
        for (int n = 0; n < Count; ++n) {
            const auto got = panel.Receive();
            ASSERT_TRUE(got.has_value()) << what << " " << n;
            ASSERT_EQ(got->bytes, Numbered(n)) << what << " " << n;
            ASSERT_EQ(got->port, from) << what << " " << n;
        }
    };
    const std::uint16_t card1 = server.Port(1);
    queueAll(1);
    server->StopCard(1);
    receiveAll(card1, "card stopped");

    const std::uint16_t card0 = server.Port(0);
    queueAll(0);
    server->Stop();
    receiveAll(card0, "link stopped");
    EXPECT_TRUE(Unreachable(server.notifier.LogTexts()).empty());
}

// A datagram queued while its card is being rebound (the network settings applied again: the
// card lets go of its socket, then binds anew) waits for the new socket and leaves through it,
// and so does what was queued behind it. Only when the rebind ends without a socket (the bind
// fails, the card is stopped instead, or no bind comes in time) is it lost, traced as a send
// that failed, and the queue goes on. A card that is simply closed never makes a send wait.
TEST(LinkSenderTest, ADatagramQueuedWhileItsCardIsReboundLeavesThroughTheNewSocket) {
    using namespace std::chrono;
    struct Case {
        const char* name;
        milliseconds rebindWait;  // long where the rebind must end by itself
        std::function<void(test::LinkServer&, std::uint16_t newPort)> end;
        bool arrives;
    };
    const Case cases[] = {
        {"bound to a new port", minutes(10),
         [](test::LinkServer& server, std::uint16_t newPort) {
             std::string error;
             ASSERT_TRUE(server->StartCard(1, "127.0.0.1", newPort, error)) << error;
         },
         true},
        {"bind refused", minutes(10),
         [](test::LinkServer& server, std::uint16_t) {
             std::string error;  // card 0 holds that port
             ASSERT_FALSE(server->StartCard(1, "127.0.0.1", server.Port(0), error));
         },
         false},
        {"stopped instead", minutes(10),
         [](test::LinkServer& server, std::uint16_t) { server->StopCard(1); }, false},
        {"never bound again", milliseconds(100), [](test::LinkServer&, std::uint16_t) {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::LinkServer server("127.0.0.1", true,
                                [&](Timing& t) { t.cardRebindWait = c.rebindWait; });
        server->options.DebugMode = 1;
        test::UdpPeer panel;
        const std::string port = std::to_string(panel.Port());
        std::uint16_t newPort = 0;
        {
            test::UdpPeer reserved;  // a port that is free, and not the card's old one
            newPort = reserved.Port();
        }
        const std::uint16_t card0 = server.Port(0);

        server->SuspendCard(1);
        EXPECT_FALSE(server->CardActive(1));
        server->sender.SendBufferViaCard(1, "127.0.0.1", panel.Port(), Numbered(1).data(), 3);
        server->sender.SendBufferViaCard(0, "127.0.0.1", panel.Port(), Numbered(2).data(), 3);
        c.end(server, newPort);

        if (c.arrives) {
            const auto first = panel.Receive();
            ASSERT_TRUE(first.has_value());
            EXPECT_EQ(first->bytes, Numbered(1));
            EXPECT_EQ(first->port, newPort);
            EXPECT_EQ(server.Port(1), newPort);
        } else {
            EXPECT_TRUE(test::WaitUntil([&] {
                return Contains(server.notifier.LogTexts(),
                                "Узел 127.0.0.1:" + port + " недоступен.");
            }));
            EXPECT_FALSE(server->CardActive(1));
        }
        const auto second = panel.Receive();
        ASSERT_TRUE(second.has_value());
        EXPECT_EQ(second->bytes, Numbered(2));
        EXPECT_EQ(second->port, card0);

        // Once the rebind is over, a closed card fails a send at once and an open one sends.
        server->sender.SendBufferViaCard(1, "127.0.0.1", panel.Port(), Numbered(3).data(), 3);
        server->sender.SendBufferViaCard(0, "127.0.0.1", panel.Port(), Numbered(4).data(), 3);
        if (c.arrives) {
            const auto third = panel.Receive();
            ASSERT_TRUE(third.has_value());
            EXPECT_EQ(third->bytes, Numbered(3));
            EXPECT_EQ(third->port, newPort);
        }
        const auto fourth = panel.Receive();
        ASSERT_TRUE(fourth.has_value());
        EXPECT_EQ(fourth->bytes, Numbered(4));
        EXPECT_FALSE(panel.Receive(50ms).has_value());
        const auto unreachable = Unreachable(server.notifier.LogTexts());
        EXPECT_EQ(unreachable.size(), c.arrives ? 0u : 2u) << ::testing::PrintToString(unreachable);
    }
}

// Applying the settings again rebinds a running card in one call; a thread that keeps sending
// through it meanwhile loses nothing, and its datagrams keep their order across the sockets.
TEST(LinkSenderTest, RebindingARunningCardLosesNothingSentThroughItMeanwhile) {
    test::LinkServer server;
    server->options.DebugMode = 1;
    test::UdpPeer panel;
    constexpr int Count = 5000;
    std::atomic<bool> done{false};
    std::thread sender([&] {
        for (int n = 0; n < Count; ++n) {
            server->sender.SendBufferViaCard(1, "127.0.0.1", panel.Port(), Numbered(n).data(), 3);
        }
        done = true;
    });
    int rebinds = 0;
    while (!done) {
        std::string error;
        ASSERT_TRUE(server->StartCard(1, "127.0.0.1", 0, error)) << error;
        ++rebinds;
    }
    sender.join();
    for (int n = 0; n < Count; ++n) {
        const auto got = panel.Receive();
        ASSERT_TRUE(got.has_value()) << n << " after " << rebinds << " rebinds";
        ASSERT_EQ(got->bytes, Numbered(n)) << n << " after " << rebinds << " rebinds";
    }
    EXPECT_TRUE(Unreachable(server.notifier.LogTexts()).empty());
}

// With the send thread not running every send goes at once, through its own card.
TEST(LinkSenderTest, WithoutTheSendThreadEachSendGoesAtOnce) {
    test::LinkServer server("127.0.0.1", false);
    std::string error;
    ASSERT_TRUE(server->StartCard(1, "127.0.0.1", 0, error)) << error;
    test::UdpPeer panel;
    server->sender.SendBufferViaCard(1, "127.0.0.1", panel.Port(), Numbered(5).data(), 3);
    const auto got = panel.Receive();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->bytes, Numbered(5));
    EXPECT_EQ(got->port, server.Port(1));
}

// The device in slot 1 is stored at 127.0.0.2 (a bystander listens on 127.0.0.1 at the same
// port); both overloads send to the stored address through the stored card's socket, or not at
// all when that card does not exist or the slot lies beyond the table.
TEST(LinkSenderTest, SendToDeviceUsesTheRecordsAddressPortAndCard) {
    test::LinkServer server;
    test::UdpPeer panel("127.0.0.2");
    test::UdpPeer bystander("127.0.0.1", panel.Port());
    const std::uint8_t bytes[] = {0xE9, 0x03, 0x55, 0x0B, 0x00};
    const auto store = [&](std::uint8_t card) {
        TableAccess table = server->table.Access();
        DeviceRecord& record = table[1];
        record.C_Used = 1;
        SetIpText(record, "127.0.0.2");
        record.C_Port = panel.Port();
        record.C_Card = card;
    };
    const auto sendLocked = [&](std::uint16_t slot) {
        TableAccess table = server->table.Access();
        server->sender.SendToDevice(table, slot, bytes, sizeof bytes);
    };
    const auto sendUnlocked = [&](std::uint16_t slot) {
        server->sender.SendToDevice(server->table, slot, bytes, sizeof bytes);
    };
    const std::uint16_t length = static_cast<std::uint16_t>(server->table.Access().Length());

    for (const bool locked : {true, false}) {
        const auto send = [&](std::uint16_t slot) {
            if (locked) {
                sendLocked(slot);
            } else {
                sendUnlocked(slot);
            }
        };
        for (std::uint8_t card = 0; card < CardCount; ++card) {
            store(card);
            send(1);
            const auto got = panel.Receive();
            ASSERT_TRUE(got.has_value()) << "card " << int(card) << " locked " << locked;
            EXPECT_EQ(got->port, server.Port(card)) << "card " << int(card) << " locked " << locked;
            EXPECT_EQ(got->bytes, std::vector<std::uint8_t>(bytes, bytes + sizeof bytes));
        }
        for (const std::uint8_t card : {3, 7, 255}) {
            store(card);
            send(1);
            EXPECT_FALSE(panel.Receive(50ms).has_value())
                << "card " << int(card) << " locked " << locked;
        }
        store(0);
        for (const std::uint16_t slot : {length, std::uint16_t{0xFFFF}}) {
            send(slot);
            EXPECT_FALSE(panel.Receive(50ms).has_value())
                << "slot " << slot << " locked " << locked;
        }
    }
    EXPECT_FALSE(bystander.Receive(50ms).has_value());
}

}  // namespace
}  // namespace kv
