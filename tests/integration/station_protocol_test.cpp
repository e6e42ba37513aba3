// The station link end to end inside the process: the real station thread on a real virtual
// pair, a simulated station program on the partner end, devices placed in the table or
// registered by a simulated panel over loopback UDP.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <set>

#include "tests/support/hex.h"
#include "tests/support/sim_panel.h"
#include "tests/support/station_link.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::Expected;
using test::HexOf;
using test::NextFrame;
using test::SimPanel;
using test::StationBytes;
using test::StationLink;
namespace format = test::station_format;

const std::string Idle5 = "FE 04 01 05 00 5E";

std::string H(std::uint8_t value) {
    return test::Hex(std::vector<std::uint8_t>{value});
}

// The panel 5/2/7 on the server's first card; its events start at seq 31.
test::SimPanelConfig PanelConfig(std::uint16_t serverPort) {
    test::SimPanelConfig config;
    config.serverPort = serverPort;
    config.number = {5, 2, 7};
    config.id = {0x34, 0x12};
    config.keyIn4 = {0x10, 0xAD, 0xBE, 0xEF};
    config.keyIn6 = {0x01, 0x23, 0x10, 0x67, 0x89, 0xAB};
    config.eventSeq = 0x31;
    config.timeout = 5s;
    return config;
}

// Registers the panel 5/2/7 (slot 0) and leaves its link ok, so that its next contact is not
// reported as a restored link.
std::unique_ptr<SimPanel> RegisteredPanel(StationLink& link) {
    auto panel = std::make_unique<SimPanel>(PanelConfig(link.server.Port(0)));
    link.server->options.RegistrationActive = 1;
    const test::Exchange exchange = panel->Register();
    link.server->options.RegistrationActive = 0;
    EXPECT_TRUE(exchange.Ok()) << test::Describe(exchange);
    EXPECT_EQ(exchange.slot, 0);
    link.Edit(0, [](DeviceRecord& record) {
        record.C_Link = LinkOk;
        record.C_EventSeq = 0x10;
    });
    return panel;
}

// The station answered the frame(s) just sent with nothing at all.
::testing::AssertionResult Silent(StationLink& link) {
    if (!link.WaitHandled()) return ::testing::AssertionFailure() << "the thread made no passes";
    const StationBytes written = link.station->ExpectSilence(50ms);
    if (written.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "written: " << HexOf(written);
}

// ---- polls, events and acknowledgements ------------------------------------------------------

// 5/1/1 has nothing; 5/2/7 in a later slot has an event with the panel's group byte.
TEST(StationPollTest, QueuedEventOfALaterDeviceWinsOverTheIdleAnswer) {
    StationLink link;
    link.PlaceDevice(0, {5, 1, 1});
    link.PlaceDevice(3, {5, 2, 7}, 0x40, 0x10);
    link.QueueEvent(3, Bytes("FE 08 03 05 02 07 80 11 81"));
    link.Start();
    test::SimStation& station = *link.station;

    ASSERT_TRUE(station.Poll(5));
    EXPECT_EQ(NextFrame(station), Expected("FE 08 03 05 02 07 00 41 81"));
    // Until the station has it, the event stays queued and the device's sequences unchanged.
    EXPECT_EQ(StationQueueCount(link.Record(3)), 1);
    EXPECT_EQ(link.Record(3).C_SeqArm, 0x40);
    EXPECT_EQ(link.Record(3).C_EventSeq, 0x10);

    link.server->table.TableChanged = 0;
    ASSERT_TRUE(station.Ack(5, 0x41));
    EXPECT_TRUE(Silent(link));
    EXPECT_EQ(StationQueueCount(link.Record(3)), 0);
    EXPECT_EQ(link.Record(3).C_SeqArm, 0x41);
    EXPECT_EQ(link.Record(3).C_EventSeq, 0x11);
    EXPECT_EQ(link.server->table.TableChanged.load(), 1);
    ASSERT_TRUE(station.Poll(5));
    EXPECT_EQ(NextFrame(station), Idle5);
}

// Each foreign frame brings the awaited event again, three times; the fourth gives it up and is
// handled as usual. Then the device's next event follows.
TEST(StationPollTest, UnacknowledgedEventIsResentThreeTimesThenGivenUp) {
    struct Case {
        const char* name;
        StationBytes foreign;
        std::string fourthAnswer;  // empty: none
    };
    const Case cases[] = {
        {"poll of the same address", format::Poll(5), Expected("FE 08 03 05 02 07 00 42 82")},
        {"poll of another address", format::Poll(6), ""},
        {"acknowledgement of another seq", format::Ack(5, 0x40), ""},
        {"acknowledgement of the seq from another address", format::Ack(6, 0x41), ""},
        {"command for an unknown device", format::Build(0x03, {9, 9, 9, 0, 0x30, 0x65}),
         Expected("FE 05 01 09 00 30")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StationLink link;
        link.PlaceDevice(0, {5, 1, 1});
        link.PlaceDevice(3, {5, 2, 7}, 0x40, 0x10);
        link.QueueEvent(3, Bytes("FE 08 03 05 02 07 80 11 81"));
        link.QueueEvent(3, Bytes("FE 08 03 05 02 07 80 12 82"));
        link.Start();
        test::SimStation& station = *link.station;

        const std::string first = Expected("FE 08 03 05 02 07 00 41 81");
        ASSERT_TRUE(station.Poll(5));
        ASSERT_EQ(NextFrame(station), first);
        for (int resend = 1; resend <= 3; ++resend) {
            ASSERT_TRUE(station.SendRaw(c.foreign));
            EXPECT_EQ(NextFrame(station), first) << "resend " << resend;
        }
        ASSERT_TRUE(station.SendRaw(c.foreign));
        if (c.fourthAnswer.empty()) {
            EXPECT_TRUE(Silent(link));
        } else {
            EXPECT_EQ(NextFrame(station), c.fourthAnswer);
        }
        ASSERT_TRUE(station.Poll(5));
        EXPECT_EQ(NextFrame(station), Expected("FE 08 03 05 02 07 00 42 82"));
        // The first event, given up, has left the queue; the second waits for its answer.
        EXPECT_EQ(StationQueueCount(link.Record(3)), 1);
        EXPECT_EQ(link.Record(3).C_SeqArm, 0x41);
        EXPECT_EQ(link.Record(3).C_EventSeq, 0x11);
    }
}

// Frames that fail the checks neither end the wait for an acknowledgement nor count as foreign
// frames: after them the event is still resent three times.
TEST(StationPollTest, MalformedFramesChangeNothingWhileAwaiting) {
    StationLink link;
    link.PlaceDevice(3, {5, 2, 7}, 0x40, 0x10);
    link.QueueEvent(3, Bytes("FE 08 03 05 02 07 80 11 81"));
    link.QueueEvent(3, Bytes("FE 08 03 05 02 07 80 12 82"));
    link.Start();
    test::SimStation& station = *link.station;
    const std::string first = Expected("FE 08 03 05 02 07 00 41 81");
    ASSERT_TRUE(station.Poll(5));
    ASSERT_EQ(NextFrame(station), first);

    struct Case {
        const char* name;
        test::StationFault fault;
    };
    const auto fault = [](auto change) {
        test::StationFault made;
        change(made);
        return made;
    };
    const Case cases[] = {
        {"wrong CRC", fault([](test::StationFault& f) { f.wrongCrc = true; })},
        {"four bytes of six", fault([](test::StationFault& f) { f.truncateTo = 4; })},
        {"a stray byte first", fault([](test::StationFault& f) { f.garbageBefore = {0x00}; })},
        {"a length that does not fit", fault([](test::StationFault& f) {
             f.garbageBefore = {0xFE, 0x7F, 0x01};
         })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        station.MisbehaveNext(c.fault);
        ASSERT_TRUE(station.Poll(5));
        EXPECT_TRUE(Silent(link));
    }
    ASSERT_TRUE(station.Garbage({0x55, 0xAA, 0x00}));
    EXPECT_TRUE(Silent(link));

    for (int resend = 1; resend <= 3; ++resend) {
        ASSERT_TRUE(station.Poll(5));
        EXPECT_EQ(NextFrame(station), first) << "resend " << resend;
    }
    ASSERT_TRUE(station.Poll(5));
    EXPECT_EQ(NextFrame(station), Expected("FE 08 03 05 02 07 00 42 82"));
}

// The pause before a resend is taken without Lock: the resend comes while the test holds it.
TEST(StationPollTest, ResendNeedsNoTableLock) {
    EXPECT_EQ(Timing{}.stationResendPause, 300ms);
    StationLink link(Timing{}.stationResendPause);
    link.PlaceDevice(0, {5, 2, 7}, 0x40, 0x10);
    link.QueueEvent(0, Bytes("FE 08 03 05 02 07 00 11 81"));
    link.Start();
    test::SimStation& station = *link.station;

    const std::string event = Expected("FE 08 03 05 02 07 00 41 81");
    ASSERT_TRUE(station.Poll(5));
    ASSERT_EQ(NextFrame(station), event);
    {
        TableAccess held = link.server->table.Access();
        ASSERT_TRUE(station.Poll(5));
        EXPECT_EQ(NextFrame(station), event);
    }
    ASSERT_TRUE(station.Ack(5, 0x41));
    ASSERT_TRUE(station.Poll(5));
    EXPECT_EQ(NextFrame(station), Idle5);
}

// ---- what the server reports itself ----------------------------------------------------------

// Silence found by the supervision, and contact again: each reported once, before queued events,
// and each marks the table for saving.
TEST(StationReportTest, LinkLossAndRestorationGoFirst) {
    StationLink link;
    auto panel = std::make_unique<SimPanel>(PanelConfig(link.server.Port(0)));
    link.server->options.RegistrationActive = 1;
    ASSERT_TRUE(panel->Register().Ok());
    link.server->options.RegistrationActive = 0;
    ASSERT_EQ(link.Record(0).C_Link, LinkLossReported);
    link.Start();
    test::SimStation& station = *link.station;
    auto seq = link.Record(0).C_SeqArm;
    const auto next = [&] { return H(++seq); };
    const auto acknowledge = [&] { ASSERT_TRUE(station.Ack(5, seq)); };

    ASSERT_TRUE(panel->SendKeepAlive(1).Ok());
    ASSERT_EQ(link.Record(0).C_Link, LinkRestored);
    link.server->table.TableChanged = 0;
    ASSERT_TRUE(station.Poll(5));
    EXPECT_EQ(NextFrame(station), Expected("FE 08 03 05 02 07 00 " + next() + " 17"));
    EXPECT_EQ(link.Record(0).C_Link, LinkOk);
    EXPECT_EQ(link.server->table.TableChanged.load(), 1);
    acknowledge();

    // An event waits while the panel falls silent.
    ASSERT_TRUE(panel->SendEvent(0x81, {}, 0x31).Ok());
    link.server->options.NaruchUOPeriod = 0;
    for (int tick = 0; tick < 100 && link.Record(0).C_Link != LinkLost; ++tick) {
        link.server.Ticks(1);
    }
    ASSERT_EQ(link.Record(0).C_Link, LinkLost);
    link.server->table.TableChanged = 0;
    ASSERT_TRUE(station.Poll(5));
    EXPECT_EQ(NextFrame(station), Expected("FE 08 03 05 02 07 00 " + next() + " 16"));
    EXPECT_EQ(link.Record(0).C_Link, LinkLossReported);
    EXPECT_EQ(link.server->table.TableChanged.load(), 1);
    acknowledge();

    ASSERT_TRUE(station.Poll(5));
    EXPECT_EQ(NextFrame(station), Expected("FE 08 03 05 02 07 00 " + next() + " 81"));
    acknowledge();
    ASSERT_TRUE(station.Poll(5));
    EXPECT_EQ(NextFrame(station), Idle5);

    ASSERT_TRUE(panel->SendKeepAlive(2).Ok());
    link.server->table.TableChanged = 0;
    ASSERT_TRUE(station.Poll(5));
    EXPECT_EQ(NextFrame(station), Expected("FE 08 03 05 02 07 00 " + next() + " 17"));
    EXPECT_EQ(link.Record(0).C_Link, LinkOk);
    EXPECT_EQ(link.server->table.TableChanged.load(), 1);
    acknowledge();
    ASSERT_TRUE(station.Poll(5));
    EXPECT_EQ(NextFrame(station), Idle5);
}

// The remote-servicing marks: 1 and 2 are reported, any other value is only cleared; the poll
// ends there in every case, and the queued event follows on the next poll.
TEST(StationReportTest, ServiceMarksEndTheScan) {
    struct Case {
        std::uint8_t mark;
        std::string code;  // empty: nothing reported
    };
    for (const Case& c : {Case{1, "2E"}, Case{2, "2F"}, Case{3, ""}, Case{0x80, ""}}) {
        SCOPED_TRACE(int(c.mark));
        StationLink link;
        link.PlaceDevice(0, {5, 2, 7}, 0x40, 0x10);
        link.Edit(0, [&](DeviceRecord& record) { record.PendingProgEvent = c.mark; });
        link.QueueEvent(0, Bytes("FE 08 03 05 02 07 00 11 81"));
        link.Start();
        test::SimStation& station = *link.station;

        std::uint8_t seq = 0x41;
        ASSERT_TRUE(station.Poll(5));
        if (c.code.empty()) {
            EXPECT_TRUE(Silent(link));
        } else {
            EXPECT_EQ(NextFrame(station), Expected("FE 08 03 05 02 07 00 41 " + c.code));
            ASSERT_TRUE(station.Ack(5, seq++));
        }
        EXPECT_EQ(link.Record(0).PendingProgEvent, 0);
        ASSERT_TRUE(station.Poll(5));
        EXPECT_EQ(NextFrame(station), Expected("FE 08 03 05 02 07 00 " + H(seq) + " 81"));
    }
}

// An Internet change turns the next idle answer into a frame of its own, which awaits an
// acknowledgement like an event.
TEST(StationReportTest, InternetChangeReplacesAnIdleAnswer) {
    struct Case {
        std::uint8_t online;
        std::uint8_t offline;
        std::string state;
        std::vector<std::string> logs;
    };
    const Case cases[] = {
        {1, 0, "01", {"\"Глобальная сеть OK!\""}},
        {0, 1, "02", {"\"Нет Глобальной сети!\""}},
        {1, 1, "02", {"\"Глобальная сеть OK!\"", "\"Нет Глобальной сети!\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state + (c.online ? " after online" : ""));
        StationLink link;
        link.PlaceDevice(0, {5, 1, 1});
        link.Start();
        test::SimStation& station = *link.station;
        link.internet.FWentOnline = c.online;
        link.internet.FWentOffline = c.offline;

        const std::string internet = Expected("FE 08 01 05 00 01 33 " + c.state + " 00");
        ASSERT_TRUE(station.Poll(5));
        EXPECT_EQ(NextFrame(station), internet);
        EXPECT_EQ(link.server.notifier.LogTexts(), c.logs);
        EXPECT_EQ(link.internet.FWentOnline.load(), 0);
        EXPECT_EQ(link.internet.FWentOffline.load(), 0);

        ASSERT_TRUE(station.Poll(5));
        EXPECT_EQ(NextFrame(station), internet);  // not acknowledged: sent again
        ASSERT_TRUE(station.Ack(5, 0x01));
        ASSERT_TRUE(station.Poll(5));
        EXPECT_EQ(NextFrame(station), Idle5);
    }
}

// An event to report keeps the change waiting; its frame then counts on from the event's seq.
TEST(StationReportTest, InternetChangeWaitsForAnIdleAnswer) {
    StationLink link;
    link.PlaceDevice(0, {5, 2, 7}, 0x40, 0x10);
    link.QueueEvent(0, Bytes("FE 08 03 05 02 07 00 11 81"));
    link.Start();
    test::SimStation& station = *link.station;
    link.internet.FWentOffline = 1;

    ASSERT_TRUE(station.Poll(5));
    EXPECT_EQ(NextFrame(station), Expected("FE 08 03 05 02 07 00 41 81"));
    EXPECT_EQ(link.internet.FWentOffline.load(), 1);
    ASSERT_TRUE(station.Ack(5, 0x41));
    ASSERT_TRUE(station.Poll(5));
    EXPECT_EQ(NextFrame(station), Expected("FE 08 01 05 00 42 33 02 00"));
    EXPECT_EQ(link.server.notifier.LogTexts(),
              std::vector<std::string>{"\"Нет Глобальной сети!\""});
}

// ---- station commands ------------------------------------------------------------------------

// The pay query for 5/2/7 with seq 21: answered here for a device switched off, otherwise
// acknowledged and forwarded to the panel, whose answer reaches the station on the next poll.
TEST(StationCommandTest, PayQueryIsAnsweredHereOrForwarded) {
    struct Case {
        const char* name;
        std::uint8_t mark;
        std::uint8_t eventSeq;
        std::string stationAnswer;
        std::string linkCommand;  // empty: nothing goes to the panel
    };
    const Case cases[] = {
        {"switched off for non-payment", 1, 0x10, "FE 08 03 05 02 07 00 21 08 4A", ""},
        {"mark clear", 0, 0x10, "FE 05 01 05 00 21 74", "EA 08 03 05 02 07 00 21 65 CA"},
        {"seq equal to the last event's", 0, 0x21, "FE 05 01 05 00 21 74",
         "EA 08 03 05 02 07 00 23 65 5B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StationLink link;
        auto panel = RegisteredPanel(link);
        link.Edit(0, [&](DeviceRecord& record) {
            record.NonPaymentOff = c.mark;
            record.C_EventSeq = c.eventSeq;
        });
        const std::uint8_t seqArm = link.Record(0).C_SeqArm;
        link.Start();
        test::SimStation& station = *link.station;

        ASSERT_TRUE(station.SendRaw(Bytes("FE 08 03 05 02 07 00 21 65 D2")));
        EXPECT_EQ(NextFrame(station), c.stationAnswer);
        if (c.linkCommand.empty()) {
            EXPECT_EQ(link.Record(0).C_SeqArm, seqArm);
            EXPECT_EQ(link.Record(0).C_EventSeq, c.eventSeq);
            ASSERT_TRUE(station.Ack(5, 0x21));
            // The next command that is forwarded is the first the panel sees.
            ASSERT_TRUE(station.Command(0x03, {5, 2, 7, 0, 0x30, 0x22}));
            EXPECT_EQ(NextFrame(station), Expected("FE 05 01 05 00 30"));
            const auto command = panel->AwaitLinkCommand();
            ASSERT_TRUE(command);
            EXPECT_EQ(HexOf(command->plain), Expected("EA 08 03 05 02 07 00 30 22"));
            EXPECT_EQ(panel->LinkCommands().size(), 1u);
            continue;
        }
        const auto command = panel->AwaitLinkCommand();
        ASSERT_TRUE(command);
        EXPECT_EQ(HexOf(command->plain), c.linkCommand);
        ASSERT_TRUE(command->acknowledged) << test::Describe(*command);
        ASSERT_TRUE(station.Poll(5));
        const auto seq = static_cast<std::uint8_t>(seqArm + 1);
        EXPECT_EQ(NextFrame(station), Expected("FE 08 03 05 02 07 00 " + H(seq) + " 65"));
        ASSERT_TRUE(station.Ack(5, seq));
        EXPECT_TRUE(Silent(link));
        EXPECT_EQ(link.Record(0).C_EventSeq, command->plain[7]);
    }
}

// A command goes to the panel only when it can be enciphered whole (length up to 124), and only
// such a command is kept for resending; the station gets its acknowledgement either way.
TEST(StationCommandTest, OnlyCommandsThatFitTheCipherGoToThePanel) {
    StationLink link;
    auto panel = RegisteredPanel(link);
    link.server->options.RepeatRequests = 1;
    link.Start();
    test::SimStation& station = *link.station;
    const auto command = [](std::uint8_t length, std::uint8_t seq) {
        StationBytes body = {5, 2, 7, 0, seq, 0x22};
        body.resize(length - 2u, 0x5A);
        return format::Build(0x03, body);
    };

    ASSERT_TRUE(station.SendRaw(command(125, 0x32)));
    EXPECT_EQ(NextFrame(station), Expected("FE 05 01 05 00 32"));
    EXPECT_EQ(link.Record(0).C_PendAny, 0);
    ASSERT_TRUE(station.SendRaw(command(124, 0x31)));
    EXPECT_EQ(NextFrame(station), Expected("FE 05 01 05 00 31"));
    EXPECT_EQ(link.Record(0).C_PendAny, 1);

    const auto forwarded = panel->AwaitLinkCommand();
    ASSERT_TRUE(forwarded);
    StationBytes expected = command(124, 0x31);
    expected[0] = 0xEA;
    expected.pop_back();
    EXPECT_EQ(HexOf(forwarded->plain), HexOf(format::WithCrc(expected)));
    EXPECT_EQ(panel->LinkCommands().size(), 1u);
}

// 0x69 switches the device off for non-payment, 0x68 on again: answered here with 0x08 or 0x07
// carrying the command's seq, the row refreshed, the GSM request asked for, and the table marked
// for saving when the mark changed.
TEST(StationCommandTest, PayCommandsSwitchTheMark) {
    struct Case {
        std::uint8_t code;
        std::uint8_t markBefore;
        std::string answer;
        std::uint8_t markAfter;
        std::uint8_t kind;
        std::uint8_t saved;
    };
    const Case cases[] = {
        {0x69, 0, "08", 1, 5, 1},
        {0x68, 1, "07", 0, 6, 1},
        {0x69, 1, "08", 1, 5, 0},
        {0x68, 0, "07", 0, 6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(H(c.code) + " with the mark " + std::to_string(c.markBefore));
        StationLink link;
        link.PlaceDevice(0, {5, 1, 1});
        link.PlaceDevice(2, {5, 2, 7}, 0x40, 0x10);
        link.Edit(2, [&](DeviceRecord& record) { record.NonPaymentOff = c.markBefore; });
        link.server->table.TableChanged = 0;
        link.Start();
        test::SimStation& station = *link.station;

        ASSERT_TRUE(station.Command(0x03, {5, 2, 7, 0, 0x21, c.code}));
        const std::string answer = Expected("FE 08 03 05 02 07 00 21 " + c.answer);
        EXPECT_EQ(NextFrame(station), answer);
        const DeviceRecord record = link.Record(2);
        EXPECT_EQ(record.NonPaymentOff, c.markAfter);
        EXPECT_EQ(record.C_SeqArm, 0x40);
        EXPECT_EQ(record.C_EventSeq, 0x10);
        EXPECT_EQ(link.server->table.TableChanged.load(), c.saved);
        EXPECT_EQ(link.server.notifier.RefreshedRows(), std::vector<std::uint16_t>{2});
        EXPECT_EQ(link.gsmRequests.Calls(),
                  (std::vector<std::pair<std::uint16_t, std::uint8_t>>{{2, c.kind}}));

        ASSERT_TRUE(station.Poll(5));
        EXPECT_EQ(NextFrame(station), answer);  // awaits its acknowledgement
        ASSERT_TRUE(station.Ack(5, 0x21));
        ASSERT_TRUE(station.Poll(5));
        EXPECT_EQ(NextFrame(station), Idle5);
    }
}

// ---- requests the server injects -------------------------------------------------------------

Frame Injected(const std::string& withoutCrc) {
    return test::FrameOf(format::WithCrc(Bytes(withoutCrc)));
}

TEST(StationInjectTest, InjectedRequestGoesToThePanelOnly) {
    StationLink link;
    auto panel = RegisteredPanel(link);
    link.Start();

    ASSERT_TRUE(link.server->comInject.Push(Injected("FE 09 03 05 02 07 00 40 7E 01")));
    const auto command = panel->AwaitLinkCommand();
    ASSERT_TRUE(command);
    EXPECT_EQ(HexOf(command->plain), Expected("EA 09 03 05 02 07 00 40 7E 01"));
    EXPECT_TRUE(Silent(link));
    EXPECT_EQ(link.server->comInject.Waiting(), 0u);
}

// A request injected while the station's own command is on its way: each is told apart by the
// pass that took it, so the station's command is acknowledged once and both reach the panel.
TEST(StationInjectTest, InjectedRequestAndStationCommandAreToldApart) {
    StationLink link;
    auto panel = RegisteredPanel(link);
    panel->AnswerLinkCommands(false);
    link.Start();
    test::SimStation& station = *link.station;

    for (std::uint8_t round = 0; round < 6; ++round) {
        SCOPED_TRACE(int(round));
        const std::uint8_t requestSeq = static_cast<std::uint8_t>(0x50 + round);
        const std::uint8_t commandSeq = static_cast<std::uint8_t>(0x60 + round);
        const Frame request = Injected("FE 08 03 05 02 07 00 " + H(requestSeq) + " 80");
        const StationBytes command = format::Build(0x03, {5, 2, 7, 0, commandSeq, 0x22});
        if (round % 2 == 0) {
            ASSERT_TRUE(link.server->comInject.Push(request));
            ASSERT_TRUE(station.SendRaw(command));
        } else {
            ASSERT_TRUE(station.SendRaw(command));
            ASSERT_TRUE(link.server->comInject.Push(request));
        }
        EXPECT_EQ(NextFrame(station), Expected("FE 05 01 05 00 " + H(commandSeq)));
        std::set<std::string> forwarded;
        for (int i = 0; i < 2; ++i) {
            const auto got = panel->AwaitLinkCommand();
            ASSERT_TRUE(got);
            forwarded.insert(HexOf(got->plain));
        }
        EXPECT_EQ(forwarded, (std::set<std::string>{
                                 Expected("EA 08 03 05 02 07 00 " + H(requestSeq) + " 80"),
                                 Expected("EA 08 03 05 02 07 00 " + H(commandSeq) + " 22")}));
        EXPECT_TRUE(Silent(link));
    }
}

// While an event awaits its acknowledgement the injected request counts as a foreign frame in
// each pass; it goes to the panel in the pass that gives the event up.
TEST(StationInjectTest, InjectedRequestWaitsOutTheAwaitedEvent) {
    StationLink link;
    auto panel = RegisteredPanel(link);
    panel->AnswerLinkCommands(false);
    link.QueueEvent(0, Bytes("FE 08 03 05 02 07 00 11 81"));
    const std::uint8_t seq = static_cast<std::uint8_t>(link.Record(0).C_SeqArm + 1);
    link.Start();
    test::SimStation& station = *link.station;

    const std::string event = Expected("FE 08 03 05 02 07 00 " + H(seq) + " 81");
    ASSERT_TRUE(station.Poll(5));
    ASSERT_EQ(NextFrame(station), event);
    ASSERT_TRUE(link.server->comInject.Push(Injected("FE 09 03 05 02 07 00 40 7D 01")));
    for (int resend = 1; resend <= 3; ++resend) {
        EXPECT_EQ(NextFrame(station), event) << "resend " << resend;
    }
    const auto command = panel->AwaitLinkCommand();
    ASSERT_TRUE(command);
    EXPECT_EQ(HexOf(command->plain), Expected("EA 09 03 05 02 07 00 40 7D 01"));
    EXPECT_TRUE(Silent(link));
    EXPECT_EQ(link.server->comInject.Waiting(), 0u);

    ASSERT_TRUE(station.Poll(5));
    EXPECT_EQ(NextFrame(station), Idle5);  // the event was given up
}

// ---- editions and the port -------------------------------------------------------------------

// The installer edition has no station: the port is neither read nor written, and injected
// requests still reach the panel.
TEST(StationPortTest, InstallerEditionLeavesThePortAlone) {
    StationLink link;
    auto panel = RegisteredPanel(link);
    panel->AnswerLinkCommands(false);
    link.server->options.InstallerEdition = 1;
    link.Start();
    test::SimStation& station = *link.station;

    ASSERT_TRUE(station.Poll(5));
    EXPECT_TRUE(Silent(link));
    ASSERT_TRUE(link.server->comInject.Push(Injected("FE 08 03 05 02 07 00 40 80")));
    const auto command = panel->AwaitLinkCommand();
    ASSERT_TRUE(command);
    EXPECT_EQ(HexOf(command->plain), Expected("EA 08 03 05 02 07 00 40 80"));
    EXPECT_TRUE(Silent(link));

    // The poll stayed unread in the line: the thread takes it once it reads the port again.
    link.server->options.InstallerEdition = 0;
    EXPECT_EQ(NextFrame(station), Idle5);
}

// A closed port reads as nothing: the thread waits instead of spinning, still takes injected
// requests, reads again once the port is reopened, and stops when asked.
TEST(StationPortTest, ClosedPortIsWaitedOn) {
    StationLink link;
    link.PlaceDevice(0, {5, 1, 1});
    link.Start();
    test::SimStation& station = *link.station;
    ASSERT_TRUE(station.Poll(5));
    ASSERT_EQ(NextFrame(station), Idle5);

    link.serialPort.Close();
    // A loop spinning on the closed port would make a pass per millisecond or faster; waiting
    // for the port takes tens of milliseconds a pass. A slow machine only makes fewer passes.
    const std::uint64_t before = link.com.Passes.load();
    EXPECT_FALSE(test::WaitUntil([&] { return link.com.Passes.load() >= before + 400; }, 1s))
        << link.com.Passes.load() - before << " passes in a second";

    ASSERT_TRUE(link.server->comInject.Push(Injected("FE 08 03 09 09 09 00 40 80")));
    EXPECT_TRUE(test::WaitUntil([&] { return link.server->comInject.Waiting() == 0; }));

    link.OpenPort();
    ASSERT_TRUE(station.Poll(5));
    EXPECT_EQ(NextFrame(station), Idle5);
    link.com.Stop();
    EXPECT_FALSE(link.com.Running());
}

// ---- the Sur-Gard output ---------------------------------------------------------------------

// While the Sur-Gard output runs the thread polls itself: every device is visited whatever its
// address, events go to the converter with the panel's group byte, nothing is written to the
// port, no idle answer is made and no acknowledgement is awaited.
TEST(StationSurGardTest, EveryDeviceIsVisitedAndNothingIsWritten) {
    test::FakeSurGardOutput sent;  // outlives the thread that hands it frames
    StationLink link;
    sent.Install(link.hooks);
    link.hooks.SurGardEventFilter = [](std::uint8_t code) { return code == 0xD2; };
    link.PlaceDevice(0, {5, 2, 7}, 0x40, 0x10);
    link.PlaceDevice(1, {6, 1, 1}, 0x40, 0x10);
    link.PlaceDevice(2, {7, 7, 7}, 0x40, 0x10);
    link.PlaceDevice(4, {9, 3, 3}, 0x40, 0x10);
    link.QueueEvent(0, Bytes("FE 08 03 05 02 07 12 11 81"));
    link.QueueEvent(1, Bytes("FE 08 03 06 01 01 34 11 82"));
    link.QueueEvent(4, Bytes("FE 09 03 09 03 03 56 11 83 01"));
    link.server->options.SurGardStarted = 1;
    link.server->options.SurGardMode = 1;
    link.Start();

    const std::vector<std::string> events = {
        Expected("FE 08 03 05 02 07 12 41 81"),
        Expected("FE 08 03 06 01 01 34 41 82"),
        Expected("FE 09 03 09 03 03 56 41 83 01"),
    };
    ASSERT_TRUE(test::WaitUntil([&] { return sent.Frames().size() >= 3; }));
    EXPECT_TRUE(Silent(link));
    EXPECT_EQ(sent.Frames(), events);

    // A repeated seq drops an event; the filter lets a test event through all the same.
    link.QueueEvent(0, Bytes("FE 08 03 05 02 07 80 11 81"));
    link.QueueEvent(0, Bytes("FE 08 03 05 02 07 80 11 D2"));
    ASSERT_TRUE(test::WaitUntil([&] { return sent.Frames().size() >= 4; }));
    EXPECT_TRUE(Silent(link));
    std::vector<std::string> all = events;
    all.push_back(Expected("FE 08 03 05 02 07 80 42 D2"));
    EXPECT_EQ(sent.Frames(), all);
    EXPECT_EQ(link.Record(0).C_EventSeq, 0x11);
    EXPECT_EQ(link.Record(0).C_QRd, link.Record(0).C_QWr);
}

}  // namespace
}  // namespace kv
