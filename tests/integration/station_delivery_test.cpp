// What a station output is done with, and only that, leaves its device's queue: the station
// thread's read handler called directly (a thread that is not started), the serial station on a
// real virtual pair, and a Sur-Gard output behind the thread's hooks that can hold what it is
// handed.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>

#include "core/gsm_requests.h"
#include "tests/support/hex.h"
#include "tests/support/panel_mirror.h"
#include "tests/support/station_link.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::Expected;
using test::FakeSurGardOutput;
using test::NextFrame;
using test::StationLink;
namespace format = test::station_format;

const std::string Idle5 = "FE 04 01 05 00 5E";

int Queued(StationLink& link, std::uint16_t slot) {
    return StationQueueCount(link.Record(slot));
}

// 5/2/7 in slot 3, sequences 0x40 (station) and 0x10 (last event), one event queued.
void PlaceDeviceWithEvent(StationLink& link) {
    link.PlaceDevice(3, {5, 2, 7}, 0x40, 0x10);
    link.QueueEvent(3, Bytes("FE 08 03 05 02 07 00 11 81"));
}

const std::string Event41 = Expected("FE 08 03 05 02 07 00 41 81");

// The serial station: the event stays queued while it is awaited, and leaves when it is
// acknowledged or has been sent four times; a thread that starts anew (a restart of the
// program) finds it still queued and sends it again, the same event with the same sequence.
TEST(StationDeliveryTest, AnEventLeavesItsQueueWhenTheStationIsDoneWithIt) {
    struct Case {
        const char* name;
        std::vector<test::StationBytes> then;  // after the event was sent once
        int queued;                            // afterwards
        std::uint8_t seqArm;
        std::uint8_t eventSeq;
    };
    const Case cases[] = {
        {"acknowledged", {format::Ack(5, 0x41)}, 0, 0x41, 0x11},
        {"three resends", {format::Poll(6), format::Poll(6), format::Poll(6)}, 1, 0x40, 0x10},
        {"given up at the fourth foreign frame",
         {format::Poll(6), format::Poll(6), format::Poll(6), format::Poll(6)},
         0,
         0x41,
         0x11},
        {"an acknowledgement of another sequence", {format::Ack(5, 0x40)}, 1, 0x40, 0x10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StationLink link;
        PlaceDeviceWithEvent(link);
        // Queued: the file is to be written with it.
        EXPECT_EQ(link.server->table.TableChanged.load(), 1);
        link.server->table.TableChanged = 0;
        link.Handle(format::Poll(5));
        ASSERT_EQ(NextFrame(*link.station), Event41);
        EXPECT_EQ(Queued(link, 3), 1);
        EXPECT_EQ(link.server->table.TableChanged.load(), 0);
        for (const test::StationBytes& frame : c.then) link.Handle(frame);
        link.station->ExpectSilence(50ms);
        EXPECT_EQ(Queued(link, 3), c.queued);
        EXPECT_EQ(link.Record(3).C_SeqArm, c.seqArm);
        EXPECT_EQ(link.Record(3).C_EventSeq, c.eventSeq);
        EXPECT_EQ(link.server->table.TableChanged.load(), c.queued == 0 ? 1 : 0);

        // The program starts again: a new station thread over the same table.
        station::TCOMThread restarted(link.server->context, link.server->comInject, link.port,
                                      link.hooks, link.internet);
        restarted.StationInBuf.fill(0);
        const test::StationBytes poll = format::Poll(5);
        std::copy(poll.begin(), poll.end(), restarted.StationInBuf.begin());
        restarted.HandlerCOMRead(poll.size());
        EXPECT_EQ(NextFrame(*link.station), c.queued == 0 ? Idle5 : Event41);
    }
}

// The station acknowledges an event whose queue was replaced meanwhile (the device registered
// anew in its slot): what is at the head now is another event, and it stays; the device's
// sequences stay as the new record has them.
TEST(StationDeliveryTest, AnAcknowledgementTakesOutOnlyTheEventItWasFor) {
    StationLink link;
    PlaceDeviceWithEvent(link);
    link.Handle(format::Poll(5));
    ASSERT_EQ(NextFrame(*link.station), Event41);
    link.PlaceDevice(3, {5, 2, 7}, 0x50, 0x20);
    link.QueueEvent(3, Bytes("FE 08 03 05 02 07 00 21 82"));
    link.Handle(format::Ack(5, 0x41));
    EXPECT_EQ(Queued(link, 3), 1);
    EXPECT_EQ(link.Record(3).C_SeqArm, 0x50);
    EXPECT_EQ(link.Record(3).C_EventSeq, 0x20);
    link.Handle(format::Poll(5));
    EXPECT_EQ(NextFrame(*link.station), Expected("FE 08 03 05 02 07 00 51 82"));
}

// A damaged frame in a queue (only a damaged table holds one) never reaches the station: it is
// dropped, and the poll is answered as if it had not been there.
TEST(StationDeliveryTest, DamagedQueuedFrameIsDroppedUnsent) {
    StationLink link;
    link.PlaceDevice(3, {5, 2, 7}, 0x40, 0x10);
    link.QueueEvent(3, Bytes("FE 08 03 05 02 07 00 11 81"));
    link.Edit(3, [](DeviceRecord& record) { record.StationQueue[0][0] = 0x00; });
    link.Handle(format::Poll(5));
    EXPECT_EQ(link.station->ExpectSilence(50ms).size(), 0u);
    EXPECT_EQ(Queued(link, 3), 0);
    link.Handle(format::Poll(5));
    EXPECT_EQ(NextFrame(*link.station), Idle5);
}

class SurGardDeliveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        output.Install(link.hooks);
        link.hooks.SurGardEventFilter = [](std::uint8_t code) { return code >= 0xD2; };
        link.server->options.SurGardStarted = 1;
    }
    // One pass of the thread's own poll while the Sur-Gard output runs.
    void Pass() { link.Handle(format::Poll(1)); }

    FakeSurGardOutput output;  // outlives the thread that hands it frames
    StationLink link;
};

// A device whose event is on its way to the receiver is passed over until that event is done;
// other devices' events go meanwhile. A delivered event leaves its queue, a returned one (the
// output dropped its lines) is offered again, as is everything when the output is made anew.
TEST_F(SurGardDeliveryTest, OneEventADeviceWaitsForTheReceiverAndLeavesOnlyWhenDelivered) {
    link.PlaceDevice(0, {5, 2, 7}, 0x40, 0x10);
    link.PlaceDevice(1, {6, 1, 1}, 0x40, 0x10);
    link.QueueEvent(0, Bytes("FE 08 03 05 02 07 12 11 1E"));
    link.QueueEvent(0, Bytes("FE 08 03 05 02 07 12 12 1F"));
    link.QueueEvent(1, Bytes("FE 08 03 06 01 01 34 11 24"));
    output.Hold(true);
    const std::vector<std::string> firsts = {Expected("FE 08 03 05 02 07 12 41 1E"),
                                             Expected("FE 08 03 06 01 01 34 41 24")};
    for (int pass = 0; pass < 4; ++pass) Pass();
    EXPECT_EQ(output.Frames(), firsts);
    EXPECT_EQ(Queued(link, 0), 2);
    EXPECT_EQ(Queued(link, 1), 1);

    // Returned unsent: offered again as it was.
    output.ReturnHeld();
    Pass();
    Pass();
    std::vector<std::string> frames = firsts;
    frames.insert(frames.end(), firsts.begin(), firsts.end());
    EXPECT_EQ(output.Frames(), frames);

    // A converter made anew has none of the old one's events.
    output.NewGeneration();
    Pass();
    Pass();
    frames.insert(frames.end(), firsts.begin(), firsts.end());
    EXPECT_EQ(output.Frames(), frames);
    EXPECT_EQ(Queued(link, 0), 2);

    // Delivered: each leaves its queue, and the device's next event follows.
    output.DeliverHeld();
    Pass();
    EXPECT_EQ(Queued(link, 0), 1);
    EXPECT_EQ(Queued(link, 1), 0);
    EXPECT_EQ(link.Record(0).C_EventSeq, 0x11);
    EXPECT_EQ(link.Record(0).C_SeqArm, 0x41);
    frames.push_back(Expected("FE 08 03 05 02 07 12 42 1F"));
    EXPECT_EQ(output.Frames(), frames);
}

// A frame that makes no line leaves at once; a repeat of the last event passed on is dropped
// unsent, and a test event passes the repeat test all the same.
TEST_F(SurGardDeliveryTest, WhatMakesNoLineOrRepeatsLeavesAtOnce) {
    link.PlaceDevice(0, {5, 2, 7}, 0x40, 0x10);
    link.QueueEvent(0, Bytes("FE 08 03 05 02 07 00 11 16"));  // no line: a link loss
    link.QueueEvent(0, Bytes("FE 08 03 05 02 07 00 11 1E"));  // repeats the one before
    link.QueueEvent(0, Bytes("FE 08 03 05 02 07 80 10 D2"));  // a test event
    output.Hold(true);
    for (int pass = 0; pass < 4; ++pass) Pass();
    EXPECT_EQ(output.Frames(), (std::vector<std::string>{Expected("FE 08 03 05 02 07 00 41 16"),
                                                         Expected("FE 08 03 05 02 07 80 42 D2")}));
    EXPECT_EQ(Queued(link, 0), 1);
    EXPECT_EQ(output.Held(), 1u);
}

// While 64 events wait for the receiver, no further one is handed over; they wait in their
// queues and follow as the receiver takes the others.
TEST_F(SurGardDeliveryTest, AtMostSixtyFourEventsWaitForTheReceiver) {
    constexpr std::uint16_t Devices = 70;
    for (std::uint16_t slot = 0; slot < Devices; ++slot) {
        const auto n = static_cast<std::uint8_t>(slot);
        link.PlaceDevice(slot, {5, 1, n}, 0x40, 0x10);
        test::StationBytes event = {0xFE, 0x08, 0x03, 0x05, 0x01, n, 0x00, 0x11, 0x1E};
        link.QueueEvent(slot, event);
    }
    output.Hold(true);
    for (int pass = 0; pass < Devices + 5; ++pass) Pass();
    EXPECT_EQ(output.Held(), station::MaxSurGardEventsInFlight);
    output.DeliverHeld();
    for (int pass = 0; pass < Devices + 5; ++pass) Pass();
    EXPECT_EQ(output.Held(), Devices - station::MaxSurGardEventsInFlight);
    output.DeliverHeld();
    Pass();
    for (std::uint16_t slot = 0; slot < Devices; ++slot) EXPECT_EQ(Queued(link, slot), 0) << slot;
    EXPECT_EQ(output.Frames().size(), std::size_t{Devices});
}

// The converter is made anew while an event is being prepared for it (the window replaces it
// between the thread's look at the output and the hand-over): the event goes to the new one
// once, and is not forgotten and handed over again.
TEST_F(SurGardDeliveryTest, AConverterMadeAnewDuringTheHandOverGetsTheEventOnce) {
    link.PlaceDevice(0, {5, 2, 7}, 0x40, 0x10);
    Pass();  // the thread knows the first converter
    link.QueueEvent(0, Bytes("FE 08 03 05 02 07 00 11 1E"));
    bool replaced = false;
    link.hooks.SurGardEventFilter = [&](std::uint8_t) {
        if (!replaced) output.NewGeneration();
        replaced = true;
        return false;
    };
    output.Hold(true);
    for (int pass = 0; pass < 3; ++pass) Pass();
    EXPECT_EQ(output.Frames(), std::vector<std::string>{Expected("FE 08 03 05 02 07 00 41 1E")});
    EXPECT_EQ(output.Held(), 1u);
}

// The Sur-Gard output stops while an event waits for its receiver: the event is still queued,
// and the station, polling again, gets it.
TEST_F(SurGardDeliveryTest, WhatTheReceiverDidNotHaveGoesToTheStationWhenTheOutputStops) {
    link.PlaceDevice(3, {5, 2, 7}, 0x40, 0x10);
    link.QueueEvent(3, Bytes("FE 08 03 05 02 07 00 11 1E"));
    output.Hold(true);
    Pass();
    ASSERT_EQ(output.Held(), 1u);
    link.server->options.SurGardStarted = 0;
    output.NewGeneration();
    link.Handle(format::Poll(5));
    EXPECT_EQ(NextFrame(*link.station), Expected("FE 08 03 05 02 07 00 41 1E"));
}

// An event whose first lines the receiver acknowledged before the output dropped it is offered
// again with their count, to the same converter or to one made anew, the count growing as the
// receiver takes more; the station, when the output stops, still gets the event whole.
TEST_F(SurGardDeliveryTest, AnEventOfferedAgainCarriesTheLinesItsReceiverHas) {
    link.PlaceDevice(3, {5, 2, 7}, 0x40, 0x10);
    // An alarm in zones 1, 2 and 3: three lines.
    link.QueueEvent(3, Bytes("FE 0A 03 05 02 07 00 11 01 81 07"));
    const std::string alarm = Expected("FE 0A 03 05 02 07 00 41 01 81 07");
    output.Hold(true);
    Pass();
    output.ReturnHeld(1);
    Pass();
    output.NewGeneration();
    Pass();
    output.ReturnHeld(2);
    Pass();
    EXPECT_EQ(output.Frames(), std::vector<std::string>(4, alarm));
    EXPECT_EQ(output.AcknowledgedLines(), (std::vector<std::size_t>{0, 1, 1, 2}));
    EXPECT_EQ(Queued(link, 3), 1);

    link.server->options.SurGardStarted = 0;
    output.NewGeneration();
    link.Handle(format::Poll(5));
    EXPECT_EQ(NextFrame(*link.station), alarm);
    link.Handle(format::Ack(5, 0x41));
    EXPECT_EQ(Queued(link, 3), 0);
}

// The notice that servicing was opened waits for the receiver as an event does, and the device's
// queued event waits behind it. Delivered, it is done; returned unsent, or held by a converter
// that was made anew, it is raised again and goes out again before the event; held when the
// output stops, it goes to the station.
TEST_F(SurGardDeliveryTest, AServicingNoticeIsRaisedAgainUntilTheReceiverHasIt) {
    const std::string opened41 = Expected("FE 08 03 05 02 07 00 41 2E");
    const std::string opened42 = Expected("FE 08 03 05 02 07 00 42 2E");
    struct Case {
        const char* name;
        std::function<void(FakeSurGardOutput&)> outcome;
        std::vector<std::string> frames;  // handed to the output, the event last
    };
    const Case cases[] = {
        {"delivered",
         [](FakeSurGardOutput& out) { out.DeliverHeld(); },
         {opened41, Expected("FE 08 03 05 02 07 00 42 1E")}},
        {"returned",
         [](FakeSurGardOutput& out) { out.ReturnHeld(); },
         {opened41, opened42, Expected("FE 08 03 05 02 07 00 43 1E")}},
        {"held by a converter made anew",
         [](FakeSurGardOutput& out) { out.NewGeneration(); },
         {opened41, opened42, Expected("FE 08 03 05 02 07 00 43 1E")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSurGardOutput out;
        StationLink caseLink;
        out.Install(caseLink.hooks);
        caseLink.server->options.SurGardStarted = 1;
        caseLink.PlaceDevice(3, {5, 2, 7}, 0x40, 0x10);
        caseLink.Edit(3, [](DeviceRecord& record) { record.PendingProgEvent = 1; });
        caseLink.QueueEvent(3, Bytes("FE 08 03 05 02 07 00 11 1E"));
        out.Hold(true);
        const auto pass = [&] { caseLink.Handle(format::Poll(1)); };
        pass();
        pass();
        ASSERT_EQ(out.Frames(), std::vector<std::string>{opened41});
        ASSERT_EQ(out.Held(), 1u);
        EXPECT_EQ(caseLink.Record(3).PendingProgEvent, 0);

        c.outcome(out);
        pass();
        pass();
        out.DeliverHeld();
        pass();
        pass();
        out.DeliverHeld();
        pass();
        EXPECT_EQ(out.Frames(), c.frames);
        EXPECT_EQ(caseLink.Record(3).PendingProgEvent, 0);
        EXPECT_EQ(Queued(caseLink, 3), 0);
    }

    link.PlaceDevice(3, {5, 2, 7}, 0x40, 0x10);
    link.Edit(3, [](DeviceRecord& record) { record.PendingProgEvent = 1; });
    output.Hold(true);
    Pass();
    ASSERT_EQ(output.Held(), 1u);
    link.server->options.SurGardStarted = 0;
    output.NewGeneration();
    link.Handle(format::Poll(5));
    EXPECT_EQ(NextFrame(*link.station), opened42);
}

// A notice on its way to the receiver comes back after its panel was removed and a new panel
// took the slot: it is not raised for the new panel, which never had servicing opened.
TEST_F(SurGardDeliveryTest, AReturnedNoticeIsNotRaisedForANewPanelInItsSlot) {
    link.PlaceDevice(3, {5, 2, 7}, 0x40, 0x10);
    link.Edit(3, [](DeviceRecord& record) { record.PendingProgEvent = 1; });
    output.Hold(true);
    Pass();
    ASSERT_EQ(output.Held(), 1u);
    link.PlaceDevice(3, {6, 1, 1}, 0x20, 0x10);
    output.ReturnHeld();
    Pass();
    Pass();
    EXPECT_EQ(link.Record(3).PendingProgEvent, 0);
    EXPECT_EQ(output.Frames(), std::vector<std::string>{Expected("FE 08 03 05 02 07 00 41 2E")});
}

// The window switches the output off while the thread, which holds Lock, is in the middle of a
// pass: the converter is gone, the output stopped and the station port's mode back, all before
// the thread looks again.
void SwitchOffMidPass(FakeSurGardOutput& output, LinkOptions& options) {
    output.Detach();
    options.SurGardStarted = 0;
    options.SurGardMode = 0;
}

// The frames the station thread traced as written, without the time before them.
std::vector<std::string> TracedAsWritten(StationLink& link) {
    const std::string written = "(COM)W:";
    std::vector<std::string> frames;
    for (const std::string& line : link.server.notifier.TrafficLines()) {
        const std::size_t at = line.find(written);
        if (at == std::string::npos) continue;
        std::string frame = line.substr(at + written.size());
        while (!frame.empty() && frame.back() == ' ') frame.pop_back();
        frames.push_back(frame);
    }
    return frames;
}

// The output stops after the thread decided that a frame is the receiver's and before it hands
// the frame over (played here from the event filter, which runs in between): the frame, made for
// the receiver with the panel's group in byte 6, never goes to the station port, nor is it traced
// as written; the event stays queued, and the station's own poll gets it once, as the serial link
// carries it.
TEST_F(SurGardDeliveryTest, AFrameMadeForTheReceiverNeverGoesToTheStationPort) {
    LinkOptions& options = link.server->options;
    options.OutCom = 1;
    options.TrafficOn = 1;
    options.COMpust = 1;  // polls and idle answers untraced
    options.SurGardMode = 1;
    link.PlaceDevice(3, {5, 2, 7}, 0x40, 0x10);
    link.QueueEvent(3, Bytes("FE 08 03 05 02 07 12 11 1E"));
    bool stopped = false;
    link.hooks.SurGardEventFilter = [&](std::uint8_t) {
        if (!stopped) {
            SwitchOffMidPass(output, options);
            stopped = true;
        }
        return false;
    };
    Pass();
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(output.Frames().empty());
    EXPECT_EQ(TracedAsWritten(link), std::vector<std::string>{});
    EXPECT_EQ(Queued(link, 3), 1);

    link.Handle(format::Poll(5));
    EXPECT_EQ(NextFrame(*link.station), Expected("FE 08 03 05 02 07 00 41 1E"));
    EXPECT_EQ(TracedAsWritten(link),
              std::vector<std::string>{Expected("FE 08 03 05 02 07 00 41 1E")});
    link.Handle(format::Ack(5, 0x41));
    EXPECT_EQ(Queued(link, 3), 0);
    link.Handle(format::Poll(5));
    EXPECT_EQ(NextFrame(*link.station), Idle5);
}

// The same stop with the server's own reports (played from the settling with the converter,
// which also comes after the look at the output): a servicing notice is raised again and a link
// loss is to be reported again; the station gets each once, on its own poll.
TEST(SurGardSwitchTest, AReportMadeForTheStoppedReceiverGoesToTheStation) {
    struct Case {
        const char* name;
        std::function<void(DeviceRecord&)> place;
        std::string serial;  // what the station then gets
        std::uint8_t linkAfter;
    };
    const Case cases[] = {
        {"servicing notice", [](DeviceRecord& record) { record.PendingProgEvent = 1; },
         Expected("FE 08 03 05 02 07 00 42 2E"), LinkOk},
        {"link loss", [](DeviceRecord& record) { record.C_Link = LinkLost; },
         Expected("FE 08 03 05 02 07 00 42 16"), LinkLossReported},
        {"link restored", [](DeviceRecord& record) { record.C_Link = LinkRestored; },
         Expected("FE 08 03 05 02 07 00 42 17"), LinkOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSurGardOutput output;
        StationLink link;
        output.Install(link.hooks);
        LinkOptions& options = link.server->options;
        options.SurGardMode = 1;
        options.SurGardStarted = 1;
        link.PlaceDevice(3, {5, 2, 7}, 0x40, 0x10);
        link.Edit(3, c.place);
        bool stopped = false;
        const auto settle = link.hooks.SurGardTakeOutcomes;
        link.hooks.SurGardTakeOutcomes = [&](station::SurGardOutcomes& outcomes) {
            if (!stopped) {
                SwitchOffMidPass(output, options);
                stopped = true;
            }
            settle(outcomes);
        };
        link.Handle(format::Poll(1));  // the thread's own poll
        ASSERT_TRUE(stopped);
        EXPECT_TRUE(output.Frames().empty());

        link.Handle(format::Poll(5));
        EXPECT_EQ(NextFrame(*link.station), c.serial);
        link.Handle(format::Ack(5, 0x42));
        EXPECT_EQ(link.Record(3).PendingProgEvent, 0);
        EXPECT_EQ(link.Record(3).C_Link, c.linkAfter);
        link.Handle(format::Poll(5));
        EXPECT_EQ(NextFrame(*link.station), Idle5);
    }
}

// The server's own reports that the station is to acknowledge, for device 5/2/7 in slot 3.
struct ServerReport {
    const char* name;
    std::function<void(DeviceRecord&)> place;
    std::string code;
};
const ServerReport ServerReports[] = {
    {"servicing notice", [](DeviceRecord& record) { record.PendingProgEvent = 1; }, "2E"},
    {"link loss", [](DeviceRecord& record) { record.C_Link = LinkLost; }, "16"},
};

// The station polls and gets the report, and does not acknowledge it.
void LeaveReportUnacknowledged(StationLink& link, const ServerReport& report) {
    link.PlaceDevice(3, {5, 2, 7}, 0x40, 0x10);
    link.Edit(3, report.place);
    link.Handle(format::Poll(5));
    ASSERT_EQ(NextFrame(*link.station), Expected("FE 08 03 05 02 07 00 41 " + report.code));
}

// The station had a report of the server's own and did not acknowledge it when the output
// switched to the receiver: the report is handed to the receiver's output, as a queued event
// would be (a servicing notice makes a line there; a link change makes none).
TEST(SurGardSwitchTest, AReportTheStationDidNotAcknowledgeGoesToTheReceiverAtTheSwitch) {
    for (const ServerReport& c : ServerReports) {
        SCOPED_TRACE(c.name);
        FakeSurGardOutput output;
        StationLink link;
        output.Install(link.hooks);
        ASSERT_NO_FATAL_FAILURE(LeaveReportUnacknowledged(link, c));

        LinkOptions& options = link.server->options;
        options.SurGardMode = 1;
        options.SurGardStarted = 1;
        link.Handle(format::Poll(1));  // the thread's own poll
        EXPECT_EQ(output.Frames(),
                  std::vector<std::string>{Expected("FE 08 03 05 02 07 00 42 " + c.code)});
        EXPECT_EQ(link.Record(3).PendingProgEvent, 0);
        EXPECT_NE(link.Record(3).C_Link, LinkLost);
    }
}

// The station had a report of the server's own about one panel and did not acknowledge it; the
// panel is then removed and a new panel registers in its slot (registration leaves the link as
// "loss reported", so that the first contact is reported as a restored link). When the output
// switches to the receiver, the first panel's report is not given back to the new one: the
// receiver hears nothing of the new panel that it did not report.
TEST(SurGardSwitchTest, AReportIsNotGivenBackToANewPanelInTheSameSlot) {
    for (const ServerReport& c : ServerReports) {
        SCOPED_TRACE(c.name);
        FakeSurGardOutput output;
        StationLink link;
        output.Install(link.hooks);
        ASSERT_NO_FATAL_FAILURE(LeaveReportUnacknowledged(link, c));

        link.PlaceDevice(3, {6, 1, 1}, 0x20, 0x10);
        link.Edit(3, [](DeviceRecord& record) { record.C_Link = LinkLossReported; });
        LinkOptions& options = link.server->options;
        options.SurGardMode = 1;
        options.SurGardStarted = 1;
        link.Handle(format::Poll(1));  // the thread's own poll
        EXPECT_EQ(output.Frames(), std::vector<std::string>{});
        EXPECT_EQ(link.Record(3).C_Link, LinkLossReported);
        EXPECT_EQ(link.Record(3).PendingProgEvent, 0);
    }
}

// The station polls just as the output is switched on: the answer is prepared for the station,
// and the port is closing for the receiver by the time it would be written (played from the
// trace of the poll, which comes before the look at the output). Nothing goes out, and what the
// answer reported is still to be reported: a link loss to the receiver, a change of the Internet
// state to the station once it has its port back.
TEST(SurGardSwitchTest, AnAnswerThePortClosedOnIsReportedLater) {
    FakeSurGardOutput output;
    StationLink link;
    output.Install(link.hooks);
    LinkOptions& options = link.server->options;
    options.OutCom = 1;
    options.TrafficOn = 1;
    options.COMpust = 0;
    link.server.notifier.onTrafficLine = [&](const std::string& line) {
        if (line.find("(COM)R:") != std::string::npos) options.SurGardMode = 1;
    };
    link.PlaceDevice(3, {5, 2, 7}, 0x40, 0x10);
    link.PlaceDevice(4, {6, 1, 1}, 0x40, 0x10);
    link.Edit(3, [](DeviceRecord& record) { record.C_Link = LinkLost; });
    link.internet.FOffline = 1;
    link.internet.FWentOffline = 1;
    link.Handle(format::Poll(5));
    link.Handle(format::Poll(6));
    EXPECT_EQ(link.com.StationAckAwaited.load(), 0);
    EXPECT_EQ(link.Record(3).C_Link, LinkLost);
    EXPECT_EQ(link.internet.FWentOffline.load(), 1);

    link.server.notifier.onTrafficLine = nullptr;
    options.SurGardStarted = 1;
    link.Handle(format::Poll(1));
    EXPECT_EQ(output.Frames(), std::vector<std::string>{Expected("FE 08 03 05 02 07 00 42 16")});

    output.Detach();
    options.SurGardStarted = 0;
    options.SurGardMode = 0;
    link.Handle(format::Poll(6));
    EXPECT_EQ(NextFrame(*link.station), Expected("FE 08 01 06 00 43 33 02 00"));
}

// The window switches the output off after the running thread made its own poll and before it
// handles it: that poll is nobody's, so no answer to it goes to the station port. The station
// polls an address of its own and gets that address's answer; the alarm of the device on address
// 1 (the address the thread's own poll names) stays queued until the station asks for it.
TEST(SurGardSwitchTest, TheThreadsOwnPollIsDroppedWhenTheOutputStopsUnderIt) {
    FakeSurGardOutput output;
    StationLink link;
    output.Install(link.hooks);
    LinkOptions& options = link.server->options;
    options.OutCom = 1;
    options.TrafficOn = 1;
    options.COMpust = 0;
    options.SurGardMode = 1;
    options.SurGardStarted = 1;
    link.PlaceDevice(0, {1, 1, 1}, 0x40, 0x10);
    link.QueueEvent(0, Bytes("FE 0A 03 01 01 01 07 11 01 81 01"));
    link.PlaceDevice(1, {9, 1, 1}, 0x40, 0x10);

    // The thread traces its poll before it takes Lock; the stop runs right there, on that thread:
    // the window's part under Lock, then the station port's mode.
    std::atomic<bool> stopped{false};
    link.server.notifier.onTrafficLine = [&](const std::string& line) {
        if (stopped.load() || line.find("(COM)R:") == std::string::npos) return;
        {
            TableAccess table = link.server->table.Access();
            link.com.SettleSurGard(table);
            output.Detach();
            options.SurGardStarted = 0;
        }
        options.SurGardMode = 0;
        stopped = true;
    };
    link.Start();
    ASSERT_TRUE(test::WaitUntil([&] { return stopped.load(); }));

    link.station->Poll(9);
    EXPECT_EQ(NextFrame(*link.station), Expected("FE 04 01 09 00"));
    link.station->Poll(1);
    EXPECT_EQ(NextFrame(*link.station), Expected("FE 0A 03 01 01 01 00 41 01 81 01"));
    link.station->Ack(1, 0x41);
    EXPECT_TRUE(test::WaitUntil([&] { return Queued(link, 0) == 0; }));
    EXPECT_TRUE(output.Frames().empty());
}

// Each pass goes on after the device served last: with every device holding events, they take
// their turns in slot order round the table, and each device's own events keep their order.
TEST_F(SurGardDeliveryTest, DevicesTakeTurnsAndEachKeepsItsOrder) {
    for (std::uint8_t n = 0; n < 3; ++n) {
        link.PlaceDevice(n, {5, 1, n}, 0x40, 0x10);
        for (std::uint8_t k = 1; k <= 3; ++k) {
            link.QueueEvent(n, {0xFE, 0x08, 0x03, 0x05, 0x01, n, 0x12,
                                static_cast<std::uint8_t>(0x10 + k), 0x1E});
        }
    }
    std::vector<std::string> expected;
    for (std::uint8_t k = 1; k <= 3; ++k) {
        for (std::uint8_t n = 0; n < 3; ++n) {
            expected.push_back(test::HexOf(
                test::station_format::WithCrc({0xFE, 0x08, 0x03, 0x05, 0x01, n, 0x12,
                                               static_cast<std::uint8_t>(0x40 + k), 0x1E})));
        }
    }
    for (int pass = 0; pass < 12; ++pass) Pass();
    EXPECT_EQ(output.Frames(), expected);
    for (std::uint16_t slot = 0; slot < 3; ++slot) EXPECT_EQ(Queued(link, slot), 0) << slot;
}

// The device in the highest slot gets its event to the receiver while every lower slot keeps
// producing events faster than the receiver takes them.
TEST_F(SurGardDeliveryTest, TheHighestSlotIsServedWhileLowerSlotsKeepProducing) {
    constexpr std::uint16_t Devices = 40;
    constexpr std::uint16_t Last = Devices - 1;
    std::vector<std::uint8_t> nextSeq(Devices, 0x11);
    const auto queue = [&](std::uint16_t slot) {
        const auto n = static_cast<std::uint8_t>(slot);
        link.QueueEvent(slot, {0xFE, 0x08, 0x03, 0x05, 0x01, n, 0x12, nextSeq[slot]++, 0x1E});
    };
    for (std::uint16_t slot = 0; slot < Devices; ++slot) {
        link.PlaceDevice(slot, {5, 1, static_cast<std::uint8_t>(slot)}, 0x40, 0x10);
    }
    queue(Last);
    int passes = 0;
    for (; passes < 4 * Devices && Queued(link, Last) != 0; ++passes) {
        // Every lower device has two events waiting before each pass.
        for (std::uint16_t slot = 0; slot < Last; ++slot) {
            while (Queued(link, slot) < 2) queue(slot);
        }
        Pass();
    }
    EXPECT_EQ(Queued(link, Last), 0) << "after " << passes << " passes";
    const std::string last = test::HexOf(
        test::station_format::WithCrc({0xFE, 0x08, 0x03, 0x05, 0x01, Last, 0x12, 0x41, 0x1E}));
    const auto frames = output.Frames();
    EXPECT_NE(std::find(frames.begin(), frames.end(), last), frames.end());
}

// While the Sur-Gard output runs with nothing to do, the thread waits for work instead of polling
// on a clock: an event queued while it waits wakes it, and so does the room the output makes
// when its receiver has taken an event (the converter notifies then); a stop ends the wait. The
// clock that bounds the wait is an hour here, so only a notification can wake the thread.
TEST(SurGardPacingTest, AWaitingThreadIsWokenByAQueuedEventTheOutputsRoomAndAStop) {
    FakeSurGardOutput output;
    StationLink link(20ms, [](Timing& timing) { timing.stationFirstByteWait = 1h; });
    output.Install(link.hooks);
    link.server->options.SurGardMode = 1;
    link.server->options.SurGardStarted = 1;
    link.PlaceDevice(0, {5, 2, 7}, 0x40, 0x10);
    output.Hold(true);
    // No port is read while the output runs; once the first pass has found nothing the thread
    // waits.
    link.com.Start();
    ASSERT_TRUE(test::WaitUntil([&] { return link.com.LockHeld.calls.load() >= 1; }));

    link.QueueEvent(0, Bytes("FE 08 03 05 02 07 12 11 1E"));
    link.QueueEvent(0, Bytes("FE 08 03 05 02 07 12 12 1F"));
    ASSERT_TRUE(test::WaitUntil([&] { return output.Frames().size() == 1; }));
    // The device's second event waits for the first; the receiver takes it.
    output.DeliverHeld();
    link.server->table.StationWork.Notify();
    ASSERT_TRUE(test::WaitUntil([&] { return output.Frames().size() == 2; }));
    EXPECT_EQ(output.Frames()[1], Expected("FE 08 03 05 02 07 12 42 1F"));
    link.com.Stop();
    EXPECT_FALSE(link.com.Running());
}

// A GSM request from the grid menu wakes a thread that waits for work while the Sur-Gard output
// runs, and goes to the panel at once; only a notification can wake the thread here, as the
// clock that bounds its wait is an hour. Several in a row: each push meets a thread that has gone
// back to its wait.
TEST(SurGardPacingTest, AWaitingThreadIsWokenByAnInjectedRequest) {
    FakeSurGardOutput output;
    StationLink link(20ms, [](Timing& timing) { timing.stationFirstByteWait = 1h; });
    output.Install(link.hooks);
    link.server->options.SurGardMode = 1;
    link.server->options.SurGardStarted = 1;
    test::UdpPeer panel;
    test::PanelMirror mirror(link.server.link(), 0, {5, 2, 7}, panel.Port());
    link.com.Start();

    // The first pass finds nothing; each request then takes a pass of its own and one more
    // pass finds nothing before the thread waits again.
    std::uint64_t calls = 1;
    for (std::uint8_t round = 0; round < 3; ++round) {
        SCOPED_TRACE(int(round));
        ASSERT_TRUE(test::WaitUntil([&] { return link.com.LockHeld.calls.load() >= calls; }));
        std::uint8_t seq = 0;
        {
            TableAccess table = link.server->table.Access();
            ASSERT_TRUE(link.server->gsm.BuildGsmRequest(table, 0, GsmKindChannelType));
            seq = table[0].C_GsmSeq;
        }
        const auto forwarded = panel.Receive(10s);
        ASSERT_TRUE(forwarded) << "requests still waiting: " << link.server->comInject.Waiting();
        const Frame plain = mirror.OpenAnswer(forwarded->bytes);
        EXPECT_EQ(test::Hex(plain.data(), 10),
                  Expected("EA 08 03 05 02 07 00 " + test::Hex({seq}) + " 80"));
        calls += 2;
    }
    EXPECT_EQ(output.Frames().size(), 0u);
}

}  // namespace
}  // namespace kv
