// The GSM requests the server builds for the station thread to forward, their sequence byte, and
// the log lines and consumption of the panels' GSM answers.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/com_inject.h"
#include "core/device_table.h"
#include "core/gsm_requests.h"
#include "core/link_log.h"
#include "core/link_options.h"
#include "tests/support/hex.h"
#include "tests/support/recording_notifier.h"

namespace kv {
namespace {

using test::Bytes;

// The test's own CRC-8 (Dallas/Maxim 1-Wire: reflected polynomial 0x8C, initial value 0).
std::uint8_t OwnCrc8(const std::uint8_t* data, std::size_t size) {
    std::uint8_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? static_cast<std::uint8_t>((crc >> 1) ^ 0x8C)
                            : static_cast<std::uint8_t>(crc >> 1);
        }
    }
    return crc;
}

std::string H(std::uint8_t value) {
    return test::Hex(&value, 1);
}

// "FE 09 ..." without its CRC: the frame with the CRC-8 of every byte appended.
std::string WithCrc(const std::string& hex) {
    std::vector<std::uint8_t> bytes = Bytes(hex);
    bytes.push_back(OwnCrc8(bytes.data(), bytes.size()));
    return test::Hex(bytes);
}

// A frame from hex bytes without their CRC; the CRC-8 follows unless `badCrc`.
Frame FrameWithCrc(const std::string& hex, bool badCrc = false) {
    std::vector<std::uint8_t> bytes = Bytes(hex);
    std::uint8_t crc = OwnCrc8(bytes.data(), bytes.size());
    if (badCrc) crc ^= 0x5A;
    bytes.push_back(crc);
    return test::FrameOf(bytes);
}

// The request as queued: L+2 bytes.
std::string RequestHex(const Frame& frame) {
    return test::Hex(frame.data(), static_cast<std::size_t>(frame[1]) + 2);
}

class GsmFixture : public ::testing::Test {
protected:
    GsmFixture() : log(options, notifier, timing) {
        timing.now = [] { return LocalTime{2026, 3, 5, 7, 8, 9}; };
        TableAccess table = devices.Access();
        Place(table, 0, {1, 2, 3}, 0x10);
        Place(table, 1, {5, 2, 7}, 0x20);
    }

    static void Place(TableAccess& table, std::uint16_t slot, std::array<std::uint8_t, 3> number,
                      std::uint8_t eventSeq) {
        DeviceRecord& record = table[slot];
        record.C_Used = 1;
        std::memcpy(record.C_Num, number.data(), 3);
        record.C_EventSeq = eventSeq;
    }

    bool Build(std::uint16_t slot, std::uint8_t kind) {
        TableAccess table = devices.Access();
        return gsm.BuildGsmRequest(table, slot, kind);
    }

    // Builds a request and takes it out of the queue, as the station thread would.
    std::string BuildAndTake(std::uint16_t slot, std::uint8_t kind) {
        const std::size_t before = inject.Waiting();
        if (!Build(slot, kind) || inject.Waiting() != before + 1) return "<nothing queued>";
        std::string hex;
        while (const auto front = inject.Front()) {
            hex = RequestHex(*front);
            inject.PopFront();
        }
        return hex;
    }

    DeviceRecord Record(std::uint16_t slot) { return devices.Access()[slot]; }
    void SetEventSeq(std::uint16_t slot, std::uint8_t seq) {
        devices.Access()[slot].C_EventSeq = seq;
    }
    void SetGsmReq(std::uint16_t slot, std::uint8_t value) {
        devices.Access()[slot].C_GsmReq = value;
    }

    struct Described {
        bool consumed;
        std::vector<std::string> lines;  // without the time
    };
    Described Describe(const Frame& frame, std::uint16_t slot = 0) {
        notifier.Clear();
        TableAccess table = devices.Access();
        const bool consumed = DescribeGsmReply(log, options, table, slot, frame);
        return {consumed, notifier.LogTexts()};
    }

    LinkOptions options;
    test::RecordingNotifier notifier;
    Timing timing;
    LinkLog log;
    TBuffClient devices;
    ComInjectQueue inject;
    GsmRequests gsm{inject};
};

// ---- requests --------------------------------------------------------------------------------

// Each kind with its command, argument and length, the CRC-8 checked by the test's own routine;
// every request marks the device and records its sequence byte, and none replaces the one before.
TEST_F(GsmFixture, EachKindBuildsItsRequest) {
    struct Case {
        std::uint8_t kind;
        const char* length;
        const char* command;  // and its argument
    };
    const Case cases[] = {
        {0, "08", "80"},    {1, "09", "7F 01"}, {2, "09", "7F 02"}, {3, "09", "7E 01"},
        {4, "09", "7E 02"}, {5, "09", "7D 01"}, {6, "09", "7D 02"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind));
        // Device 5/2/7 (last event 0x20): the counter, at the kind's number, is used as it is.
        ASSERT_TRUE(Build(1, c.kind));
        EXPECT_EQ(Record(1).C_GsmReq, 1);
        EXPECT_EQ(Record(1).C_GsmSeq, c.kind);
        EXPECT_EQ(gsm.GsmSeqCounter(), c.kind + 1);
        ASSERT_EQ(inject.Waiting(), c.kind + 1u);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind));
        const auto front = inject.Front();
        ASSERT_TRUE(front);
        const Frame& request = *front;
        const std::size_t length = request[1];
        ASSERT_LE(length, 9u);
        EXPECT_EQ(request[length + 1], OwnCrc8(request.data(), length + 1));
        EXPECT_EQ(RequestHex(request), WithCrc(std::string("FE ") + c.length + " 03 05 02 07 00 " +
                                               H(c.kind) + " " + c.command));
        // Nothing after the CRC: the station thread copies L+2 bytes.
        for (std::size_t i = length + 2; i < FrameSize; ++i) ASSERT_EQ(request[i], 0) << i;
        inject.PopFront();
    }
    EXPECT_EQ(Record(0).C_GsmReq, 0) << "another device is not marked";
}

// Kind 3 for 1/2/3 whose last event carried seq 0, with a fresh counter: the counter's 0 would
// be taken for that event again, so the request carries 2, and the counter goes on from 3.
TEST_F(GsmFixture, SequenceMovesAwayFromTheLastEvent) {
    SetEventSeq(0, 0x00);
    EXPECT_EQ(BuildAndTake(0, 3), "FE 09 03 01 02 03 00 02 7E 01 45");
    EXPECT_EQ(WithCrc("FE 09 03 01 02 03 00 02 7E 01"), "FE 09 03 01 02 03 00 02 7E 01 45");
    EXPECT_EQ(Record(0).C_GsmReq, 1);
    EXPECT_EQ(Record(0).C_GsmSeq, 0x02);
    EXPECT_EQ(gsm.GsmSeqCounter(), 0x03);
    EXPECT_EQ(BuildAndTake(0, 4), WithCrc("FE 09 03 01 02 03 00 03 7E 02"));
    EXPECT_EQ(Record(0).C_GsmSeq, 0x03);
}

TEST_F(GsmFixture, NextRequestSeqSkipsOnlyTheLastEventsSeq) {
    struct Case {
        std::uint8_t seq;
        std::uint8_t eventSeq;
        std::uint8_t result;
    };
    const Case cases[] = {
        {0x05, 0x05, 0x07}, {0x05, 0x06, 0x05}, {0x05, 0x04, 0x05}, {0x05, 0x07, 0x05},
        {0xFE, 0xFE, 0x00}, {0xFF, 0xFF, 0x01}, {0x00, 0x00, 0x02},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(H(c.seq) + " against " + H(c.eventSeq));
        SetEventSeq(0, c.eventSeq);
        std::uint8_t seq = c.seq;
        TableAccess table = devices.Access();
        NextRequestSeq(table, 0, seq);
        EXPECT_EQ(seq, c.result);
    }
}

// One counter for all devices: each device's own last event is skipped where the counter meets
// it, and the counter wraps from 255 to 0.
TEST_F(GsmFixture, CounterRunsOnAcrossDevicesAndWraps) {
    // Alternating requests: 2 goes to 1/2/3 and 3 to 5/2/7, each the other device's last event.
    SetEventSeq(0, 0x03);  // 1/2/3
    SetEventSeq(1, 0x02);  // 5/2/7
    std::vector<int> seqs;
    for (int i = 0; i < 6; ++i) {
        const std::uint16_t slot = static_cast<std::uint16_t>(i % 2);
        BuildAndTake(slot, 1);
        seqs.push_back(Record(slot).C_GsmSeq);
    }
    EXPECT_EQ(seqs, (std::vector<int>{0, 1, 2, 3, 4, 5}));

    // Now the counter meets each device's last event.
    SetEventSeq(0, 0x06);
    SetEventSeq(1, 0x09);
    BuildAndTake(0, 0);
    EXPECT_EQ(Record(0).C_GsmSeq, 0x08);
    BuildAndTake(1, 0);
    EXPECT_EQ(Record(1).C_GsmSeq, 0x0B) << "9 is 5/2/7's last event";
    EXPECT_EQ(gsm.GsmSeqCounter(), 0x0C);

    // Up to 255 and over.
    SetEventSeq(0, 0x10);
    while (gsm.GsmSeqCounter() != 0xFF) BuildAndTake(1, 0);
    EXPECT_EQ(BuildAndTake(0, 0), WithCrc("FE 08 03 01 02 03 00 FF 80"));
    EXPECT_EQ(gsm.GsmSeqCounter(), 0x00);
    EXPECT_EQ(BuildAndTake(0, 0), WithCrc("FE 08 03 01 02 03 00 00 80"));

    // 255 meeting the last event wraps to 1.
    while (gsm.GsmSeqCounter() != 0xFF) BuildAndTake(1, 0);
    SetEventSeq(0, 0xFF);
    EXPECT_EQ(BuildAndTake(0, 0), WithCrc("FE 08 03 01 02 03 00 01 80"));
    EXPECT_EQ(gsm.GsmSeqCounter(), 0x02);
}

// A kind the menu does not have, or a slot outside the table, builds nothing and changes
// nothing: no request, the counter and the device's marks as they were.
TEST_F(GsmFixture, UnknownKindOrSlotBuildsNothing) {
    for (const std::uint8_t gsmReq : {0, 1}) {
        SCOPED_TRACE("C_GsmReq " + std::to_string(gsmReq));
        devices.Access()[0].C_GsmReq = gsmReq;
        devices.Access()[0].C_GsmSeq = 0x77;
        const std::uint8_t counter = gsm.GsmSeqCounter();
        for (const std::uint8_t kind : {7, 8, 0x80, 0xFF}) {
            EXPECT_FALSE(Build(0, kind)) << int(kind);
        }
        const auto pastTheTable = static_cast<std::uint16_t>(devices.Access().Length());
        EXPECT_FALSE(Build(pastTheTable, 3));
        EXPECT_EQ(inject.Waiting(), 0u);
        EXPECT_EQ(gsm.GsmSeqCounter(), counter);
        EXPECT_EQ(Record(0).C_GsmReq, gsmReq);
        EXPECT_EQ(Record(0).C_GsmSeq, 0x77);
        BuildAndTake(0, 0);  // the next test round starts from another counter
    }
}

// ---- answers ---------------------------------------------------------------------------------

// The log line of each answer after a request, and whether it is kept from the station.
TEST_F(GsmFixture, AnswersAreDescribed) {
    SetGsmReq(0, 1);
    struct Case {
        std::string frame;  // without the CRC
        std::string text;
        bool consumed;
    };
    std::vector<Case> cases = {
        // Balance: bytes 10..11 little-endian, byte 12 the SIM.
        {"FE 0C 03 01 02 03 00 02 44 00 96 00 01", "Пульт.N-1/2/3 Баланс SIM1:150 руб.", false},
        {"FE 0C 03 01 02 03 00 02 44 00 96 00 02", "Пульт.N-1/2/3 Баланс SIM2:150 руб.", false},
        {"FE 0C 03 01 02 03 00 02 44 00 00 01 01", "Пульт.N-1/2/3 Баланс SIM1:256 руб.", false},
        {"FE 0C 03 01 02 03 00 02 44 00 01 00 01", "Пульт.N-1/2/3 Баланс SIM1:1 руб.", false},
        {"FE 0C 03 01 02 03 00 02 44 00 FE FF 01", "Пульт.N-1/2/3 Баланс SIM1:65534 руб.", false},
        {"FE 0C 03 01 02 03 00 02 44 00 00 00 01", "Пульт.N-1/2/3 Баланс SIM1:Не определен!",
         false},
        {"FE 0C 03 01 02 03 00 02 44 00 FF FF 02", "Пульт.N-1/2/3 Баланс SIM2:Выполняется!", true},
        {"FE 0C 03 01 02 03 00 02 44 00 FF FF 00", "Пульт.N-1/2/3 Баланс Выполняется!", true},
        {"FE 0C 03 01 02 03 00 02 44 00 96 00 03", "Пульт.N-1/2/3 Баланс 150 руб.", false},
        // Balance below its limit: byte 10 the SIM, with its own spacing.
        {"FE 0A 03 01 02 03 00 02 32 00 01", "Пульт.N-1/2/3 Баланс SIM1 :Ниже допустимого!", false},
        {"FE 0A 03 01 02 03 00 02 32 00 02", "Пульт.N-1/2/3 Баланс SIM2 Ниже допустимого!", false},
        {"FE 0A 03 01 02 03 00 02 32 00 00", "Пульт.N-1/2/3 Баланс Ниже допустимого!", false},
        // Pay switch: any length, the texts in their quotes.
        {"FE 09 03 01 02 03 00 02 7D 01", "Пульт.N-1/2/3 Исполнено:\"Выкл.За неуплату.\"", false},
        {"FE 09 03 01 02 03 00 02 7D 02", "Пульт.N-1/2/3 Исполнено:\"Вкл.после неуплаты.\"", false},
        {"FE 0C 03 01 02 03 00 02 7D 02 11 22 33",
         "Пульт.N-1/2/3 Исполнено:\"Вкл.после неуплаты.\"", false},
        {"FE 09 03 01 02 03 00 02 7D 03", "Пульт.N-1/2/3 Исполнено:", false},
        // The number is the frame's own.
        {"FE 09 03 C8 00 FF 00 02 7D 01", "Пульт.N-200/0/255 Исполнено:\"Выкл.За неуплату.\"",
         false},
    };
    // Signal level of each SIM: 0 unknown, then poor up to 5, fair up to 17, good from 18.
    const std::pair<std::uint8_t, const char*> levels[] = {
        {0, "Не определен!"},     {1, "1 ед.(Плохо)"},    {5, "5 ед.(Плохо)"},
        {6, "6 ед.(Удовл.)"},     {17, "17 ед.(Удовл.)"}, {18, "18 ед.(Хорошо)"},
        {255, "255 ед.(Хорошо)"},
    };
    for (const auto& [level, text] : levels) {
        for (const std::uint8_t sim : {1, 2}) {
            cases.push_back({"FE 0A 03 01 02 03 00 02 45 " + H(level) + " " + H(sim),
                             "Пульт.N-1/2/3 Уровень сигн. SIM" + std::to_string(sim) + ":" + text,
                             false});
        }
    }
    cases.push_back(
        {"FE 0A 03 01 02 03 00 02 45 12 00", "Пульт.N-1/2/3 Уровень сигн. 18 ед.(Хорошо)", false});
    // Channel in use: type 0..2 and channel 1..4; an unlisted value adds nothing at its place.
    const char* types[] = {" Тип:LAN, Канал:", " Тип:GSM SIM1 Канал:", " Тип:GSM SIM2 Канал:"};
    for (std::uint8_t type = 0; type <= 2; ++type) {
        for (std::uint8_t channel = 1; channel <= 4; ++channel) {
            cases.push_back(
                {"FE 0A 03 01 02 03 00 02 46 " + H(type) + " " + H(channel),
                 std::string("Пульт.N-1/2/3") + types[type] + "IP" + std::to_string(channel),
                 false});
        }
    }
    cases.push_back({"FE 0A 03 01 02 03 00 02 46 00 00", "Пульт.N-1/2/3 Тип:LAN, Канал:", false});
    cases.push_back({"FE 0A 03 01 02 03 00 02 46 00 05", "Пульт.N-1/2/3 Тип:LAN, Канал:", false});
    cases.push_back({"FE 0A 03 01 02 03 00 02 46 03 02", "Пульт.N-1/2/3IP2", false});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        const Described described = Describe(FrameWithCrc(c.frame));
        EXPECT_EQ(described.lines, std::vector<std::string>{c.text});
        EXPECT_EQ(described.consumed, c.consumed);
    }
    // The line as the log view gets it: the time, a blank, the text.
    Describe(FrameWithCrc("FE 09 03 01 02 03 00 02 7D 01"));
    EXPECT_EQ(notifier.LogLines(),
              std::vector<std::string>{"7:8:9 Пульт.N-1/2/3 Исполнено:\"Выкл.За неуплату.\""});
}

// Frames that are no GSM answer worth a line: nothing is logged, and none is kept from the
// station (BalanceGsmOff is off).
TEST_F(GsmFixture, OtherFramesLogNothing) {
    SetGsmReq(0, 1);
    struct Case {
        const char* name;
        Frame frame;
    };
    const Case cases[] = {
        {"balance with L 11", FrameWithCrc("FE 0B 03 01 02 03 00 02 44 00 96 00")},
        {"balance with L 13", FrameWithCrc("FE 0D 03 01 02 03 00 02 44 00 96 00 01 00")},
        {"balance running with L 13", FrameWithCrc("FE 0D 03 01 02 03 00 02 44 00 FF FF 01 00")},
        {"balance low with L 11", FrameWithCrc("FE 0B 03 01 02 03 00 02 32 00 01 00")},
        {"signal with L 9", FrameWithCrc("FE 09 03 01 02 03 00 02 45 12")},
        {"signal with L 11", FrameWithCrc("FE 0B 03 01 02 03 00 02 45 12 01 00")},
        {"channel with L 12", FrameWithCrc("FE 0C 03 01 02 03 00 02 46 00 01 00 00")},
        {"an alarm", FrameWithCrc("FE 0A 03 01 02 03 00 02 01 81 05")},
        {"bad CRC", FrameWithCrc("FE 0C 03 01 02 03 00 02 44 00 96 00 01", true)},
        {"bad CRC, running", FrameWithCrc("FE 0C 03 01 02 03 00 02 44 00 FF FF 01", true)},
        {"bad CRC, pay switch", FrameWithCrc("FE 09 03 01 02 03 00 02 7D 01", true)},
        {"another marker", FrameWithCrc("EF 0C 03 01 02 03 00 02 44 00 96 00 01")},
        {"a length past the buffer", FrameWithCrc("FE 7F 03 01 02 03 00 02 7D 01")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Described described = Describe(c.frame);
        EXPECT_TRUE(described.lines.empty()) << described.lines.front();
        EXPECT_FALSE(described.consumed);
    }
}

// Without any request for the device its answers pass unlogged to the station, even a balance
// query still running.
TEST_F(GsmFixture, NoRequestNoLine) {
    SetGsmReq(0, 0);
    for (const char* frame :
         {"FE 0C 03 01 02 03 00 02 44 00 96 00 01", "FE 0C 03 01 02 03 00 02 44 00 FF FF 01",
          "FE 0A 03 01 02 03 00 02 45 12 01", "FE 09 03 01 02 03 00 02 7D 01"}) {
        SCOPED_TRACE(frame);
        const Described described = Describe(FrameWithCrc(frame));
        EXPECT_TRUE(described.lines.empty());
        EXPECT_FALSE(described.consumed);
    }
    // The request of another device does not count for this one.
    SetGsmReq(1, 1);
    EXPECT_TRUE(Describe(FrameWithCrc("FE 0C 03 01 02 03 00 02 44 00 96 00 01"), 0).lines.empty());
}

// With BalanceGsmOff every sound balance frame of the right length is kept from the station,
// whether the device had a request (logged) or not (silent); nothing else is.
TEST_F(GsmFixture, BalanceGsmOffConsumesEveryBalanceFrame) {
    options.BalanceGsmOff = 1;
    struct Case {
        const char* name;
        Frame frame;
        bool consumed;
    };
    const Case cases[] = {
        {"balance", FrameWithCrc("FE 0C 03 01 02 03 00 02 44 00 96 00 01"), true},
        {"balance unknown", FrameWithCrc("FE 0C 03 01 02 03 00 02 44 00 00 00 02"), true},
        {"balance running", FrameWithCrc("FE 0C 03 01 02 03 00 02 44 00 FF FF 01"), true},
        {"balance of SIM 3", FrameWithCrc("FE 0C 03 01 02 03 00 02 44 00 96 00 03"), true},
        {"balance low", FrameWithCrc("FE 0A 03 01 02 03 00 02 32 00 01"), true},
        {"balance with L 11", FrameWithCrc("FE 0B 03 01 02 03 00 02 44 00 96 00"), false},
        {"balance low with L 11", FrameWithCrc("FE 0B 03 01 02 03 00 02 32 00 01 00"), false},
        {"balance with a bad CRC", FrameWithCrc("FE 0C 03 01 02 03 00 02 44 00 96 00 01", true),
         false},
        {"balance under another marker", FrameWithCrc("EF 0C 03 01 02 03 00 02 44 00 96 00 01"),
         false},
        {"signal", FrameWithCrc("FE 0A 03 01 02 03 00 02 45 12 01"), false},
        {"channel", FrameWithCrc("FE 0A 03 01 02 03 00 02 46 00 01"), false},
        {"pay switch", FrameWithCrc("FE 09 03 01 02 03 00 02 7D 01"), false},
        {"an alarm", FrameWithCrc("FE 0A 03 01 02 03 00 02 01 81 05"), false},
    };
    for (const std::uint8_t gsmReq : {1, 0}) {
        SetGsmReq(0, gsmReq);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (gsmReq ? " after a request" : " without one"));
            const Described described = Describe(c.frame);
            EXPECT_EQ(described.consumed, c.consumed);
            if (gsmReq == 0) {
                EXPECT_TRUE(described.lines.empty());
            }
        }
    }
    SetGsmReq(0, 1);
    EXPECT_EQ(Describe(FrameWithCrc("FE 0C 03 01 02 03 00 02 44 00 96 00 01")).lines,
              std::vector<std::string>{"Пульт.N-1/2/3 Баланс SIM1:150 руб."});
}

}  // namespace
}  // namespace kv
