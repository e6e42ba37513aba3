// The frame dispatcher on real UDP sockets: datagram kinds, the checks that drop bad ones, the
// service hand-off, and how answers leave.

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "tests/support/hex.h"
#include "tests/support/link_server.h"
#include "tests/support/net_namespace.h"
#include "tests/support/panel_mirror.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::Hex;
using test::PanelMirror;

std::vector<std::uint8_t> WithCrc(const std::string& hex) {
    return PanelMirror::WithCrc(Bytes(hex));
}

class DispatcherTest : public ::testing::Test {
protected:
    test::LinkServer server;
    test::UdpPeer peer;
    ServiceHandoff& service = server->service;
};

TEST_F(DispatcherTest, RouteProbeIsEchoedAsReceivedEvenForAnUnknownNumber) {
    // Two bytes past the CRC: the echo keeps the received length.
    auto probe = WithCrc("EF 08 55 BC 09 09 09 00 01");
    probe.push_back(0x77);
    probe.push_back(0x88);
    peer.SendTo(server.Port(2), probe);
    const auto echo = peer.Receive();
    ASSERT_TRUE(echo);
    EXPECT_EQ(Hex(echo->bytes), Hex(probe));
    EXPECT_EQ(echo->port, server.Port(2));
}

// While a transfer runs and before its write request is acknowledged, an acknowledgement counts
// from any port of the host the write request went to, and only the acknowledgement of the write
// request (00 04 00 00) moves the target: to the port the loader chose, which from then on is the
// transfer's one peer. Another port of that host, or another host, neither counts nor moves the
// target, and is traced in debug mode.
TEST_F(DispatcherTest, TftpAcknowledgementsFromTheTargetsHostUntilThePeerIsFixed) {
    server->options.DebugMode = 1;
    service.TftpTransferActive = 1;  // taken only while a transfer runs
    service.peers.TftpStarted(false);
    server->sender.SetTargetAddress("127.0.0.1", 69);
    test::UdpPeer otherHost("127.0.0.2", peer.Port());  // the chip's port on another host
    test::UdpPeer otherPort;                            // another program on the chip's host
    const auto dropped = [](test::UdpPeer& from, const std::string& ip) {
        return "Чужой TFTP ACK отброшен. IP=" + ip + " Port=" + std::to_string(from.Port());
    };
    struct Step {
        const char* name;
        test::UdpPeer* from;
        std::vector<std::uint8_t> ack;
        bool counts;
        std::uint16_t targetPortAfter;
    };
    using Ack = std::vector<std::uint8_t>;
    const std::uint16_t chosen = peer.Port();  // the port the chip's loader answers from
    const Step steps[] = {
        {"another host", &otherHost, Ack{0, 4, 0, 0}, false, 69},
        {"the host, another block", &otherPort, Ack{0, 4, 0, 7}, true, 69},
        {"the host, block 256", &otherPort, Ack{0, 4, 1, 0}, true, 69},
        {"the write request's ack, but longer", &otherPort, Ack{0, 4, 0, 0, 0}, true, 69},
        {"the write request's ack", &peer, Ack{0, 4, 0, 0}, true, chosen},
        {"the host from another port once the peer is fixed", &otherPort, Ack{0, 4, 0, 1}, false,
         chosen},
        {"the peer", &peer, Ack{0, 4, 0, 1}, true, chosen},
    };
    std::vector<std::string> log;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        service.TftpReplyArrived = 0;
        server.Deliver(*step.from, 1, step.ack);
        EXPECT_EQ(service.TftpReplyArrived.load(), step.counts ? 1 : 0);
        if (step.counts) {
            EXPECT_EQ(service.TftpReply(), step.ack);
        }
        EXPECT_EQ(server->sender.Target().TargetIp, "127.0.0.1");
        EXPECT_EQ(server->sender.Target().TargetPort, step.targetPortAfter);
        if (!step.counts) {
            log.push_back(dropped(*step.from, step.from == &otherHost ? "127.0.0.2" : "127.0.0.1"));
        }
        EXPECT_EQ(server.notifier.LogTexts(), log);
    }

    // Without debug mode the stranger is dropped as quietly as any bad datagram.
    server->options.DebugMode = 0;
    service.TftpReplyArrived = 0;
    server.Deliver(otherPort, 1, {0x00, 0x04, 0x00, 0x02});
    EXPECT_EQ(service.TftpReplyArrived.load(), 0);
    EXPECT_EQ(server->sender.Target().TargetPort, peer.Port());
    EXPECT_EQ(server.notifier.LogTexts(), log);

    // The next transfer has no peer until its own write request is acknowledged.
    service.peers.TftpStarted(false);
    server.Deliver(otherPort, 1, {0x00, 0x04, 0x00, 0x00});
    EXPECT_EQ(service.TftpReplyArrived.load(), 1);
    EXPECT_EQ(server->sender.Target().TargetPort, otherPort.Port());
}

TEST_F(DispatcherTest, ConfigurationFramesOnlyFromTheSelectedDevice) {
    test::UdpPeer other;
    PanelMirror selected(server.link(), 3, {1, 2, 3}, peer.Port());
    service.SelectedSlot = 3;
    const auto frame = WithCrc("FE 05 10 20 30 40");
    server.Deliver(other, 0, frame);
    EXPECT_TRUE(server.notifier.ConfigFrames().empty());
    server.Deliver(peer, 0, frame);
    const auto frames = server.notifier.ConfigFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(Hex(frames[0].data(), frame.size()), Hex(frame));
    EXPECT_EQ(frames[0][128], frame.size());
    EXPECT_EQ(frames[0][129], 0);
    for (std::size_t i = 130; i < CopyDataFrameSize; ++i) EXPECT_EQ(frames[0][i], 0);

    // A selection beyond the table is never read.
    service.SelectedSlot = 60000;
    server.Deliver(peer, 0, frame);
    EXPECT_EQ(server.notifier.ConfigFrames().size(), 1u);
}

TEST_F(DispatcherTest, PlainServiceAnswers) {
    PanelMirror selected(server.link(), 3, {1, 2, 3}, peer.Port());
    service.SelectedSlot = 3;
    struct Case {
        const char* frame;     // without CRC
        std::uint8_t awaited;  // AwaitedReply before
        int replyCode;         // byte 3 of ReplyFrame after, -1: unchanged
        std::uint8_t awaitedAfter;
        std::uint8_t radioAck;
        std::uint8_t radioState;
    };
    const Case cases[] = {
        {"EF 04 55 81 00", 0x01, 0x81, 0x00, 0, 0},  // refusal of 01
        {"EF 04 55 0A 01", 0x0A, 0x0A, 0x00, 0, 0},
        {"EF 04 55 0A 02", 0x03, -1, 0x03, 0, 0},  // not the awaited code: not stored
        {"EF 04 55 82 00", 0x01, -1, 0x01, 0, 0},  // nor the refusal of another code
        {"EF 04 55 0A 03", 0x00, -1, 0x00, 0, 0},  // nothing awaited
        {"EF 04 55 F0 00", 0x05, -1, 0x05, 1, 0},  // radio acknowledgement: flag only
        {"EF 04 55 F4 00", 0x05, -1, 0x05, 0, 1},  // radio state: kept apart
        {"EF 04 55 F3 00", 0x05, -1, 0x05, 0, 0},  // not a known answer
        {"EF 04 56 0A 00", 0x0A, -1, 0x0A, 0, 0},  // byte 2 is not 55
    };
    for (const Case& c : cases) {
        Frame marker{};
        marker[3] = 0xEE;
        service.PutReplyFrame(marker);
        service.AwaitedReply = c.awaited;
        service.RadioAckArrived = 0;
        service.RadioStateArrived = 0;
        server.Deliver(peer, 0, WithCrc(c.frame));
        EXPECT_EQ(service.ReplyFrame()[3], c.replyCode < 0 ? 0xEE : c.replyCode) << c.frame;
        EXPECT_EQ(service.AwaitedReply.load(), c.awaitedAfter) << c.frame;
        EXPECT_EQ(service.RadioAckArrived.load(), c.radioAck) << c.frame;
        EXPECT_EQ(service.RadioStateArrived.load(), c.radioState) << c.frame;
        if (c.radioState) {
            EXPECT_EQ(service.RadioStateFrame()[3], 0xF4) << c.frame;
        }
    }
}

TEST_F(DispatcherTest, FramesThatDoNotFitWhatWasReceivedAreDropped) {
    PanelMirror selected(server.link(), 0, {1, 2, 3}, peer.Port());
    service.AwaitedReply = 0x0A;
    // A good frame cut short on the wire: its CRC would be found in the zero tail.
    auto frame = WithCrc("EF 04 55 0A 00");
    const std::vector<std::uint8_t> cut(frame.begin(), frame.end() - 1);
    server.Deliver(peer, 0, cut);
    auto claims = WithCrc("EF 7F 55 0A");  // L = 127: the CRC would lie outside the buffer
    server.Deliver(peer, 0, claims);
    EXPECT_EQ(service.AwaitedReply.load(), 0x0A);
    server.Deliver(peer, 0, frame);
    EXPECT_EQ(service.AwaitedReply.load(), 0);
}

// A plain service answer counts from where a request to the selected panel went while its wait
// lasts (a panel on two paths may have moved its stored address meanwhile), or from the selected
// panel's stored address. What went to another panel, or what another panel sends, counts for
// nothing while that panel is not the selected one. Each row delivers an awaited answer, a radio
// acknowledgement and a radio state from one sender.
TEST_F(DispatcherTest, ServiceAnswersFromWhereTheRequestWentOrTheStoredAddress) {
    using Clock = ServicePeers::Clock;
    server->options.DebugMode = 1;
    test::UdpPeer samePortOtherHost("127.0.0.2", peer.Port());
    test::UdpPeer otherPort;
    test::UdpPeer otherPanel;
    test::UdpPeer requestPath;       // where the request went before the panel moved to `peer`
    test::UdpPeer radioPath;         // where a radio command went, its wait still running
    test::UdpPeer oldRadioPath;      // where a radio command went, its wait over
    test::UdpPeer endedWaitPath;     // where a request went whose wait has ended
    test::UdpPeer otherRequestPath;  // where a request to the other panel went
    test::UdpPeer otherRadioPath;    // where a radio command to the other panel went
    PanelMirror selected(server.link(), 2, {1, 2, 3}, peer.Port());
    PanelMirror registered(server.link(), 5, {1, 2, 4}, otherPanel.Port());
    service.SelectedSlot = 2;
    ServicePeers& peers = service.peers;
    peers.RadioCommandSent(2, "127.0.0.1", radioPath.Port(), Clock::now() + std::chrono::hours(1));
    peers.RadioCommandSent(2, "127.0.0.1", oldRadioPath.Port(), Clock::now() - 1ms);
    peers.RadioCommandSent(5, "127.0.0.1", otherRadioPath.Port(),
                           Clock::now() + std::chrono::hours(1));
    peers.RadioCommandSent(5, "127.0.0.1", otherPanel.Port(), Clock::now() + std::chrono::hours(1));

    struct Case {
        const char* name;
        test::UdpPeer* sender;
        bool taken;
    };
    const Case cases[] = {
        {"the selected panel's stored address", &peer, true},
        {"where the request went, after the panel moved", &requestPath, true},
        {"where a radio command went, within its wait", &radioPath, true},
        {"where a radio command went, after its wait", &oldRadioPath, false},
        {"where a request went whose wait has ended", &endedWaitPath, false},
        {"its port on another host", &samePortOtherHost, false},
        {"its host from another port", &otherPort, false},
        {"another registered panel, where a radio command to it went", &otherPanel, false},
        {"where a request to another panel went", &otherRequestPath, false},
        {"where a radio command to another panel went", &otherRadioPath, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.sender == &endedWaitPath) {
            peers.RequestSent(2, "127.0.0.1", endedWaitPath.Port());
            peers.RequestWaitEnded();
        } else if (c.sender == &otherRequestPath) {
            peers.RequestSent(5, "127.0.0.1", otherRequestPath.Port());
        } else {
            peers.RequestSent(2, "127.0.0.1", requestPath.Port());
        }
        service.PutReplyFrame(Frame{});
        service.RadioAckArrived = 0;
        service.RadioStateArrived = 0;
        server.notifier.Clear();

        service.AwaitedReply = 0x0A;
        server.Deliver(*c.sender, 0, WithCrc("EF 05 55 0A 00 4F"));
        server.Deliver(*c.sender, 0, WithCrc("EF 04 55 F0 00"));
        server.Deliver(*c.sender, 0, WithCrc("EF 04 55 F4 00"));

        EXPECT_EQ(service.AwaitedReply.load(), c.taken ? 0 : 0x0A);
        EXPECT_EQ(Hex(service.ReplyFrame().data(), 7),
                  c.taken ? Hex(WithCrc("EF 05 55 0A 00 4F")) : "00 00 00 00 00 00 00");
        EXPECT_EQ(service.RadioAckArrived.load(), c.taken ? 1 : 0);
        EXPECT_EQ(service.RadioStateArrived.load(), c.taken ? 1 : 0);
        const std::string ip = c.sender == &samePortOtherHost ? "127.0.0.2" : "127.0.0.1";
        const std::string dropped =
            "Чужой ответ отброшен. IP=" + ip + " Port=" + std::to_string(c.sender->Port());
        EXPECT_EQ(server.notifier.LogTexts(),
                  c.taken ? std::vector<std::string>{} : std::vector<std::string>(3, dropped));
    }

    // Selected again, the other panel is heard where its own request and radio command went, and
    // the first panel's paths count for nothing now.
    service.SelectedSlot = 5;
    peers.RequestSent(5, "127.0.0.1", otherRequestPath.Port());
    for (test::UdpPeer* path : {&otherRequestPath, &otherRadioPath, &requestPath, &radioPath}) {
        const bool taken = path == &otherRequestPath || path == &otherRadioPath;
        service.AwaitedReply = 0x0A;
        server.Deliver(*path, 0, WithCrc("EF 05 55 0A 00 4F"));
        EXPECT_EQ(service.AwaitedReply.load(), taken ? 0 : 0x0A) << path->Port();
    }
    service.AwaitedReply = 0;
    peers.RequestWaitEnded();

    // Registration requests and route probes are no answers: they come from anyone.
    const auto probe = WithCrc("EF 08 55 BC 09 09 09 00 01");
    samePortOtherHost.SendTo(server.Port(0), probe);
    const auto echo = samePortOtherHost.Receive();
    ASSERT_TRUE(echo);
    EXPECT_EQ(Hex(echo->bytes), Hex(probe));
}

// While a HEX loader runs, its answers (the clear's and each packet's) count from any port of the
// target's host: the first one taken fixes the loader's address for the rest of the update.
// Other answers keep their own rule meanwhile; the next update starts without a loader address.
TEST_F(DispatcherTest, LoaderAnswersFromItsHostThenFromTheFirstThatAnswered) {
    server->options.DebugMode = 1;
    test::UdpPeer loader;      // the target: where the loader's requests go
    test::UdpPeer bootSocket;  // the loader's own socket on the same host
    test::UdpPeer otherHost("127.0.0.2", loader.Port());
    PanelMirror selected(server.link(), 2, {1, 2, 3}, peer.Port());
    service.SelectedSlot = 2;
    server->sender.SetTargetAddress("127.0.0.1", loader.Port());
    service.peers.LoaderStarted();
    service.LoaderTransferActive = 1;

    struct Step {
        const char* name;
        test::UdpPeer* sender;
        const char* answer;  // without CRC
        bool taken;
    };
    const Step steps[] = {
        {"the target's port on another host", &otherHost, "EF 03 55 12", false},
        {"another port of the target's host, first", &bootSocket, "EF 03 55 12", true},
        {"the target itself, once another has answered", &loader, "EF 05 55 13 00 4F", false},
        {"the selected panel's stored address", &peer, "EF 05 55 13 00 4F", false},
        {"the loader that answered first", &bootSocket, "EF 05 55 13 00 4F", true},
        {"a radio acknowledgement from the selected panel", &peer, "EF 04 55 F0 00", true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const std::uint8_t code = Bytes(step.answer)[3];
        service.PutReplyFrame(Frame{});
        service.AwaitedReply = code == 0xF0 ? 0x13 : code;
        service.RadioAckArrived = 0;
        server.notifier.Clear();
        server.Deliver(*step.sender, 0, WithCrc(step.answer));
        if (code == 0xF0) {
            EXPECT_EQ(service.RadioAckArrived.load(), step.taken ? 1 : 0);
        } else {
            EXPECT_EQ(service.AwaitedReply.load(), step.taken ? 0 : code);
            EXPECT_EQ(service.ReplyFrame()[3], step.taken ? code : 0);
        }
        EXPECT_EQ(server.notifier.LogTexts().size(), step.taken ? 0u : 1u);
    }

    // A new update: the target's own port is heard again. An answer nobody awaits fixes no
    // loader address; the first one taken does, and then only its sender is heard.
    service.peers.LoaderStarted();
    struct Next {
        test::UdpPeer* sender;
        const char* answer;
        bool taken;
    };
    const Next next[] = {
        {&bootSocket, "EF 03 55 12", false},  // 0x13 is awaited
        {&loader, "EF 05 55 13 00 4F", true},
        {&bootSocket, "EF 05 55 13 00 4F", false},
        {&loader, "EF 05 55 13 00 4F", true},
    };
    for (const Next& step : next) {
        service.AwaitedReply = 0x13;
        server.Deliver(*step.sender, 0, WithCrc(step.answer));
        EXPECT_EQ(service.AwaitedReply.load(), step.taken ? 0 : 0x13) << step.answer;
    }
    service.LoaderTransferActive = 0;
    service.AwaitedReply = 0;
}

// An answer inside the selected panel's own link frame was opened under its key and counter: it
// counts from whatever address it came, except while a loader runs. Inside another panel's link
// frame it is as a bare answer from that address.
TEST_F(DispatcherTest, AnAnswerInsideTheSelectedPanelsLinkFrameCountsFromAnyAddress) {
    test::UdpPeer elsewhere;
    test::UdpPeer otherPanel;
    PanelMirror selected(server.link(), 0, {1, 1, 1}, peer.Port());
    PanelMirror other(server.link(), 1, {1, 1, 2}, otherPanel.Port());
    service.SelectedSlot = 0;
    const auto answer = WithCrc("EF 05 55 0A 01 02");
    struct Case {
        const char* name;
        PanelMirror* panel;
        test::UdpPeer* sender;
        bool loaderRuns;
        bool taken;
    };
    const Case cases[] = {
        {"the selected panel's frame from another address", &selected, &elsewhere, false, true},
        {"the same while a loader runs", &selected, &elsewhere, true, false},
        {"another panel's frame from its own address", &other, &otherPanel, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.LoaderTransferActive = c.loaderRuns ? 1 : 0;
        service.PutReplyFrame(Frame{});
        service.AwaitedReply = 0x0A;
        server.Deliver(*c.sender, 0, c.panel->LinkDatagram(answer));
        EXPECT_EQ(service.AwaitedReply.load(), c.taken ? 0 : 0x0A);
        EXPECT_EQ(Hex(service.ReplyFrame().data(), 7),
                  c.taken ? Hex(answer) : "00 00 00 00 00 00 00");
    }
    service.LoaderTransferActive = 0;
    service.AwaitedReply = 0;
}

TEST_F(DispatcherTest, EncipheredServiceAnswerFromTheSelectedDevice) {
    test::UdpPeer other;
    PanelMirror selected(server.link(), 2, {4, 5, 6}, peer.Port());
    service.SelectedSlot = 2;
    service.AwaitedReply = 0x12;
    const auto answer = selected.EncipheredService(WithCrc("E9 06 55 12 AA BB CC"));
    server.Deliver(other, 0, answer);
    EXPECT_EQ(service.AwaitedReply.load(), 0x12);
    server.Deliver(peer, 0, answer);  // the same bytes again, now from the device
    EXPECT_EQ(service.AwaitedReply.load(), 0);
    EXPECT_EQ(Hex(service.ReplyFrame().data(), 8), Hex(WithCrc("E9 06 55 12 AA BB CC")));

    // From where the request went while the panel's stored address has moved on.
    service.peers.RequestSent(2, "127.0.0.1", other.Port());
    service.AwaitedReply = 0x04;
    server.Deliver(other, 0, selected.EncipheredService(WithCrc("E9 06 55 04 39 30 00")));
    service.peers.RequestWaitEnded();
    EXPECT_EQ(service.AwaitedReply.load(), 0);
    EXPECT_EQ(Hex(service.ReplyFrame().data(), 8), Hex(WithCrc("E9 06 55 04 39 30 00")));
}

TEST_F(DispatcherTest, LinkFramesWithABadSlotOrLengthAreDropped) {
    PanelMirror device(server.link(), 19, {7, 7, 7}, peer.Port());
    const auto keepAlive = PanelMirror::WithCrc(Bytes("E9 07 55 08 07 07 07 01"));

    auto datagram = device.LinkDatagram(keepAlive);
    datagram[3] = 20;  // slot = table length
    datagram.back() = Crc8Bytes(datagram.data(), datagram.size() - 1);
    server.Deliver(peer, 0, datagram);

    datagram[3] = 5;  // a free slot
    datagram.back() = Crc8Bytes(datagram.data(), datagram.size() - 1);
    server.Deliver(peer, 0, datagram);

    server.Deliver(peer, 0, WithCrc("EA 03 00 13"));  // L below 4: no inner frame
    // An inner frame claiming more bytes than the link frame carries.
    server.Deliver(peer, 0, WithCrc("EA 07 00 13 E9 40 00 00"));
    EXPECT_FALSE(peer.Receive(50ms));

    server.Deliver(peer, 0, device.LinkDatagram(keepAlive));
    EXPECT_TRUE(peer.Receive());
}

TEST_F(DispatcherTest, InnerPlainServiceFrameIsHandledLikeOneOnItsOwn) {
    PanelMirror device(server.link(), 0, {1, 1, 1}, peer.Port());
    service.AwaitedReply = 0x0A;
    server.Deliver(peer, 0, device.LinkDatagram(WithCrc("EF 05 55 0A 01 02")));
    EXPECT_EQ(service.AwaitedReply.load(), 0);
    EXPECT_EQ(Hex(service.ReplyFrame().data(), 7), Hex(WithCrc("EF 05 55 0A 01 02")));
}

TEST_F(DispatcherTest, AnswersGoToTheSenderThroughItsCardEncipheredAndTraced) {
    auto& options = server->options;
    options.OutEthern = 1;
    options.TrafficOn = 1;
    options.OutCryptTlg = 1;
    options.DebugMode = 1;
    // Stored on card 0 with another port: the answer must follow the datagram, not the record.
    PanelMirror device(server.link(), 4, {1, 2, 3}, 40000, 0);
    const std::uint32_t sendCounter = server->table.Access()[4].C_iTransm;

    const auto datagram =
        device.LinkDatagram(PanelMirror::WithCrc(Bytes("E9 07 55 08 01 02 03 2A")));
    peer.SendTo(server.Port(1), datagram);
    const auto answer = peer.Receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->port, server.Port(1));
    ASSERT_EQ(answer->bytes.size(), 10u);
    const Frame plain = device.OpenAnswer(answer->bytes);
    EXPECT_EQ(Hex(plain.data(), 9), Hex(PanelMirror::WithCrc(Bytes("EA 07 55 08 01 02 03 2A"))));
    ASSERT_TRUE(test::WaitUntil([&] { return server.notifier.TrafficLines().size() == 4; }));

    {
        TableAccess table = server->table.Access();
        EXPECT_EQ(table[4].C_iTransm, sendCounter + 1);
        EXPECT_EQ(table[4].C_Port, peer.Port());
        EXPECT_EQ(table[4].C_Card, 1);
    }
    const auto traffic = server.notifier.TrafficLines();
    const std::string from = "127.0.0.1[" + std::to_string(peer.Port()) + "]:";
    EXPECT_EQ(traffic[0], "7:8:9(E)R" + from + Hex(datagram) + " ");
    EXPECT_EQ(traffic[1], "7:8:9(E)R" + from + "E9 07 55 08 01 02 03 2A " +
                              Hex({PanelMirror::WithCrc(Bytes("E9 07 55 08 01 02 03 2A")).back()}) +
                              " ");
    EXPECT_EQ(traffic[2].substr(0, traffic[2].find(':', 6) + 1), "7:8:9(E)W" + from);
    EXPECT_EQ(traffic[3], "7:8:9(E)W" + from + Hex(answer->bytes) + " ");
    EXPECT_EQ(server.notifier.LogTexts(),
              std::vector<std::string>{"Новый IP и Port(EA). IP=127.0.0.1 Port=" +
                                       std::to_string(peer.Port()) + " Пульт.N=1/2/3"});
    EXPECT_EQ(server.notifier.RefreshedRows(), std::vector<std::uint16_t>{4});

    // From the same address again: nothing more to take over.
    peer.SendTo(server.Port(1),
                device.LinkDatagram(PanelMirror::WithCrc(Bytes("E9 07 55 08 01 02 03 2B"))));
    ASSERT_TRUE(peer.Receive());
    EXPECT_EQ(server.notifier.LogTexts().size(), 1u);

    // An event from yet another address: its own log text, no row refresh.
    test::UdpPeer moved;
    moved.SendTo(server.Port(1),
                 device.LinkDatagram(PanelMirror::WithCrc(Bytes("FE 09 03 01 02 03 00 11 81 05"))));
    ASSERT_TRUE(moved.Receive());
    ASSERT_TRUE(test::WaitUntil([&] { return server.notifier.LogTexts().size() == 2; }));
    EXPECT_EQ(server.notifier.LogTexts()[1], "Новый IP и Port E9. IP=127.0.0.1Port=" +
                                                 std::to_string(moved.Port()) + "Пульт.N=1/2/3");
    EXPECT_EQ(server.notifier.RefreshedRows().size(), 1u);
}

// With the enciphered forms hidden, the trace shows the plain frames exactly: the inner frame
// received, the answer as built before it is enciphered (L + 2 bytes, not rounded), and the
// probe echo with its L + 2 bytes, whatever the datagram carried past them.
TEST_F(DispatcherTest, PlainAnswerAndProbeEchoAreTracedAsSent) {
    auto& options = server->options;
    options.OutEthern = 1;
    options.TrafficOn = 1;
    PanelMirror device(server.link(), 4, {1, 2, 3}, peer.Port(), 0);

    const auto keepAlive = PanelMirror::WithCrc(Bytes("E9 07 55 08 01 02 03 2A"));
    peer.SendTo(server.Port(0), device.LinkDatagram(keepAlive));
    ASSERT_TRUE(peer.Receive());

    auto probe = WithCrc("EF 09 55 BC 01 02 03 00 01 5A");
    const std::string probeDump = Hex(probe);
    probe.push_back(0x77);
    peer.SendTo(server.Port(0), probe);
    const auto echo = peer.Receive();
    ASSERT_TRUE(echo);
    EXPECT_EQ(Hex(echo->bytes), Hex(probe));

    const std::string from = "127.0.0.1[" + std::to_string(peer.Port()) + "]:";
    ASSERT_TRUE(test::WaitUntil([&] { return server.notifier.TrafficLines().size() >= 3; }));
    EXPECT_EQ(server.notifier.TrafficLines(),
              (std::vector<std::string>{
                  "7:8:9(E)R" + from + Hex(keepAlive) + " ",
                  "7:8:9(E)W" + from + Hex(WithCrc("EA 07 55 08 01 02 03 2A")) + " ",
                  "7:8:9(E)W" + from + probeDump + " ",
              }));
}

// Each probe goes to the device 4/5/6 in slot 2 (a free slot 1 with the same number is passed
// over); the counters are those of slot 2 after it, card by card.
TEST_F(DispatcherTest, RouteProbeKeepsThePerCardCountersOfItsDevice) {
    using Counters = std::array<std::uint8_t, CardCount>;
    struct Step {
        std::uint8_t card;
        const char* numberAndFlag;  // bytes 4..8
        std::uint8_t metric;
        Counters probe, idle, flag;
    };
    auto& options = server->options;
    PanelMirror unused(server.link(), 1, {4, 5, 6}, peer.Port(), 0);
    PanelMirror device(server.link(), 2, {4, 5, 6}, peer.Port(), 0);
    PanelMirror other(server.link(), 3, {7, 7, 7}, peer.Port(), 1);
    {
        TableAccess table = server->table.Access();
        table[1].C_Used = 0;
        for (const std::uint16_t slot : {2, 3}) {
            DeviceRecord& record = table[slot];
            const std::uint8_t reg[] = {5, 6, 7}, probe[] = {3, 254, 9}, idle[] = {10, 254, 20},
                               flag[] = {1, 0, 1};
            std::memcpy(record.C_CardReg, reg, CardCount);
            std::memcpy(record.C_CardProbe, probe, CardCount);
            std::memcpy(record.C_CardIdle, idle, CardCount);
            std::memcpy(record.C_CardProbeFlag, flag, CardCount);
        }
    }
    const Step steps[] = {
        {1, "04 05 06 00 01", 1, {0, 255, 0}, {10, 255, 20}, {0, 1, 0}},
        {1, "04 05 06 01 00", 1, {0, 255, 0}, {10, 255, 20}, {0, 0, 0}},  // stops at 255
        {2, "04 05 06 00 07", 1, {0, 0, 1}, {10, 255, 21}, {0, 0, 1}},
        {0, "04 05 06 00 01", 0, {0, 0, 1}, {10, 255, 21}, {0, 0, 1}},  // metric off
        {0, "04 05 07 00 01", 1, {0, 0, 1}, {10, 255, 21}, {0, 0, 1}},  // nobody's number
        {0, "04 05 06 00 80", 1, {1, 0, 0}, {11, 255, 21}, {1, 0, 0}},
    };
    for (const Step& step : steps) {
        options.MetricActive = step.metric;
        server.Deliver(peer, step.card, WithCrc(std::string("EF 08 55 BC ") + step.numberAndFlag));
        ASSERT_TRUE(peer.Receive()) << step.numberAndFlag;  // echoed in every case
        TableAccess table = server->table.Access();
        const DeviceRecord& record = table[2];
        const auto counters = [](const std::uint8_t* bytes) {
            return Counters{bytes[0], bytes[1], bytes[2]};
        };
        EXPECT_EQ(counters(record.C_CardProbe), step.probe) << step.numberAndFlag;
        EXPECT_EQ(counters(record.C_CardIdle), step.idle) << step.numberAndFlag;
        EXPECT_EQ(counters(record.C_CardProbeFlag), step.flag) << step.numberAndFlag;
        // Registrations, the sender address and the other devices are not the probe's business.
        EXPECT_EQ(counters(record.C_CardReg), (Counters{5, 6, 7}));
        EXPECT_EQ(record.C_Card, 0);
        EXPECT_EQ(counters(table[1].C_CardProbe), (Counters{0, 0, 0}));
        EXPECT_EQ(counters(table[1].C_CardIdle), (Counters{0, 0, 0}));
        EXPECT_EQ(counters(table[3].C_CardProbe), (Counters{3, 254, 9}));
        EXPECT_EQ(counters(table[3].C_CardIdle), (Counters{10, 254, 20}));
        EXPECT_EQ(counters(table[3].C_CardProbeFlag), (Counters{1, 0, 1}));
    }
}

// Idle counters 5/6/7 before each row; the row's frame arrives on its card while the record
// holds `storedCard`. Only a frame that deciphers with a good CRC clears the stored card's
// counter, even one then ignored for its number.
TEST_F(DispatcherTest, AGoodLinkFrameClearsTheIdleCounterOfTheCardStoredBeforeIt) {
    using Counters = std::array<std::uint8_t, CardCount>;
    struct Step {
        const char* inner;  // without CRC
        bool goodCrc;
        std::uint8_t storedCard, card, metric;
        Counters idle;
        std::uint8_t cardAfter;
    };
    auto& options = server->options;
    PanelMirror device(server.link(), 6, {1, 1, 1}, peer.Port(), 0);
    const Step steps[] = {
        {"E9 07 55 08 01 01 01 01", true, 0, 2, 1, {0, 6, 7}, 2},  // the stored card, not this one
        {"E9 07 55 08 01 01 01 02", true, 2, 1, 0, {5, 6, 7}, 1},  // metric off
        {"E9 07 55 08 01 01 01 03", false, 1, 0, 1, {5, 6, 7}, 1},
        {"E9 07 55 08 09 09 09 04", true, 1, 0, 1, {5, 0, 7}, 1},  // another number: ignored
        {"FE 09 03 01 01 01 00 11 81 05", true, 2, 1, 1, {5, 6, 0}, 1},
        {"E9 07 55 08 01 01 01 05", true, 7, 2, 1, {5, 6, 7}, 2},  // stored card not 0..2
    };
    for (const Step& step : steps) {
        {
            TableAccess table = server->table.Access();
            DeviceRecord& record = table[6];
            const std::uint8_t idle[] = {5, 6, 7};
            std::memcpy(record.C_CardIdle, idle, CardCount);
            record.C_Card = step.storedCard;
        }
        options.MetricActive = step.metric;
        auto inner = WithCrc(step.inner);
        if (!step.goodCrc) inner.back() ^= 0xFF;
        server.Deliver(peer, step.card, device.LinkDatagram(inner));
        while (peer.Receive(50ms)) {
        }
        TableAccess table = server->table.Access();
        const DeviceRecord& record = table[6];
        EXPECT_EQ((Counters{record.C_CardIdle[0], record.C_CardIdle[1], record.C_CardIdle[2]}),
                  step.idle)
            << step.inner;
        EXPECT_EQ(record.C_Card, step.cardAfter) << step.inner;
    }
}

// ---- the boot address and port 69, in a network namespace of the test's own ------------------

// The loader's answers come from the boot address only until the loader's address is fixed by
// the first one taken: whichever answered first, the other is then a stranger.
TEST(DispatcherLoaderAddress, TheBootAddressAnswersOnlyUntilTheLoaderIsKnown) {
    const std::string refused = test::InOwnNamespace({"10.0.3.1", "10.0.3.2"}, [] {
        test::LinkServer server("10.0.3.2");
        ServiceHandoff& service = server->service;
        server->options.DebugMode = 1;
        test::UdpPeer target("10.0.3.2");  // where the loader's requests go
        test::UdpPeer boot("10.0.3.1", 5000);
        server->sender.SetTargetAddress("10.0.3.2", target.Port());
        struct Step {
            test::UdpPeer* sender;
            const char* answer;  // without CRC
            bool taken;
        };
        const std::vector<Step> updates[] = {
            {{&boot, "EF 03 55 12", true},
             {&target, "EF 05 55 13 00 4F", false},
             {&boot, "EF 05 55 13 00 4F", true}},
            {{&target, "EF 03 55 12", true},
             {&boot, "EF 05 55 13 00 4F", false},
             {&target, "EF 05 55 13 00 4F", true}},
        };
        for (const std::vector<Step>& update : updates) {
            service.peers.LoaderStarted();
            service.LoaderTransferActive = 1;
            for (const Step& step : update) {
                const std::uint8_t code = Bytes(step.answer)[3];
                service.AwaitedReply = code;
                server.notifier.Clear();
                server.Deliver(*step.sender, 0, WithCrc(step.answer));
                EXPECT_EQ(service.AwaitedReply.load(), step.taken ? 0 : code) << step.answer;
                const std::string ip = step.sender == &boot ? "10.0.3.1" : "10.0.3.2";
                EXPECT_EQ(server.notifier.LogTexts(),
                          step.taken ? std::vector<std::string>{}
                                     : std::vector<std::string>{
                                           "Чужой ответ отброшен. IP=" + ip +
                                           " Port=" + std::to_string(step.sender->Port())});
            }
        }
        service.LoaderTransferActive = 0;
        service.AwaitedReply = 0;
    });
    if (!refused.empty()) GTEST_SKIP() << "network namespaces are not allowed here: " << refused;
}

// Port 69 of the peer's host acknowledges for the old loader only, which takes its data there.
TEST(DispatcherTftpPeer, Port69OfThePeersHostCountsForTheOldLoaderOnly) {
    const std::string refused = test::InOwnNamespace({"10.0.3.1"}, [] {
        test::LinkServer server("10.0.3.1");
        ServiceHandoff& service = server->service;
        test::UdpPeer chip("10.0.3.1");
        test::UdpPeer dataPort("10.0.3.1", 69);
        for (const bool oldLoader : {true, false}) {
            SCOPED_TRACE(oldLoader ? "the old loader" : "the new loader");
            service.TftpTransferActive = 1;
            service.peers.TftpStarted(oldLoader);
            server->sender.SetTargetAddress("10.0.3.1", 5000);
            server.Deliver(chip, 0, {0x00, 0x04, 0x00, 0x00});
            ASSERT_EQ(server->sender.Target().TargetPort, chip.Port());
            service.TftpReplyArrived = 0;
            server.Deliver(dataPort, 0, {0x00, 0x04, 0x00, 0x01});
            EXPECT_EQ(service.TftpReplyArrived.load(), oldLoader ? 1 : 0);
            EXPECT_EQ(server->sender.Target().TargetPort, oldLoader ? 69 : chip.Port());
        }
        service.TftpTransferActive = 0;
    });
    if (!refused.empty()) GTEST_SKIP() << "network namespaces are not allowed here: " << refused;
}

}  // namespace
}  // namespace kv
