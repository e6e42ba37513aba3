// One read of the station link, byte for byte: HandlerCOMRead called directly on a station
// thread that is not started, with the input buffer and the count of the read set by the test.
// Answers still go out on the real virtual pair to the simulated station.

#include <gtest/gtest.h>

#include "tests/support/hex.h"
#include "tests/support/station_link.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::Expected;
using test::HexOf;
using test::NextFrame;
using test::StationBytes;
using test::StationLink;
namespace format = test::station_format;

const std::string Idle5 = "FE 04 01 05 00 5E";

StationBytes Join(std::initializer_list<StationBytes> frames) {
    StationBytes all;
    for (const StationBytes& frame : frames) all.insert(all.end(), frame.begin(), frame.end());
    return all;
}

// A good frame of `size` bytes whose type byte 0xFF points past its end: dropped unanswered.
StationBytes Unanswered(std::size_t size) {
    return format::Build(0xFF, StationBytes(size - 4, 0x00));
}

StationBytes BadCrc(StationBytes frame) {
    frame.back() = static_cast<std::uint8_t>(~frame.back());
    return frame;
}

// What is still written to the station after the frames read: "" when nothing came.
std::string Written(test::SimStation& station) {
    return HexOf(station.ExpectSilence(50ms));
}

// Frames are taken only from the bytes the read brought and only within 128 bytes; a frame
// whose type byte lies past its length is dropped; at most two frames follow the first.
TEST(StationReadTest, FramesComeOnlyFromTheBytesRead) {
    struct Case {
        const char* name;
        StationBytes bytes;
        std::size_t count;
        std::string answer;  // empty: nothing written
    };
    const StationBytes poll6then5 = Join({format::Poll(6), format::Poll(5)});
    const StationBytes tail122 = Join({Unanswered(122), format::Poll(5)});
    const StationBytes noop = format::Ack(9, 0x00);
    const Case cases[] = {
        {"a poll ending one byte past the read", poll6then5, 11, ""},
        {"a poll ending with the read", poll6then5, 12, Idle5},
        {"a poll in the last six of 128 bytes", tail122, 128, Idle5},
        {"the same in a read of 127 bytes", tail122, 127, ""},
        {"a count above 128 taken as 128", tail122, 300, Idle5},
        {"a poll that would end past 128 bytes", Join({Unanswered(124), format::Poll(5)}), 128, ""},
        {"a poll as the second follower", Join({noop, noop, format::Poll(5)}), 20, Idle5},
        {"a poll as the third follower", Join({noop, noop, noop, format::Poll(5)}), 27, ""},
        {"type FF in a long frame", Unanswered(122), 122, ""},
        {"type 3 whose seq would lie past L = 6", format::Build(0x03, {5, 1, 1, 0}), 8, ""},
        {"type 2 with its seq at byte 6 = L", format::Build(0x02, {5, 0x77, 0x66, 0x55}), 8,
         Expected("FE 05 01 05 00 55")},
        {"type 3 with its seq at byte 7 = L", format::Build(0x03, {5, 1, 1, 0, 0x33}), 9,
         Expected("FE 05 01 05 00 33")},
        {"a stray byte before a poll", Join({{0x00}, format::Poll(5)}), 7, ""},
        {"a bad CRC before a poll", Join({BadCrc(format::Poll(5)), format::Poll(5)}), 12, ""},
        {"a length past 128 before a poll", Join({{0xFE, 0x7F, 0x01}, format::Poll(5)}), 9, ""},
    };
    StationLink link;
    link.PlaceDevice(0, {5, 1, 1});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        link.Handle(c.bytes, c.count);
        if (c.answer.empty()) {
            EXPECT_EQ(Written(*link.station), "");
        } else {
            EXPECT_EQ(NextFrame(*link.station), c.answer);
            EXPECT_EQ(Written(*link.station), "");
        }
        EXPECT_EQ(link.com.StationAckAwaited.load(), 0);
    }
}

// Two frames in one read while the event E1 of 5/2/7 awaits its acknowledgement (seq 41).
TEST(StationReadTest, TwoFramesWhileAnAcknowledgementIsAwaited) {
    const std::string first = Expected("FE 08 03 05 02 07 00 41 81");
    const std::string second = Expected("FE 08 03 05 02 07 00 42 82");
    struct Case {
        const char* name;
        StationBytes bytes;
        std::string answer;  // empty: nothing written
        std::uint8_t awaited;
        std::uint8_t resends;
        std::uint8_t lastSeq;
    };
    const Case cases[] = {
        {"poll, poll: one resend, the second skipped", Join({format::Poll(5), format::Poll(5)}),
         first, 1, 1, 0x41},
        {"poll, acknowledgement: a resend, then acknowledged",
         Join({format::Poll(5), format::Ack(5, 0x41)}), first, 0, 0, 0x41},
        {"acknowledgement, poll: both handled", Join({format::Ack(5, 0x41), format::Poll(5)}),
         second, 1, 0, 0x42},
        {"acknowledgement of another seq, poll: one resend",
         Join({format::Ack(5, 0x40), format::Poll(5)}), first, 1, 1, 0x41},
        {"acknowledgement from another address, acknowledgement",
         Join({format::Ack(6, 0x41), format::Ack(5, 0x41)}), first, 0, 0, 0x41},
        {"bad CRC, acknowledgement: nothing changes",
         Join({BadCrc(format::Poll(5)), format::Ack(5, 0x41)}), "", 1, 0, 0x41},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StationLink link;
        link.PlaceDevice(0, {5, 1, 1});
        link.PlaceDevice(3, {5, 2, 7}, 0x40, 0x10);
        link.QueueEvent(3, Bytes("FE 08 03 05 02 07 80 11 81"));
        link.QueueEvent(3, Bytes("FE 08 03 05 02 07 80 12 82"));
        link.Handle(format::Poll(5));
        ASSERT_EQ(NextFrame(*link.station), first);
        ASSERT_EQ(link.com.StationAckAwaited.load(), 1);

        link.Handle(c.bytes);
        if (!c.answer.empty()) {
            EXPECT_EQ(NextFrame(*link.station), c.answer);
        }
        EXPECT_EQ(Written(*link.station), "");
        EXPECT_EQ(link.com.StationAckAwaited.load(), c.awaited);
        EXPECT_EQ(link.com.AckResendCount, c.resends);
        EXPECT_EQ(link.com.LastEventSeq, c.lastSeq);
        EXPECT_EQ(link.com.LastEventAddr, 5);
    }
}

// A queued frame that repeats the last event's seq, or whose seq byte lies past it (which the
// queue refuses, so only a table damaged in memory holds one), leaves the queue unsent; the idle
// answer of an earlier device of the address still goes out.
TEST(StationReadTest, DroppedEventLeavesTheEarlierIdleAnswer) {
    struct Case {
        const char* name;
        bool idleDeviceFirst;
        std::string queued;
        bool damaged;
    };
    const Case cases[] = {
        {"repeated seq after an idle device", true, "FE 08 03 05 02 07 80 10 81", false},
        {"repeated seq alone", false, "FE 08 03 05 02 07 80 10 81", false},
        {"type 7 after an idle device", true, "FE 08 07 05 02 07 80 12 81", true},
        {"type 7 alone", false, "FE 08 07 05 02 07 80 12 81", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StationLink link;
        if (c.idleDeviceFirst) link.PlaceDevice(0, {5, 1, 1});
        link.PlaceDevice(3, {5, 2, 7}, 0x40, 0x10);
        if (c.damaged) {
            link.QueueDamagedEvent(3, Bytes(c.queued));
        } else {
            link.QueueEvent(3, Bytes(c.queued));
        }

        link.Handle(format::Poll(5));
        if (c.idleDeviceFirst) {
            EXPECT_EQ(NextFrame(*link.station), Idle5);
        }
        EXPECT_EQ(Written(*link.station), "");
        const DeviceRecord record = link.Record(3);
        EXPECT_EQ(record.C_QRd, record.C_QWr);
        EXPECT_EQ(record.C_QFull, 0);
        EXPECT_EQ(record.C_SeqArm, 0x40);
        EXPECT_EQ(record.C_EventSeq, 0x10);
        EXPECT_EQ(link.com.StationAckAwaited.load(), 0);
    }
}

// Substitution events (0x10, L = 8) pass whatever their seq and leave C_EventSeq alone.
TEST(StationReadTest, SubstitutionPassesWithAnySeq) {
    struct Case {
        const char* name;
        std::string queued;
        std::string sent;  // empty: dropped
        std::uint8_t eventSeq;
    };
    const Case cases[] = {
        {"substitution repeating the seq", "FE 08 03 05 02 07 00 10 10",
         "FE 08 03 05 02 07 00 41 10", 0x10},
        {"substitution with a new seq", "FE 08 03 05 02 07 00 12 10", "FE 08 03 05 02 07 00 41 10",
         0x10},
        {"code 10 with data repeating the seq", "FE 09 03 05 02 07 00 10 10 01", "", 0x10},
        {"another event with a new seq", "FE 08 03 05 02 07 00 12 81", "FE 08 03 05 02 07 00 41 81",
         0x12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StationLink link;
        link.PlaceDevice(3, {5, 2, 7}, 0x40, 0x10);
        link.QueueEvent(3, Bytes(c.queued));
        link.Handle(format::Poll(5));
        if (!c.sent.empty()) {
            EXPECT_EQ(NextFrame(*link.station), Expected(c.sent));
            EXPECT_EQ(link.com.StationAckAwaited.load(), 1);
            link.Handle(format::Ack(5, 0x41));
        }
        EXPECT_EQ(Written(*link.station), "");
        EXPECT_EQ(link.Record(3).C_EventSeq, c.eventSeq);
        EXPECT_EQ(StationQueueCount(link.Record(3)), 0);
        EXPECT_EQ(link.com.StationAckAwaited.load(), 0);
    }
}

// With MultiKTS a device event with code 9 reaches the station as code 1, its CRC made anew.
TEST(StationReadTest, MultiKtsTurnsCode9Into1) {
    struct Case {
        std::uint8_t multiKts;
        std::string queued;
        std::string sent;
    };
    const Case cases[] = {
        {1, "FE 08 03 05 02 07 00 11 09", "FE 08 03 05 02 07 00 41 01"},
        {0, "FE 08 03 05 02 07 00 11 09", "FE 08 03 05 02 07 00 41 09"},
        {1, "FE 09 03 05 02 07 00 11 09 07", "FE 09 03 05 02 07 00 41 01 07"},
        {1, "FE 08 03 05 02 07 00 11 0A", "FE 08 03 05 02 07 00 41 0A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.queued + (c.multiKts ? " with MultiKTS" : ""));
        StationLink link;
        link.server->options.MultiKTS = c.multiKts;
        link.PlaceDevice(3, {5, 2, 7}, 0x40, 0x10);
        link.QueueEvent(3, Bytes(c.queued));
        link.Handle(format::Poll(5));
        EXPECT_EQ(NextFrame(*link.station), Expected(c.sent));
    }
}

// Every frame that awaits an acknowledgement gets its three resends, whatever count an earlier
// frame left behind (a Sur-Gard interlude or a restart of the thread ends a wait midway).
TEST(StationReadTest, EachAwaitedFrameGetsThreeResends) {
    StationLink link;
    link.PlaceDevice(3, {5, 2, 7}, 0x40, 0x10);
    link.QueueEvent(3, Bytes("FE 08 03 05 02 07 00 11 81"));
    link.com.AckResendCount = 2;
    link.Handle(format::Poll(5));
    const std::string event = Expected("FE 08 03 05 02 07 00 41 81");
    EXPECT_EQ(NextFrame(*link.station), event);
    for (int resend = 1; resend <= 3; ++resend) {
        link.Handle(format::Poll(5));
        EXPECT_EQ(NextFrame(*link.station), event) << "resend " << resend;
    }
    link.Handle(format::Poll(5));
    EXPECT_EQ(NextFrame(*link.station), Idle5);
}

// A frame handed to the Sur-Gard output awaits no station acknowledgement: once the receiver has
// it and the output is off, the station's next poll is answered afresh, not with that frame.
TEST(StationReadTest, SurGardFramesAreNotResentToTheStation) {
    StationLink link;
    test::FakeSurGardOutput output;
    output.Install(link.hooks);
    link.PlaceDevice(3, {5, 2, 7}, 0x40, 0x10);
    link.QueueEvent(3, Bytes("FE 08 03 05 02 07 03 11 D2"));
    link.server->options.SurGardStarted = 1;
    link.Handle(format::Poll(1));
    ASSERT_EQ(output.Frames(), std::vector<std::string>{Expected("FE 08 03 05 02 07 03 41 D2")});
    EXPECT_EQ(link.com.StationAckAwaited.load(), 0);
    // The next pass learns that the receiver has it.
    link.Handle(format::Poll(1));
    EXPECT_EQ(link.Record(3).C_QRd, link.Record(3).C_QWr);

    link.server->options.SurGardStarted = 0;
    link.Handle(format::Poll(5));
    EXPECT_EQ(NextFrame(*link.station), Idle5);
    EXPECT_EQ(Written(*link.station), "");
}

// The installer edition answers nothing, whatever it handles.
TEST(StationReadTest, InstallerEditionWritesNothing) {
    StationLink link;
    link.server->options.InstallerEdition = 1;
    link.PlaceDevice(0, {5, 1, 1});
    link.PlaceDevice(3, {5, 2, 7}, 0x40, 0x10);
    link.QueueEvent(3, Bytes("FE 08 03 05 02 07 00 11 81"));
    for (const StationBytes& bytes :
         {format::Poll(5), format::Poll(5), format::Build(0x03, {9, 9, 9, 0, 0x21, 0x65})}) {
        link.Handle(bytes);
        EXPECT_EQ(Written(*link.station), "") << HexOf(bytes);
    }
}

// The simulated station splits what comes by marker and length and checks it with its own CRC.
TEST(SimStationTest, SplitsAndChecksWhatComes) {
    StationLink link;
    test::SimStation& station = *link.station;
    const auto write = [&](const std::string& hex) {
        const StationBytes bytes = Bytes(hex);
        ASSERT_EQ(link.serialPort.Write(bytes.data(), bytes.size()), bytes.size());
    };
    struct Case {
        std::string written;
        std::vector<std::string> reads;  // each frame, or "<why>"
    };
    const Case cases[] = {
        {"FE 04 01 05 00 5E FE 05 01 05 00 21 74", {Idle5, "FE 05 01 05 00 21 74"}},
        {"FE 04 01 05 00 5F", {"<CRC 5F instead of 5E>"}},
        {"00 01 FE 04 01 05 00 5E", {"<marker 00 instead of FE>", Idle5}},
        {"FE 7F 01 05", {"<length 7F does not fit 128 bytes>"}},
        {"FE 04 01 05", {"<only 4 of 6 bytes came>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        write(c.written);
        for (const std::string& expected : c.reads) {
            const test::StationRead read = station.ReadFrame(expected == Idle5 ? 5s : 200ms);
            EXPECT_EQ(read.Ok() ? HexOf(read.bytes) : "<" + read.why + ">", expected);
        }
        EXPECT_EQ(Written(station), "");
    }
}

}  // namespace
}  // namespace kv
