// The real program as a Sur-Gard receiver: the Sur-Gard edition's executable with one registered
// panel, a simulated panel over UDP, and a simulated receiver on the automation side over TCP that
// takes the Contact ID lines and acknowledges each.

#include "tests/e2e/e2e_support.h"
#include "tests/support/sim_surgard_receiver.h"

namespace kv::e2e {
namespace {

using test::SimSurGardReceiver;

std::string Line(const std::string& text) {
    return text + '\x14';
}

class SurGardProgramTest : public ProgramFolderTest {
protected:
    void SetUp() override {
        receiver = SimSurGardReceiver::ListenTcp();
        Prepare(KV_SURGARD_EXE, SurGardName,
                "SurGard_Com_En=0\nComboBoxSurGard_IP=127.0.0.1\nSurGard_Port_TCP=" +
                    std::to_string(receiver->port()) +
                    "\nSurGard_channel_Edit=99\nSurGard_line_Edit=1\nSurGard_timeout_Edit=3000\n");
    }

    SimPanelConfig Panel() const {
        SimPanelConfig config = PanelConfig(ports[0]);
        config.eventSeq = 0x40;
        return config;
    }

    // Panel 1/2/3 registered with an in-process server, written as the program's device file.
    void RegisterPanel() {
        test::LinkServer server;
        server->options.RegistrationActive = 1;
        SimPanelConfig config = Panel();
        config.serverPort = server.Port(0);
        SimPanel panel(config);
        const test::Exchange registration = panel.Register();
        ASSERT_TRUE(registration.Ok()) << test::Describe(registration);
        ASSERT_TRUE(panel.SendKeepAlive(1).Ok());
        state = panel.State();
        server->Stop();
        const FileResult saved = SaveNdx(server->table, devices());
        ASSERT_TRUE(saved.ok) << saved.error;
    }

    // The receiver's ACKs the program has read, as its debug output names them.
    static int AcksRead(const Program& program) {
        const std::string errors = program.Errors();
        const std::string ack = "квитанция: [0x06]";
        int count = 0;
        for (auto at = errors.find(ack); at != std::string::npos; at = errors.find(ack, at + 1)) {
            ++count;
        }
        return count;
    }

    void Stop(Program& program) {
        program.Terminate();
        const auto status = program.Wait(10s);
        ASSERT_TRUE(status.has_value()) << program.Errors();
        EXPECT_EQ(*status, 0) << program.Errors();
    }

    std::unique_ptr<SimSurGardReceiver> receiver;
    test::SimPanelState state;
};

TEST_F(SurGardProgramTest, PanelEventsAndKeepAlivesReachTheReceiverAsContactIdLines) {
    RegisterPanel();
    Program program(dir.path(), "surgard", SurGardName);
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(WaitListening(program));

    SimPanel panel(Panel());
    panel.Restore(state);
    // An alarm of group 0 in zones 1 and 3 (mask 0x05 in one mask byte).
    const test::Exchange alarm = panel.SendEvent(0x01, {0x81, 0x05});
    ASSERT_TRUE(alarm.Ok()) << test::Describe(alarm) << program.Errors();
    ASSERT_TRUE(receiver->WaitForLines(2)) << program.Errors();
    EXPECT_EQ(receiver->Texts(), (std::vector<std::string>{Line("5991 180203E13000001"),
                                                           Line("5991 180203E13000003")}));

    // Each fresh keep-alive brings one test line; its group byte 0x80 adds no thousands to the
    // account and is written as its first two digits. A repeated keep-alive brings none.
    ASSERT_TRUE(panel.SendKeepAlive(2).Ok());
    ASSERT_TRUE(receiver->WaitForLines(3)) << program.Errors();
    ASSERT_TRUE(panel.SendKeepAlive(2).Ok());
    ASSERT_TRUE(panel.SendKeepAlive(3).Ok());
    ASSERT_TRUE(receiver->WaitForLines(4)) << program.Errors();
    const std::vector<std::string> texts = receiver->Texts();
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[2], Line("5991 180203R60212   "));
    EXPECT_EQ(texts[3], Line("5991 180203R60212   "));
    EXPECT_TRUE(receiver->Malformed().empty());

    // The Sur-Gard output owns the station side: no station port, so no partner link.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "CNCA0")));

    program.Terminate();
    const auto status = program.Wait(10s);
    ASSERT_TRUE(status.has_value()) << program.Errors();
    EXPECT_EQ(*status, 0) << program.Errors();
    EXPECT_EQ(receiver->LineCount(), 4u);
}

}  // namespace
}  // namespace kv::e2e

namespace kv::e2e {
namespace {

// Three alarms the panel was told are delivered, while the receiver does not answer (or cannot
// be reached at all); then a stop. They wait in the device file, and once the program runs again
// with the receiver answering, every line of the three arrives, in order, each once.
class SurGardRestartTest : public SurGardProgramTest,
                           public ::testing::WithParamInterface<bool /* unreachable */> {};

TEST_P(SurGardRestartTest, EveryLineOfAlarmsAcknowledgedToThePanelArrivesAfterTheRestart) {
    const bool unreachable = GetParam();
    RegisterPanel();
    if (unreachable) {
        receiver->GoAway();
    } else {
        receiver->SetReply(test::SurGardReply::Silence);
    }
    {
        Program program(dir.path(), "first", SurGardName);
        ASSERT_TRUE(program.Started());
        ASSERT_TRUE(WaitListening(program));
        SimPanel panel(Panel());
        panel.Restore(state);
        // Zone 1; zones 2 and 3; zone 4.
        for (const std::uint8_t mask : {0x01, 0x06, 0x08}) {
            const test::Exchange alarm = panel.SendEvent(0x01, {0x81, mask});
            ASSERT_TRUE(alarm.Ok()) << test::Describe(alarm) << program.Errors();
        }
        state = panel.State();
        if (!unreachable) {
            ASSERT_TRUE(receiver->WaitForLines(2)) << program.Errors();
        }
        Stop(program);
    }
    EXPECT_EQ(StationQueueCount(RecordIn(devices(), state.slot)), 3);

    const std::size_t before = receiver->LineCount();
    receiver->SetReply(test::SurGardReply::Ack);
    if (unreachable) {
        ASSERT_TRUE(receiver->ComeBack());
    }
    {
        Program program(dir.path(), "second", SurGardName);
        ASSERT_TRUE(program.Started());
        ASSERT_TRUE(receiver->WaitForLines(before + 4)) << program.Errors();
        // The program has read the last ACK before the stop. That the receiver has sent it is not
        // enough: a stop that comes first leaves the line queued, to be sent again at the next
        // start. Each ACK the program reads shows in its debug output.
        ASSERT_TRUE(test::WaitUntil([&] { return AcksRead(program) >= 4; }, 20s))
            << program.Errors();
        Stop(program);
    }
    const std::vector<std::string> texts = receiver->Texts();
    EXPECT_EQ(
        std::vector<std::string>(texts.begin() + static_cast<long>(before), texts.end()),
        (std::vector<std::string>{Line("5991 180203E13000001"), Line("5991 180203E13000002"),
                                  Line("5991 180203E13000003"), Line("5991 180203E13000004")}));
    EXPECT_TRUE(receiver->Malformed().empty());
    // All of them were acknowledged: none waits for a later start.
    EXPECT_EQ(StationQueueCount(RecordIn(devices(), state.slot)), 0);
}

INSTANTIATE_TEST_SUITE_P(Receiver, SurGardRestartTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Unreachable") : std::string("Silent");
                         });

}  // namespace
}  // namespace kv::e2e
