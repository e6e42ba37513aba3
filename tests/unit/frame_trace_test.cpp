// Log and trace lines: their exact texts, the switches that gate them, and the traffic filter.

#include <gtest/gtest.h>

#include "core/frame_trace.h"
#include "tests/support/hex.h"
#include "tests/support/recording_notifier.h"

namespace kv {
namespace {

using test::Bytes;
using test::FrameOf;

class TraceTest : public ::testing::Test {
protected:
    TraceTest() {
        timing.now = [] { return LocalTime{2026, 1, 2, 9, 5, 7}; };
        options.OutEthern = 1;
        options.TrafficOn = 1;
        options.OutCom = 1;
    }
    std::vector<std::string> Lines() { return notifier.TrafficLines(); }

    LinkOptions options;
    Timing timing;
    test::RecordingNotifier notifier;
    LinkLog log{options, notifier, timing};
    FrameTrace trace{log};
};

TEST_F(TraceTest, LineFormats) {
    const Frame poll = FrameOf(Bytes("FE 04 01 01 00 65"));
    trace.TraceComFrame(poll, true);
    trace.TraceComFrame(poll, false);
    options.COMpust = 1;  // idle polls (L = 4) are not traced
    trace.TraceComFrame(poll, true);
    trace.TraceComFrame(FrameOf(Bytes("FE 05 01 01 00 00 00")), false);

    options.OutCryptTlg = 1;
    const Frame ack = FrameOf(Bytes("EA 07 E2 6E AE 0D 4F 96 AF 81 11 22"));
    trace.TraceEthernFrame(ack, "127.0.0.1", 5000, true, true, true);
    trace.TraceEthernFrame(ack, "10.1.2.3", 77, false, false, false);

    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           "9:5:7(COM)R:FE 04 01 01 00 65 ",
                           "9:5:7(COM)W:FE 04 01 01 00 65 ",
                           "9:5:7(COM)W:FE 05 01 01 00 00 00 ",
                           "9:5:7(E)W127.0.0.1[5000]:EA 07 E2 6E AE 0D 4F 96 AF 81 ",
                           "9:5:7(E)R10.1.2.3[77]:EA 07 E2 6E AE 0D 4F 96 AF ",
                       }));
}

TEST_F(TraceTest, DumpNeverPassesTheBuffer) {
    Frame frame{};
    frame[0] = 0xE9;
    frame[1] = 0xFF;
    const std::string dump = DumpFrame(frame, true);
    EXPECT_EQ(dump.size(), 128u * 3);
    EXPECT_EQ(DumpFrame(frame, false).size(), 128u * 3);
}

TEST_F(TraceTest, SwitchesGateTheLines) {
    struct Case {
        std::uint8_t outEthern, trafficOn, outCrypt;
        bool enciphered;
        bool shown;
    };
    const Frame frame = FrameOf(Bytes("E9 03 55 0B 00"));
    for (const Case c :
         {Case{1, 1, 0, false, true}, Case{1, 1, 0, true, false}, Case{1, 1, 1, true, true},
          Case{0, 1, 1, false, false}, Case{1, 0, 1, false, false}}) {
        notifier.Clear();
        options.OutEthern = c.outEthern;
        options.TrafficOn = c.trafficOn;
        options.OutCryptTlg = c.outCrypt;
        trace.TraceEthernFrame(frame, "127.0.0.1", 1, false, c.enciphered, false);
        trace.TraceEthernFrame2(frame, "127.0.0.1", 1, false, c.enciphered, false);
        EXPECT_EQ(Lines().size(), c.shown ? 2u : 0u)
            << int(c.outEthern) << int(c.trafficOn) << int(c.outCrypt) << c.enciphered;
    }
    notifier.Clear();
    options.OutCryptTlg = 0;
    options.OutEthern = 1;
    options.TrafficOn = 1;
    trace.TraceEthernFrame(FrameOf(Bytes("EE 03 AA 00 00")), "127.0.0.1", 1, false, false, false);
    trace.TraceEthernFrame2(FrameOf(Bytes("EE 03 AA 00 00")), "127.0.0.1", 1, false, false, false);
    EXPECT_EQ(Lines().size(), 1u);  // only the unfiltered trace shows EE xx AA frames
}

TEST_F(TraceTest, LogLinesAndTheirSwitches) {
    log.LogMessage("A");
    log.LogTrace("B");  // neither registration nor debug mode: not shown
    options.Memo1Stop = 1;
    log.LogMessage("C");
    options.RegistrationActive = 1;
    log.LogTrace("D");  // registration shows trace lines even while the log is paused
    options.RegistrationActive = 0;
    options.DebugMode = 1;
    log.LogTrace("E");  // debug mode does not, while paused
    options.Memo1Stop = 0;
    log.LogTrace("F");
    log.Okno("route add");
    options.DebugMode = 0;
    log.Okno("hidden");
    EXPECT_EQ(notifier.LogLines(),
              (std::vector<std::string>{"9:5:7 A", "9:5:7 D", "9:5:7 F", "route add"}));
}

// Each row: what is traced, from where, and whether it passes; the filter is on 1/0/0, slot
// 00 05, and starts having learned nothing.
TEST_F(TraceTest, FilterPicksOnePanelAndLearnsItsAddress) {
    struct Step {
        const char* frame;
        const char* ip;
        std::uint16_t port;
        bool enciphered;
        bool passes;
        const char* learnedAfter;
    };
    trace.filter.on = 1;
    trace.filter.slotHigh = 0;
    trace.filter.slotLow = 5;
    trace.filter.number[0] = 1;
    const Step steps[] = {
        {"E9 03 55 0B 00", "10.0.0.9", 9, true, false, ""},               // address not learned yet
        {"EF 1B 55 07 01 00 00", "10.0.0.9", 9, true, true, "10.0.0.9"},  // registration teaches
        {"E9 03 55 0B 00", "10.0.0.9", 9, true, true, "10.0.0.9"},
        {"E9 03 55 0B 00", "10.0.0.8", 9, true, false, "10.0.0.9"},
        {"EA 0D 00 05 00", "10.0.0.8", 1, true, true, "10.0.0.9"},  // by slot number
        {"EA 0D 00 06 00", "10.0.0.8", 1, true, false, "10.0.0.9"},
        {"EA 0D 00 06 00", "10.0.0.9", 9, true, true, "10.0.0.9"},  // or by address
        {"EF 1B 55 07 02 00 00", "10.0.0.7", 7, true, false, "10.0.0.9"},
        {"EF 03 55 0B 00", "10.0.0.7", 7, true, false, "10.0.0.9"},
        {"12 34 56", "10.0.0.7", 7, true, true, "10.0.0.9"},  // unknown marker: always
        {"E9 07 55 08 01 00 00 01", "10.0.0.6", 6, false, true, "10.0.0.6"},  // plain, by number
        {"FE 0A 03 01 00 00 00", "10.0.0.5", 5, false, true, "10.0.0.5"},     // [2] != 55: [3..5]
        {"FE 0A 03 02 00 00 00", "10.0.0.4", 4, false, false, "10.0.0.5"},
        {"E9 07 55 04 00 00", "10.0.0.4", 4, false, false, "10.0.0.5"},  // ident: by address
        {"E9 07 55 04 00 00", "10.0.0.5", 5, false, true, "10.0.0.5"},
        {"33 07 55 04 00 00", "10.0.0.4", 4, false, true, "10.0.0.5"},
        {"EF 03 55 0B 00", "10.0.0.5", 5, true, true, "10.0.0.5"},   // other command: by address
        {"EF 03 55 0B 00", "10.0.0.5", 6, true, false, "10.0.0.5"},  // the port counts too
        {"EA 0D 01 05 00", "10.0.0.8", 1, true, false, "10.0.0.5"},  // slot's high byte differs
        {"EF 1B 55 87 02 00 00", "10.0.0.3", 3, true, false, "10.0.0.5"},
        {"EF 1B 55 87 01 00 00", "10.0.0.3", 3, true, true, "10.0.0.3"},  // code 87 teaches too
        {"E9 03 55 0B 00", "10.0.0.3", 3, true, true, "10.0.0.3"},
    };
    for (const Step& step : steps) {
        notifier.Clear();
        options.OutCryptTlg = 1;
        trace.TraceEthernFrame(FrameOf(Bytes(step.frame)), step.ip, step.port, false,
                               step.enciphered, false);
        EXPECT_EQ(Lines().size(), step.passes ? 1u : 0u) << step.frame << " from " << step.ip;
        EXPECT_EQ(trace.filter.LearnedIp(), step.learnedAfter) << step.frame;
    }
}

TEST_F(TraceTest, SerialLinesNeedOutComAndTrafficOnAndNothingElse) {
    struct Case {
        std::uint8_t outCom, trafficOn, outEthern;
        bool shown;
    };
    // The UDP filter on another panel does not concern the serial link.
    trace.filter.on = 1;
    trace.filter.number[0] = 9;
    const Frame frame = FrameOf(Bytes("FE 05 01 01 00 00 00"));
    for (const Case c : {Case{1, 1, 1, true}, Case{1, 1, 0, true}, Case{0, 1, 1, false},
                         Case{1, 0, 1, false}, Case{0, 0, 1, false}}) {
        notifier.Clear();
        options.OutCom = c.outCom;
        options.TrafficOn = c.trafficOn;
        options.OutEthern = c.outEthern;
        trace.TraceComFrame(frame, true);
        EXPECT_EQ(Lines(), c.shown ? std::vector<std::string>{"9:5:7(COM)R:FE 05 01 01 00 00 00 "}
                                   : std::vector<std::string>{})
            << int(c.outCom) << int(c.trafficOn) << int(c.outEthern);
    }
}

// Frames the filtered trace holds back (filter on 1/0/0, slot 00 05, nothing learned) all pass
// the station-side trace, which neither asks the filter nor teaches it an address.
TEST_F(TraceTest, StationSideTraceIgnoresTheFilter) {
    struct Case {
        const char* frame;
        bool enciphered;
    };
    options.OutCryptTlg = 1;
    trace.filter.on = 1;
    trace.filter.slotLow = 5;
    trace.filter.number[0] = 1;
    for (const Case c : {Case{"E9 03 55 0B 00", true}, Case{"EA 0D 00 06 00", true},
                         Case{"EF 1B 55 07 02 00 00", true}, Case{"FE 0A 03 02 00 00 00", false},
                         Case{"E9 07 55 04 00 00", false}}) {
        const Frame frame = FrameOf(Bytes(c.frame));
        notifier.Clear();
        trace.TraceEthernFrame(frame, "10.0.0.9", 9, false, c.enciphered, false);
        EXPECT_TRUE(Lines().empty()) << c.frame;
        trace.TraceEthernFrame2(frame, "10.0.0.9", 9, true, c.enciphered, false);
        EXPECT_EQ(Lines(),
                  std::vector<std::string>{"9:5:7(E)W10.0.0.9[9]:" + DumpFrame(frame, false)})
            << c.frame;
    }
    // A frame that would teach the filtered trace teaches this one nothing.
    trace.TraceEthernFrame2(FrameOf(Bytes("EF 1B 55 07 01 00 00")), "10.0.0.9", 9, false, true,
                            false);
    trace.TraceEthernFrame2(FrameOf(Bytes("FE 0A 03 01 00 00 00")), "10.0.0.9", 9, false, false,
                            false);
    EXPECT_EQ(trace.filter.LearnedIp(), "");
    EXPECT_EQ(trace.filter.LearnedPort(), 0);
}

}  // namespace
}  // namespace kv
