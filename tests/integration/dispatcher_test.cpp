// The frame dispatcher on real UDP sockets: datagram kinds, the checks that drop bad ones, the
// service hand-off, and how answers leave.

#include <gtest/gtest.h>

#include "tests/support/hex.h"
#include "tests/support/link_server.h"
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

TEST_F(DispatcherTest, TftpAcknowledgementFromAnySenderRetargets) {
    server.Deliver(peer, 1, {0x00, 0x04, 0x00, 0x07});
    EXPECT_EQ(service.TftpReplyArrived.load(), 1);
    EXPECT_EQ(service.TftpReply(), (std::vector<std::uint8_t>{0x00, 0x04, 0x00, 0x07}));
    const TargetAddress target = server->sender.Target();
    EXPECT_EQ(target.TargetIp, "127.0.0.1");
    EXPECT_EQ(target.TargetPort, peer.Port());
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
        {"EF 04 55 0A 02", 0x03, 0x0A, 0x03, 0, 0},  // not the awaited code
        {"EF 04 55 F0 00", 0x05, -1, 0x05, 1, 0},    // radio acknowledgement: flag only
        {"EF 04 55 F4 00", 0x05, 0xF4, 0x05, 0, 1},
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
    }
}

TEST_F(DispatcherTest, FramesThatDoNotFitWhatWasReceivedAreDropped) {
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

}  // namespace
}  // namespace kv
