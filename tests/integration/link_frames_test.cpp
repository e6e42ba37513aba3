// Keep-alive, time and event frames of a registered panel, its station queue, and the resending
// of requests, on real UDP with the one-second ticks driven by the test.

#include <gtest/gtest.h>

#include "core/link_frames.h"
#include "core/station_queue.h"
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

// The fixture runs one link server with a panel mirror in slot 0, numbered 1/2/3, and speaks to
// the server from a UDP peer.
class LinkFramesTest : public ::testing::Test {
protected:
    // Sends an inner frame (CRC added) in a link frame and returns the plain answer, if any.
    std::optional<Frame> Exchange(const std::string& inner) {
        peer.SendTo(server.Port(0), device.LinkDatagram(PanelMirror::WithCrc(Bytes(inner))));
        // A frame starting with FE is an event and gets 200 ms, any other frame up to 5 s, so a
        // test expecting an event to go unanswered fails fast.
        const auto answer = peer.Receive(inner.rfind("FE", 0) == 0 ? 200ms : 5s);
        if (!answer) return std::nullopt;
        // lastSize keeps the length of the raw datagram, before OpenAnswer unwraps it.
        lastSize = answer->bytes.size();
        return device.OpenAnswer(answer->bytes);
    }
    // The event comes from number 1/2/3 and carries seq as byte 7, which the queue tests read back
    // as taken[7].
    std::string Event(std::uint8_t seq) { return "FE 09 03 01 02 03 00 " + Hex({seq}) + " 81 05"; }
    // The record is returned as a copy made under Access, so later checks see slot 0 as it was
    // then.
    DeviceRecord Record() { return server->table.Access()[0]; }

    test::LinkServer server;
    test::UdpPeer peer;
    // The device is built from server.link() and peer.Port(), so it must stay declared after
    // server and peer.
    PanelMirror device{server.link(), 0, {1, 2, 3}, peer.Port()};
    std::size_t lastSize = 0;
};

TEST_F(LinkFramesTest, OnlyAFreshKeepAliveIsContact) {
    server->table.Access()[0].C_Link = LinkLossReported;
    server->table.Access()[0].C_Miss = 5;
    server->table.Access()[0].C_PodmCnt2 = 3;
    // Sequence 0x31 is new to the record, so the keep-alive counts as contact: the loss is marked
    // restored, C_Miss clears, 0x31 is stored and C_PodmCnt2 resets.
    auto ack = Exchange("E9 07 55 08 01 02 03 31");
    ASSERT_TRUE(ack);
    EXPECT_EQ(Hex(ack->data(), 9), Hex(PanelMirror::WithCrc(Bytes("EA 07 55 08 01 02 03 31"))));
    // The datagram is 10 bytes, one more than the 9-byte acknowledgement compared above.
    EXPECT_EQ(lastSize, 10u);
    EXPECT_EQ(Record().C_Link, LinkRestored);
    EXPECT_EQ(Record().C_Miss, 0);
    EXPECT_EQ(Record().C_AliveSeq, 0x31);
    EXPECT_EQ(Record().C_PodmCnt2, 0);

    server->table.Access()[0].C_Link = LinkLossReported;
    server->table.Access()[0].C_Miss = 4;
    server->table.Access()[0].C_PodmCnt2 = 3;
    // With the same sequence again, C_Link and C_Miss keep the values set just before, yet
    // C_PodmCnt2 is still reset.
    ASSERT_TRUE(Exchange("E9 07 55 08 01 02 03 31"));  // the same seq: answered, not contact
    EXPECT_EQ(Record().C_Link, LinkLossReported);
    EXPECT_EQ(Record().C_Miss, 4);
    EXPECT_EQ(Record().C_PodmCnt2, 0);
}

TEST_F(LinkFramesTest, KeepAliveAcknowledgementCarriesTheBan) {
    server->options.BanEventsAfterAvaria = 1;
    auto ack = Exchange("E9 07 55 08 01 02 03 01");
    ASSERT_TRUE(ack);
    EXPECT_EQ(lastSize, 10u);
    // With the ban set, the acknowledgement gains a trailing 01 and its length byte goes from 07
    // to 08, yet the datagram stays 10 bytes.
    EXPECT_EQ(Hex(ack->data(), 10), Hex(PanelMirror::WithCrc(Bytes("EA 08 55 08 01 02 03 01 01"))));
}

TEST_F(LinkFramesTest, KeepAliveWhileSurGardRunsQueuesOneTestEvent) {
    server->options.SurGardStarted = 1;
    ASSERT_TRUE(Exchange("E9 07 55 08 01 02 03 01"));
    // Two keep-alives with one sequence leave exactly one test event queued, with 80 as byte 6 and
    // D2 as byte 8.
    ASSERT_TRUE(Exchange("E9 07 55 08 01 02 03 01"));
    EXPECT_EQ(Record().C_QWr, 1);
    EXPECT_EQ(Hex(Record().StationQueue[0], 10),
              Hex(PanelMirror::WithCrc(Bytes("FE 08 03 01 02 03 80 00 D2"))));
}

TEST_F(LinkFramesTest, TimeAnswerOnAFixedClock) {
    server.SetClock({2026, 3, 5, 7, 8, 9});
    server->table.Access()[0].C_Link = LinkLossReported;
    server->table.Access()[0].C_Miss = 6;
    auto answer = Exchange("E9 07 55 80 01 02 03 44");
    ASSERT_TRUE(answer);
    EXPECT_EQ(lastSize, 18u);
    EXPECT_EQ(Hex(answer->data(), 15),
              Hex(PanelMirror::WithCrc(Bytes("EA 0D 55 80 01 02 03 44 1A 03 05 07 08 09"))));
    // A time request is answered but is not contact: the loss mark and C_Miss stay as they were.
    EXPECT_EQ(Record().C_Link, LinkLossReported);
    EXPECT_EQ(Record().C_Miss, 6);
}

TEST_F(LinkFramesTest, OtherServiceCodesAndForeignNumbersAreNotAnswered) {
    // Service code 0B goes unanswered, as do a keep-alive and an event from number 1/2/4, and that
    // event is not queued.
    EXPECT_FALSE(Exchange("E9 07 55 0B 01 02 03 01"));
    EXPECT_FALSE(Exchange("E9 07 55 08 01 02 04 01"));
    EXPECT_FALSE(Exchange("FE 09 03 01 02 04 00 01 81 05"));
    EXPECT_EQ(Record().C_QWr, 0);
}

TEST_F(LinkFramesTest, FullStationQueueHoldsTheEventBackUntilTheStationTakesOne) {
    // The station queue holds eight events; each of the eight is acknowledged with its own
    // sequence.
    for (std::uint8_t seq = 1; seq <= 8; ++seq) {
        auto ack = Exchange(Event(seq));
        ASSERT_TRUE(ack) << int(seq);
        EXPECT_EQ(Hex(ack->data(), 9),
                  Hex(PanelMirror::WithCrc(Bytes("EA 07 55 09 01 02 03 " + Hex({seq})))));
    }
    EXPECT_EQ(Record().C_QFull, 1);
    // The ninth is neither acknowledged nor stored, so the panel keeps it, and the overflow line
    // is logged once.
    EXPECT_FALSE(Exchange(Event(9)));
    ASSERT_TRUE(server.notifier.WaitFor([&] { return !server.notifier.LogTexts().empty(); }));
    EXPECT_EQ(server.notifier.LogTexts(),
              std::vector<std::string>{"Переполнение Буфера, нет связи с АРМ(ом)!"});

    Frame taken{};
    {
        TableAccess table = server->table.Access();
        // GetStationEvent returns false when it hands out an event; taking event 1 frees one slot.
        ASSERT_FALSE(GetStationEvent(table, 0, taken));
    }
    EXPECT_EQ(Hex(taken.data(), 11), Hex(PanelMirror::WithCrc(Bytes(Event(1)))));
    ASSERT_TRUE(Exchange(Event(9)));
    // The ninth event, sent again, is now acknowledged and stored in slot 0, the slot event 1
    // left.
    EXPECT_EQ(Hex(Record().StationQueue[0], 11), Hex(PanelMirror::WithCrc(Bytes(Event(9)))));

    // The station takes the other eight in order; then the queue is empty.
    TableAccess table = server->table.Access();
    for (std::uint8_t seq = 2; seq <= 9; ++seq) {
        ASSERT_FALSE(GetStationEvent(table, 0, taken));
        EXPECT_EQ(taken[7], seq);
    }
    taken.fill(0xAB);
    // On an empty queue GetStationEvent returns true and leaves the frame untouched, so the 0xAB
    // fill is still there.
    EXPECT_TRUE(GetStationEvent(table, 0, taken));
    EXPECT_EQ(taken[0], 0xAB);
}

// An event whose frame type puts its sequence byte past its length would only be dropped by the
// station's poll: it is not taken over, so the panel keeps it; nothing answers it, it frees no
// request, and debug mode says why. Up to that limit the type is the panel's business, and the
// event is taken and acknowledged as ever.
TEST_F(LinkFramesTest, EventWithItsSequenceBytePastItsEndIsNotTakenOver) {
    server->options.DebugMode = 1;
    server->options.RepeatRequests = 1;
    // With resending on, AddPendingRequest keeps a request with sequence 05, the sequence every
    // case's event carries.
    server->options.RepeatCount = 2;
    server->options.RepeatPeriod = 5;
    const struct {
        const char* event;  // without its CRC
        bool taken;
    } cases[] = {
        {"FE 08 07 01 02 03 00 05 81", false},    {"FE 08 05 01 02 03 00 05 81", false},
        {"FE 09 7F 01 02 03 00 05 81 05", false}, {"FE 08 04 01 02 03 00 05 81", true},
        {"FE 08 03 01 02 03 00 05 81", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        server.notifier.Clear();
        {
            TableAccess table = server->table.Access();
            ASSERT_TRUE(AddPendingRequest(
                server->context, table, 0,
                test::FrameOf(PanelMirror::WithCrc(Bytes("EA 08 03 01 02 03 00 05 42")))));
        }
        peer.SendTo(server.Port(0), device.LinkDatagram(PanelMirror::WithCrc(Bytes(c.event))));
        // Answers leave in order: what comes first is this event's, or the next one's.
        peer.SendTo(server.Port(0), device.LinkDatagram(PanelMirror::WithCrc(Bytes(Event(0x20)))));
        std::vector<std::string> acks;
        // The loop runs twice when the event is taken over (its own acknowledgement, then 0x20's)
        // and once otherwise.
        for (std::size_t k = c.taken ? 2 : 1; k-- > 0;) {
            const auto answer = peer.Receive();
            ASSERT_TRUE(answer);
            acks.push_back(Hex(device.OpenAnswer(answer->bytes).data(), 9));
        }
        const std::string nextAck = Hex(PanelMirror::WithCrc(Bytes("EA 07 55 09 01 02 03 20")));
        const std::string ownAck = Hex(PanelMirror::WithCrc(Bytes("EA 07 55 09 01 02 03 05")));
        const std::vector<std::string> expectedAcks =
            c.taken ? std::vector<std::string>{ownAck, nextAck} : std::vector<std::string>{nextAck};
        EXPECT_EQ(acks, expectedAcks);

        TableAccess table = server->table.Access();
        std::vector<std::string> queued;
        for (Frame taken{}; !GetStationEvent(table, 0, taken);) {
            // A frame's size is its length byte plus two: FE 08 ... is 9 bytes, and with its CRC
            // 10, which is 0x08 + 2.
            queued.push_back(Hex(taken.data(), taken[1] + 2u));
        }
        std::vector<std::string> expected;
        if (c.taken) expected.push_back(Hex(PanelMirror::WithCrc(Bytes(c.event))));
        expected.push_back(Hex(PanelMirror::WithCrc(Bytes(Event(0x20)))));
        EXPECT_EQ(queued, expected);
        // The request the event names is freed only by an event that was taken over.
        EXPECT_EQ(table[0].C_PendAny, c.taken ? 0 : 1);
        // Pending requests are cleared so the next case starts from an empty list.
        FreePendingRequests(table[0]);
        const std::vector<std::string> lines = server.notifier.LogTexts();
        const std::string why = "Событие не принято: неверный формат. Пульт.N=1/2/3 Тип=" +
                                std::to_string(Bytes(c.event)[2]) +
                                " L=" + std::to_string(Bytes(c.event)[1]);
        EXPECT_EQ(lines, c.taken ? std::vector<std::string>() : std::vector<std::string>{why});
    }
}

// Without debug mode the refusal is silent.
TEST_F(LinkFramesTest, RefusedEventIsTracedOnlyInDebugMode) {
    peer.SendTo(server.Port(0),
                device.LinkDatagram(PanelMirror::WithCrc(Bytes("FE 08 07 01 02 03 00 05 81"))));
    // Answers leave in order, so once 0x20's acknowledgement arrives the refused event has been
    // handled; only 0x20 is queued and nothing is logged.
    ASSERT_TRUE(Exchange(Event(0x20)));
    EXPECT_EQ(Record().C_QWr, 1);
    EXPECT_TRUE(server.notifier.LogTexts().empty());
}

TEST_F(LinkFramesTest, DeviceSequenceWrapsAfter255) {
    TableAccess table = server->table.Access();
    const std::pair<std::uint8_t, std::uint8_t> cases[] = {{0, 1}, {254, 255}, {255, 0}};
    for (const auto& [stored, next] : cases) {
        table[0].C_SeqArm = stored;
        // NextDeviceSeq adds one, stores the result in C_SeqArm and returns it, so 255 wraps to 0.
        EXPECT_EQ(NextDeviceSeq(table, 0), next) << int(stored);
        EXPECT_EQ(table[0].C_SeqArm, next) << int(stored);
    }
}

// The installer edition has no station: beyond the eighth, events are acknowledged and lost,
// and no overflow is logged.
TEST(LinkFramesInstaller, FullStationQueueAcknowledgesAndDropsEvents) {
    // The server runs in a network namespace of its own that holds the factory address; a
    // non-empty result is the reason the namespace was refused, and the test is then skipped.
    const std::string refused = test::InOwnNamespace({std::string(FactoryAddress)}, [] {
        const std::string factory(FactoryAddress);
        test::LinkServer server(factory);
        server->options.InstallerEdition = 1;
        test::UdpPeer peer(factory);
        PanelMirror device(server.link(), 0, {1, 2, 3}, peer.Port(), 0, factory);
        for (std::uint8_t seq = 1; seq <= 10; ++seq) {
            const std::string event = "FE 09 03 01 02 03 00 " + Hex({seq}) + " 81 05";
            peer.SendTo(server.Port(0), device.LinkDatagram(PanelMirror::WithCrc(Bytes(event))),
                        factory);
            const auto answer = peer.Receive();
            ASSERT_TRUE(answer) << int(seq);
            EXPECT_EQ(Hex(device.OpenAnswer(answer->bytes).data(), 9),
                      Hex(PanelMirror::WithCrc(Bytes("EA 07 55 09 01 02 03 " + Hex({seq})))));
        }
        // All ten events are acknowledged, yet no overflow line is logged.
        EXPECT_TRUE(server.notifier.LogTexts().empty());

        TableAccess table = server->table.Access();
        EXPECT_EQ(table[0].C_QFull, 1);
        // PutStationEvent returns QueueStored for a server event while the queue is full, though
        // the drain below finds only events 1 to 8.
        EXPECT_EQ(PutStationEvent(server->context, table, 0, ServerStationEvent(table[0], 0, 0x10)),
                  QueueStored);
        Frame taken{};
        for (std::uint8_t seq = 1; seq <= 8; ++seq) {
            ASSERT_FALSE(GetStationEvent(table, 0, taken));
            EXPECT_EQ(taken[7], seq);
        }
        EXPECT_TRUE(GetStationEvent(table, 0, taken));
        EXPECT_TRUE(server.notifier.LogTexts().empty());
    });
    if (!refused.empty()) GTEST_SKIP() << "network namespaces are not allowed here: " << refused;
}

TEST(LinkFramesGsm, BalanceReplyIsAcknowledgedButNotQueued) {
    // Hooks are set before the worker starts.
    test::LinkServer server("127.0.0.1", false);
    server->hooks.DescribeGsmReply = [](TableAccess&, std::uint16_t, const Frame& frame) {
        // A reply whose byte 8 is B1 counts as a balance reply: it is acknowledged but never
        // queued.
        return frame[8] == 0xB1;
    };
    server.Start();
    test::UdpPeer peer;
    PanelMirror device(server.link(), 0, {1, 2, 3}, peer.Port());
    for (const char* event : {"FE 09 03 01 02 03 00 01 B1 05", "FE 09 03 01 02 03 00 02 B2 05"}) {
        peer.SendTo(server.Port(0), device.LinkDatagram(PanelMirror::WithCrc(Bytes(event))));
        ASSERT_TRUE(peer.Receive()) << event;
    }
    // Only the second event waits for the station.
    TableAccess table = server->table.Access();
    EXPECT_EQ(table[0].C_QWr, 1);
    EXPECT_EQ(table[0].StationQueue[0][8], 0xB2);
}

class ResendTest : public LinkFramesTest {
protected:
    void SetUp() override {
        server->options.RepeatRequests = 1;
        server->options.RepeatCount = 2;
        // With RepeatCount 2 and RepeatPeriod 5, a request is resent on tick 6 and given up on
        // tick 12.
        server->options.RepeatPeriod = 5;
    }
    static Frame Request(std::uint8_t seq) {
        return test::FrameOf(
            PanelMirror::WithCrc(Bytes("EA 08 03 01 02 03 00 " + Hex({seq}) + " 42")));
    }
    void AddRequest(std::uint8_t seq) {
        TableAccess table = server->table.Access();
        ASSERT_TRUE(AddPendingRequest(server->context, table, 0, Request(seq)));
    }
    // The seq bytes of the requests resent during the next `ticks` ticks. Once the worker has
    // handled a tick, a marker goes to the panel through the same card, queued behind whatever
    // the tick sent: what arrives before it is that tick's, however late it is sent.
    std::vector<std::uint8_t> ResentDuring(int ticks) {
        static const std::vector<std::uint8_t> tickDone{'t', 'i', 'c', 'k'};
        std::vector<std::uint8_t> seqs;
        for (int i = 0; i < ticks; ++i) {
            server.Ticks(1);
            // The marker goes through the card stored for slot 0, so it leaves behind whatever
            // that tick sent through it.
            server->sender.SendBufferViaCard(Record().C_Card, "127.0.0.1", peer.Port(),
                                             tickDone.data(), tickDone.size());
            for (;;) {
                auto received = peer.Receive();
                // A tick with no marker in time counts as a failure, and the sequences gathered so
                // far are returned.
                if (!received) {
                    ADD_FAILURE() << "tick " << i + 1 << " of " << ticks << " did not end";
                    return seqs;
                }
                if (received->bytes == tickDone) break;
                seqs.push_back(device.OpenAnswer(received->bytes)[7]);
            }
        }
        return seqs;
    }
};

TEST_F(ResendTest, RequestIsResentOnceAndThenGivenUp) {
    AddRequest(0x11);
    const std::uint32_t before = Record().C_iTransm;
    EXPECT_TRUE(ResentDuring(5).empty());
    EXPECT_EQ(ResentDuring(1), std::vector<std::uint8_t>{0x11});  // tick 6
    // The resend is counted in C_iTransm.
    EXPECT_EQ(Record().C_iTransm, before + 1);
    EXPECT_TRUE(ResentDuring(5).empty());
    EXPECT_TRUE(server.notifier.LogTexts().empty());
    // After the second period the request is dropped instead of resent, and the "not done" line
    // names number 1/2/3.
    EXPECT_TRUE(ResentDuring(1).empty());  // tick 12: given up
    ASSERT_TRUE(server.notifier.WaitFor([&] { return !server.notifier.LogTexts().empty(); }));
    EXPECT_EQ(server.notifier.LogTexts(),
              std::vector<std::string>{"Запрос Пульт.N=1/2/3 - не Выполнен."});
    EXPECT_EQ(Record().C_PendAny, 0);
}

TEST_F(ResendTest, AnAnswerFreesOnlyItsOwnRequest) {
    server->options.RepeatCount = 4;
    AddRequest(0x11);
    AddRequest(0x22);
    // An event carrying sequence 0x11 frees only request 0x11; with RepeatCount 4, 0x22 is resent
    // in each of the next two six-tick periods.
    ASSERT_TRUE(Exchange("FE 09 03 01 02 03 00 11 42 00"));
    EXPECT_EQ(ResentDuring(6), std::vector<std::uint8_t>{0x22});
    EXPECT_EQ(ResentDuring(6), std::vector<std::uint8_t>{0x22});
}

TEST_F(ResendTest, NinthRequestIsNotKeptUntilAnAnswerFreesASlot) {
    server->options.RepeatCount = 4;
    for (std::uint8_t seq = 1; seq <= 8; ++seq) AddRequest(seq);
    {
        TableAccess table = server->table.Access();
        // Eight requests fill the slots, so a ninth is refused.
        EXPECT_FALSE(AddPendingRequest(server->context, table, 0, Request(9)));
    }
    EXPECT_EQ(ResentDuring(6), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));

    ASSERT_TRUE(Exchange("FE 09 03 01 02 03 00 03 42 00"));
    AddRequest(9);  // takes the freed slot
    // Resends go in slot order, and 9 takes the third slot, the one the answer to 3 freed.
    EXPECT_EQ(ResentDuring(6), (std::vector<std::uint8_t>{1, 2, 9, 4, 5, 6, 7, 8}));
}

TEST_F(ResendTest, WithResendingOffNothingIsKeptAndNoAnswerMatches) {
    AddRequest(0x11);
    server->options.RepeatRequests = 0;  // the flag alone: the kept request stays stored
    {
        TableAccess table = server->table.Access();
        EXPECT_FALSE(AddPendingRequest(server->context, table, 0, Request(0x22)));
        // With the flag off, nothing new is kept and no answer is matched, yet the stored request
        // neither resends nor is dropped.
        EXPECT_FALSE(RemovePendingRequest(server->context, table, 0, Request(0x11)));
    }
    EXPECT_TRUE(ResentDuring(7).empty());

    server->options.RepeatRequests = 1;
    // With the flag back on, the kept request 0x11 resends within six ticks.
    EXPECT_EQ(ResentDuring(6), std::vector<std::uint8_t>{0x11});
}

TEST_F(ResendTest, SwitchingResendsOffForgetsThem) {
    AddRequest(0x11);
    // SetRepeatRequests turning resends off drops every kept request, so turning them on again
    // restores none.
    SetRepeatRequests(server->options, server->table, false);
    SetRepeatRequests(server->options, server->table, true);
    EXPECT_TRUE(ResentDuring(7).empty());
    EXPECT_EQ(Record().C_PendAny, 0);
}

}  // namespace
}  // namespace kv
