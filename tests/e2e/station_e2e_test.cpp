// The real program between a panel and the station software: the standard edition's executable
// with two registered panels of one station address, a simulated panel sending events over UDP,
// and a simulated station polling on the partner link of the built-in serial pair.

#include "tests/e2e/e2e_support.h"
#include "tests/support/sim_station.h"

namespace kv::e2e {
namespace {

namespace format = test::station_format;
using test::SimStation;
using test::StationBytes;

SimPanelConfig PanelNumbered(std::uint16_t serverPort, std::uint8_t b, std::uint8_t c) {
    SimPanelConfig config;
    config.serverPort = serverPort;
    config.number = {5, b, c};
    config.id = {static_cast<std::uint8_t>(0x40 + c), 0x12};
    config.keyIn4 = {0x11, c, 0xBE, 0xEF};
    config.keyIn6 = {0x01, 0x23, c, 0x67, 0x89, 0xAB};
    // Not the record's C_EventSeq of a fresh registration, so the first event is no repeat.
    config.eventSeq = 0x40;
    config.timeout = 5s;
    return config;
}

class StationProgramTest : public ProgramFolderTest {
protected:
    void SetUp() override { Prepare(KV_STANDARD_EXE, StandardName); }

    // 5/1/1 in slot 0 and 5/2/7 in slot 1, registered with an in-process server; their links
    // are taken as reported, so the station hears only what this test makes happen.
    void RegisterPanels() {
        test::LinkServer server;
        server->options.RegistrationActive = 1;
        for (const std::uint8_t c : {1, 7}) {
            SimPanel panel(PanelNumbered(server.Port(0), c == 1 ? 1 : 2, c));
            const test::Exchange registration = panel.Register();
            ASSERT_TRUE(registration.Ok()) << test::Describe(registration);
            states.push_back(panel.State());
            localPorts.push_back(panel.LocalPort());
        }
        server->Stop();
        {
            TableAccess table = server->table.Access();
            for (DeviceRecord& record : table.Records()) record.C_Link = LinkOk;
        }
        const FileResult saved = SaveNdx(server->table, devices());
        ASSERT_TRUE(saved.ok) << saved.error;
    }

    // The program's first answer to a poll of address 5 once it runs: the station thread clears
    // the line when it starts, so the poll is repeated until one is answered, as a station
    // program polls anyway. What a late answer to an earlier poll brings after it is dropped.
    StationBytes FirstAnswer(SimStation& station, Program& program) {
        StationBytes answer;
        const bool answered = test::WaitUntil(
            [&] {
                station.Poll(5);
                const test::StationRead read = station.ReadFrame(300ms);
                if (read.Ok()) answer = read.bytes;
                return read.Ok();
            },
            20s);
        EXPECT_TRUE(answered) << program.Errors();
        station.ExpectSilence(400ms);
        return answer;
    }

    // Starts the program in the folder and opens the station's end of its serial pair.
    std::unique_ptr<SimStation> OpenStation(Program& program) {
        EXPECT_TRUE(program.Started());
        EXPECT_TRUE(WaitListening(program));
        EXPECT_TRUE(
            test::WaitUntil([&] { return std::filesystem::is_symlink(dir / "CNCA0"); }, 20s));
        return std::make_unique<SimStation>(dir / "CNCA0");
    }

    void Stop(Program& program, int signal = SIGTERM) {
        program.Terminate(signal);
        const auto status = program.Wait(10s);
        ASSERT_TRUE(status.has_value()) << program.Errors();
        if (signal == SIGTERM) {
            EXPECT_EQ(*status, 0) << program.Errors();
        }
    }

    int QueuedFor(std::size_t slot) { return StationQueueCount(RecordIn(devices(), slot)); }

    std::vector<test::SimPanelState> states;
    std::vector<std::uint16_t> localPorts;
};

const StationBytes Idle5 = {0xFE, 0x04, 0x01, 0x05, 0x00, 0x5E};

TEST_F(StationProgramTest, EventOfOnePanelReachesTheStationAndIsResentUntilAcknowledged) {
    RegisterPanels();
    ASSERT_EQ(states.size(), 2u);
    ASSERT_EQ(states[0].slot, 0);
    ASSERT_EQ(states[1].slot, 1);
    const std::uint8_t seqArm = RecordIn(devices(), 1).C_SeqArm;

    Program program(dir.path(), "station");
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(WaitListening(program));
    ASSERT_TRUE(std::filesystem::is_symlink(dir / "CNCA0"));
    SimStation station(dir / "CNCA0");

    const StationBytes idle = {0xFE, 0x04, 0x01, 0x05, 0x00, 0x5E};
    ASSERT_EQ(format::Poll(5), idle);
    const auto poll = [&] {
        EXPECT_TRUE(station.Poll(5));
        const test::StationRead read = station.ReadFrame();
        EXPECT_TRUE(read.Ok()) << read.why << program.Errors();
        return read.bytes;
    };
    // The station thread starts after the card listeners and clears the line when it does, so
    // the first poll is repeated until the server answers, as a station program polls anyway.
    const bool answered = test::WaitUntil(
        [&] {
            station.Poll(5);
            const test::StationRead read = station.ReadFrame(200ms);
            return read.Ok() && read.bytes == idle;
        },
        20s);
    ASSERT_TRUE(answered) << program.Errors();
    station.Discard();

    SimPanel panel(PanelNumbered(ports[0], 2, 7));
    panel.SetTimeout(5s);
    panel.Restore(states[1]);
    const test::Exchange first = panel.SendEvent(0x21);
    ASSERT_TRUE(first.Ok()) << test::Describe(first) << program.Errors();

    // Answered with the event of 5/2/7, though 5/1/1 in the slot before it has nothing.
    const auto seq1 = static_cast<std::uint8_t>(seqArm + 1);
    const StationBytes event1 =
        format::WithCrc({0xFE, 0x08, 0x03, 0x05, 0x02, 0x07, 0x00, seq1, 0x21});
    EXPECT_EQ(poll(), event1);
    ASSERT_TRUE(station.Ack(5, seq1));
    EXPECT_EQ(poll(), idle);

    const test::Exchange second = panel.SendEvent(0x22);
    ASSERT_TRUE(second.Ok()) << test::Describe(second);
    const auto seq2 = static_cast<std::uint8_t>(seqArm + 2);
    const StationBytes event2 =
        format::WithCrc({0xFE, 0x08, 0x03, 0x05, 0x02, 0x07, 0x00, seq2, 0x22});
    EXPECT_EQ(poll(), event2);
    // Three polls without an acknowledgement: each brings the same event again after a pause.
    for (int resend = 1; resend <= 3; ++resend) {
        const auto sent = std::chrono::steady_clock::now();
        EXPECT_EQ(poll(), event2) << "resend " << resend;
        EXPECT_GE(std::chrono::steady_clock::now() - sent, 300ms) << "resend " << resend;
    }
    // The fourth gives the event up and is answered as a fresh poll.
    EXPECT_EQ(poll(), idle);
    EXPECT_TRUE(station.ExpectSilence(200ms).empty());

    program.Terminate();
    const auto status = program.Wait(10s);
    ASSERT_TRUE(status.has_value()) << program.Errors();
    EXPECT_EQ(*status, 0) << program.Errors();
    // The device's station sequence went on with the two events and is kept.
    EXPECT_EQ(RecordIn(devices(), 1).C_SeqArm, seq2);
}

}  // namespace
}  // namespace kv::e2e

namespace kv::e2e {
namespace {

// An event the station was sent but did not acknowledge is still in the device file after a
// stop: the restarted program brings it again, with the same sequence, so the station can tell a
// repeat. Once acknowledged it is gone for good.
TEST_F(StationProgramTest, EventNotAcknowledgedBeforeAStopComesAgainAfterTheRestart) {
    RegisterPanels();
    const std::uint8_t seqArm = RecordIn(devices(), 1).C_SeqArm;
    const auto seq = static_cast<std::uint8_t>(seqArm + 1);
    const StationBytes event =
        format::WithCrc({0xFE, 0x08, 0x03, 0x05, 0x02, 0x07, 0x00, seq, 0x21});
    {
        Program program(dir.path(), "first");
        auto station = OpenStation(program);
        ASSERT_EQ(FirstAnswer(*station, program), Idle5);
        SimPanel panel(PanelNumbered(ports[0], 2, 7));
        panel.Restore(states[1]);
        ASSERT_TRUE(panel.SendEvent(0x21).Ok()) << program.Errors();
        ASSERT_TRUE(station->Poll(5));
        const test::StationRead read = station->ReadFrame();
        ASSERT_TRUE(read.Ok()) << read.why;
        EXPECT_EQ(read.bytes, event);
        Stop(program);
    }
    EXPECT_EQ(QueuedFor(1), 1);
    {
        Program program(dir.path(), "second");
        auto station = OpenStation(program);
        EXPECT_EQ(FirstAnswer(*station, program), event) << program.Errors();
        ASSERT_TRUE(station->Ack(5, seq));
        ASSERT_TRUE(station->Poll(5));
        const test::StationRead read = station->ReadFrame();
        EXPECT_TRUE(read.Ok()) << read.why;
        EXPECT_EQ(read.bytes, Idle5);
        Stop(program);
    }
    EXPECT_EQ(QueuedFor(1), 0);
    EXPECT_EQ(RecordIn(devices(), 1).C_SeqArm, seq);
    {
        Program program(dir.path(), "third");
        auto station = OpenStation(program);
        EXPECT_EQ(FirstAnswer(*station, program), Idle5);
        Stop(program);
    }
}

// A panel was told its event is delivered; the program is killed without a chance to save,
// more than one timed save after that. The event was in the timed save, so the restarted program
// gives it to the station.
TEST_F(StationProgramTest, EventAcknowledgedToThePanelSurvivesAKillAfterTheTimedSave) {
    RegisterPanels();
    const std::uint8_t seqArm = RecordIn(devices(), 1).C_SeqArm;
    {
        Program program(dir.path(), "killed");
        ASSERT_TRUE(program.Started());
        ASSERT_TRUE(WaitListening(program));
        SimPanel panel(PanelNumbered(ports[0], 2, 7));
        panel.Restore(states[1]);
        ASSERT_TRUE(panel.SendEvent(0x23).Ok()) << program.Errors();
        // The timed save runs every 10 s and writes the file 30 to 40 s after a change.
        ASSERT_TRUE(test::WaitUntil([&] { return QueuedFor(1) == 1; }, 60s))
            << "the event never reached the device file\n"
            << program.Errors();
        Stop(program, SIGKILL);
    }
    Program program(dir.path(), "after");
    auto station = OpenStation(program);
    const auto seq = static_cast<std::uint8_t>(seqArm + 1);
    EXPECT_EQ(FirstAnswer(*station, program),
              format::WithCrc({0xFE, 0x08, 0x03, 0x05, 0x02, 0x07, 0x00, seq, 0x23}));
    Stop(program);
}

}  // namespace
}  // namespace kv::e2e
