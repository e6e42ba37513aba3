// GSM requests end to end inside the process: built by the server, forwarded by the real station
// thread to a simulated panel over loopback UDP, the panel's answers logged by the dispatcher and
// passed on to (or kept from) a simulated station on the real virtual pair.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "tests/support/hex.h"
#include "tests/support/sim_panel.h"
#include "tests/support/station_link.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::ByteString;
using test::Expected;
using test::HexOf;
using test::NextFrame;
using test::SimPanel;
using test::StationBytes;
using test::StationLink;

const std::string Idle1 = Expected("FE 04 01 01 00");

std::string H(std::uint8_t value) {
    return test::Hex(&value, 1);
}

// The station thread asks the server's own GSM requests for the pay commands.
void UseServerGsmRequests(StationLink& link) {
    link.hooks.BuildGsmRequest = [&link](TableAccess& table, std::uint16_t slot,
                                         std::uint8_t kind) {
        link.server->gsm.BuildGsmRequest(table, slot, kind);
    };
}

// The panel 1/2/3 of the recorded registration session in slot 0, its link ok and the last event
// passed on carrying seq 0.
std::unique_ptr<SimPanel> RegisteredPanel(StationLink& link) {
    auto panel = std::make_unique<SimPanel>(test::VectorSessionConfig(link.server.Port(0)));
    link.server->options.RegistrationActive = 1;
    const test::Exchange exchange = panel->Register();
    link.server->options.RegistrationActive = 0;
    EXPECT_TRUE(exchange.Ok()) << test::Describe(exchange);
    EXPECT_EQ(exchange.slot, 0);
    link.Edit(0, [](DeviceRecord& record) {
        record.C_Link = LinkOk;
        record.C_EventSeq = 0x00;
    });
    link.server.notifier.Clear();  // the registration's own lines
    return panel;
}

bool BuildRequest(StationLink& link, std::uint8_t kind) {
    TableAccess table = link.server->table.Access();
    return link.server->gsm.BuildGsmRequest(table, 0, kind);
}

// A panel that answers every command with the balance `balance` of the SIM the command names,
// under the command's seq.
test::SimPanel::CommandAnswer BalanceAnswer(std::uint16_t balance) {
    return [balance](const ByteString& command) -> std::optional<ByteString> {
        return test::WithLengthAndCrc({0xFE, 0, 0x03, 0x01, 0x02, 0x03, 0x00, command[7], 0x44,
                                       0x00, static_cast<std::uint8_t>(balance & 0xFF),
                                       static_cast<std::uint8_t>(balance >> 8), command[9]});
    };
}

// The station thread wrote nothing in answer to what it handled last.
::testing::AssertionResult Silent(StationLink& link) {
    if (!link.WaitHandled()) return ::testing::AssertionFailure() << "the thread made no passes";
    const StationBytes written = link.station->ExpectSilence(50ms);
    if (written.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "written: " << HexOf(written);
}

bool Logged(StationLink& link, const std::string& text) {
    const auto texts = link.server.notifier.LogTexts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// A balance request for SIM 1: its seq moves off the last event's 0 to 2, it goes to the panel
// only, and the panel's answer of 150 is logged; it reaches the station on the next poll unless
// BalanceGsmOff keeps balance answers from it.
TEST(GsmStationTest, BalanceRequestAndItsAnswer) {
    for (const std::uint8_t balanceOff : {0, 1}) {
        SCOPED_TRACE("BalanceGsmOff " + std::to_string(balanceOff));
        StationLink link;
        UseServerGsmRequests(link);
        auto panel = RegisteredPanel(link);
        link.server->options.BalanceGsmOff = balanceOff;
        const ByteString answer = Bytes("FE 0C 03 01 02 03 00 02 44 00 96 00 01 C4");
        panel->AnswerLinkCommandsWith([&](const ByteString&) { return answer; });

        ASSERT_TRUE(BuildRequest(link, 3));
        const auto request = link.server->comInject.Front();
        ASSERT_TRUE(request);
        EXPECT_EQ(test::Hex(request->data(), (*request)[1] + 2u),
                  "FE 09 03 01 02 03 00 02 7E 01 45");
        EXPECT_EQ(link.Record(0).C_GsmReq, 1);
        EXPECT_EQ(link.Record(0).C_GsmSeq, 0x02);
        const std::uint8_t seqArm = link.Record(0).C_SeqArm;
        link.Start();

        const auto command = panel->AwaitLinkCommand();
        ASSERT_TRUE(command);
        EXPECT_EQ(HexOf(command->plain), "EA 09 03 01 02 03 00 02 7E 01 1A");
        EXPECT_TRUE(command->acknowledged) << test::Describe(*command);
        EXPECT_TRUE(Silent(link)) << "an injected request is not the station's to acknowledge";
        EXPECT_EQ(link.server->comInject.Waiting(), 0u);
        EXPECT_EQ(link.server.notifier.LogTexts(),
                  std::vector<std::string>{"Пульт.N-1/2/3 Баланс SIM1:150 руб."});

        ASSERT_TRUE(link.station->Poll(1));
        if (balanceOff) {
            EXPECT_EQ(NextFrame(*link.station), Idle1);
            continue;
        }
        const std::string seq = H(static_cast<std::uint8_t>(seqArm + 1));
        EXPECT_EQ(NextFrame(*link.station),
                  Expected("FE 0C 03 01 02 03 00 " + seq + " 44 00 96 00 01"));
        ASSERT_TRUE(link.station->Ack(1, static_cast<std::uint8_t>(seqArm + 1)));
        EXPECT_TRUE(Silent(link));
        EXPECT_EQ(link.Record(0).C_EventSeq, 0x02);

        // The next request carries the counter's next value.
        ASSERT_TRUE(BuildRequest(link, 4));
        const auto next = panel->AwaitLinkCommand();
        ASSERT_TRUE(next);
        EXPECT_EQ(HexOf(next->plain), Expected("EA 09 03 01 02 03 00 03 7E 02"));
    }
}

// An answer saying the balance query still runs is logged and kept from the station; the later
// answer with the balance goes on as usual.
TEST(GsmStationTest, RunningBalanceQueryIsLoggedButNotQueued) {
    StationLink link;
    UseServerGsmRequests(link);
    auto panel = RegisteredPanel(link);
    panel->AnswerLinkCommandsWith(BalanceAnswer(0xFFFF));
    const std::uint8_t seqArm = link.Record(0).C_SeqArm;
    link.Start();

    ASSERT_TRUE(BuildRequest(link, 4));
    const auto running = panel->AwaitLinkCommand();
    ASSERT_TRUE(running);
    EXPECT_EQ(HexOf(running->plain), Expected("EA 09 03 01 02 03 00 02 7E 02"));
    EXPECT_EQ(HexOf(running->answerPlain), Expected("FE 0C 03 01 02 03 00 02 44 00 FF FF 02"));
    EXPECT_TRUE(running->acknowledged) << "a consumed answer is still acknowledged";
    EXPECT_EQ(link.server.notifier.LogTexts(),
              std::vector<std::string>{"Пульт.N-1/2/3 Баланс SIM2:Выполняется!"});
    ASSERT_TRUE(link.station->Poll(1));
    EXPECT_EQ(NextFrame(*link.station), Idle1);

    panel->AnswerLinkCommandsWith(BalanceAnswer(0x0123));
    ASSERT_TRUE(BuildRequest(link, 4));
    const auto done = panel->AwaitLinkCommand();
    ASSERT_TRUE(done);
    EXPECT_EQ(HexOf(done->plain), Expected("EA 09 03 01 02 03 00 03 7E 02"));
    EXPECT_TRUE(done->acknowledged);
    EXPECT_TRUE(Logged(link, "Пульт.N-1/2/3 Баланс SIM2:291 руб."));
    ASSERT_TRUE(link.station->Poll(1));
    EXPECT_EQ(NextFrame(*link.station),
              Expected("FE 0C 03 01 02 03 00 " + H(static_cast<std::uint8_t>(seqArm + 1)) +
                       " 44 00 23 01 02"));
}

// The station's 0x69 and 0x68 are answered to the station here and passed on to the panel as the
// GSM requests 7D 01 (off for non-payment) and 7D 02 (on again); the panel's answers are logged
// and reach the station like any event.
TEST(GsmStationTest, PayCommandsSwitchThePanel) {
    // The full pause: the station's acknowledgement is awaited that long before the request.
    StationLink link(Timing{}.stationResendPause);
    UseServerGsmRequests(link);
    auto panel = RegisteredPanel(link);
    std::uint8_t seqArm = link.Record(0).C_SeqArm;
    link.Start();
    test::SimStation& station = *link.station;

    struct Case {
        std::uint8_t code;
        std::uint8_t stationSeq;
        std::string answer;   // to the station
        std::uint8_t gsmSeq;  // of the request to the panel
        std::string request;  // command and argument
        std::string text;
        std::uint8_t mark;
    };
    const Case cases[] = {
        // The counter's 0 is the last event's seq: the request carries 2.
        {0x69, 0x21, "08", 0x02, "7D 01", "Пульт.N-1/2/3 Исполнено:\"Выкл.За неуплату.\"", 1},
        {0x68, 0x22, "07", 0x03, "7D 02", "Пульт.N-1/2/3 Исполнено:\"Вкл.после неуплаты.\"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(H(c.code));
        link.server.notifier.Clear();
        ASSERT_TRUE(station.Command(0x03, {1, 2, 3, 0, c.stationSeq, c.code}));
        const std::string answer =
            Expected("FE 08 03 01 02 03 00 " + H(c.stationSeq) + " " + c.answer);
        // The station acknowledges the answer at once, as a station program does; the request
        // the answer brought waits for that instead of counting as a foreign frame, so the
        // answer goes once and the request follows it to the panel.
        EXPECT_EQ(NextFrame(station), answer);
        ASSERT_TRUE(station.Ack(1, c.stationSeq));
        EXPECT_TRUE(Silent(link));
        EXPECT_EQ(link.Record(0).NonPaymentOff, c.mark);

        const auto command = panel->AwaitLinkCommand();
        ASSERT_TRUE(command);
        EXPECT_EQ(HexOf(command->plain),
                  Expected("EA 09 03 01 02 03 00 " + H(c.gsmSeq) + " " + c.request));
        EXPECT_TRUE(command->acknowledged) << test::Describe(*command);
        EXPECT_EQ(link.Record(0).C_GsmSeq, c.gsmSeq);
        EXPECT_EQ(link.server.notifier.LogTexts(), std::vector<std::string>{c.text});

        seqArm = static_cast<std::uint8_t>(seqArm + 1);
        ASSERT_TRUE(station.Poll(1));
        EXPECT_EQ(NextFrame(station),
                  Expected("FE 09 03 01 02 03 00 " + H(seqArm) + " " + c.request));
        ASSERT_TRUE(station.Ack(1, seqArm));
        EXPECT_TRUE(Silent(link));
        EXPECT_EQ(link.Record(0).C_EventSeq, c.gsmSeq);
    }
    EXPECT_EQ(panel->LinkCommands().size(), 2u);
}

}  // namespace
}  // namespace kv
