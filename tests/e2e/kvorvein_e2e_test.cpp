// The real program, end to end: the standard edition's executable copied into a folder of its own
// with its settings and a device file holding one registered panel, started without a screen,
// driven by the simulated panel over loopback, ended with SIGTERM; then what it left on disk.

#include "tests/e2e/e2e_support.h"

namespace kv::e2e {
namespace {

class ProgramTest : public ProgramFolderTest {
protected:
    void SetUp() override { Prepare(KV_STANDARD_EXE, StandardName); }

    // A panel registered with an in-process server, its table written as the program's device
    // file; the panel's side is kept for the run of the program.
    void RegisterOnePanel() {
        test::LinkServer server;
        server->options.RegistrationActive = 1;
        SimPanel panel(PanelConfig(server.Port(0)));
        const test::Exchange registration = panel.Register();
        ASSERT_TRUE(registration.Ok()) << test::Describe(registration);
        ASSERT_TRUE(panel.SendKeepAlive(1).Ok());
        panelState = panel.State();
        panelPort = panel.LocalPort();
        server->Stop();
        const FileResult saved = SaveNdx(server->table, devices());
        ASSERT_TRUE(saved.ok) << saved.error;
    }

    test::SimPanelState panelState;
    std::uint16_t panelPort = 0;
};

TEST_F(ProgramTest, RelaysAPanelAndSavesItsStateOnSigterm) {
    RegisterOnePanel();
    const DeviceRecord before = RecordIn(devices(), panelState.slot);
    ASSERT_EQ(before.C_Used, 1);

    Program program(dir.path(), "first");
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(WaitListening(program));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "CNCA0"));

    SimPanel panel(PanelConfig(ports[0], panelPort));
    panel.Restore(panelState);
    const test::Exchange keepAlive = panel.SendKeepAlive(2);
    ASSERT_TRUE(keepAlive.Ok()) << test::Describe(keepAlive) << program.Errors();
    const test::Exchange first = panel.SendEvent(0x21, {0x81, 0x05});
    ASSERT_TRUE(first.Ok()) << test::Describe(first);
    const test::Exchange second = panel.SendEvent(0x22, {0x01});
    ASSERT_TRUE(second.Ok()) << test::Describe(second);

    program.Terminate();
    const auto status = program.Wait(10s);
    ASSERT_TRUE(status.has_value()) << "still running after SIGTERM\n" << program.Errors();
    EXPECT_EQ(*status, 0) << program.Errors();

    // The counters went on, and both events wait for the station in the file.
    const DeviceRecord after = RecordIn(devices(), panelState.slot);
    EXPECT_EQ(after.C_Used, 1);
    EXPECT_GT(after.C_iResiv, before.C_iResiv);
    EXPECT_GT(after.C_iTransm, before.C_iTransm);
    TBuffClient table;
    {
        TableAccess access = table.Access();
        access.Resize(panelState.slot + 1);
        access[panelState.slot] = after;
        Frame event{};
        ASSERT_FALSE(GetStationEvent(access, panelState.slot, event));
        EXPECT_EQ(event[8], 0x21);
        ASSERT_FALSE(GetStationEvent(access, panelState.slot, event));
        EXPECT_EQ(event[8], 0x22);
        EXPECT_TRUE(GetStationEvent(access, panelState.slot, event));
    }

    // The settings were written with every key; the other window's section is kept; the partner
    // link went with the program.
    const std::string settings = ReadFile(ini());
    EXPECT_NE(settings.find("BoxTimePovtor=1"), std::string::npos) << settings;
    EXPECT_NE(settings.find("PingHost=127.0.0.1"), std::string::npos) << settings;
    EXPECT_NE(settings.find("[Help_1]\nLeft=3"), std::string::npos) << settings;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "CNCA0")));
}

TEST_F(ProgramTest, SecondCopyInTheSameFolderChangesNothing) {
    RegisterOnePanel();
    Program program(dir.path(), "first");
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(WaitListening(program));

    const std::string settings = ReadFile(ini());
    const std::string table = ReadFile(devices());
    const auto partner = std::filesystem::read_symlink(dir / "CNCA0");
    {
        Program second(dir.path(), "second");
        ASSERT_TRUE(second.Started());
        const auto status = second.Wait(20s);
        ASSERT_TRUE(status.has_value()) << "the second copy kept running";
        EXPECT_NE(*status, 0);
        EXPECT_NE(second.Errors().find("Запущен второй экземпляр программы"), std::string::npos)
            << second.Errors();
    }
    EXPECT_EQ(ReadFile(ini()), settings);
    EXPECT_EQ(ReadFile(devices()), table);
    EXPECT_EQ(std::filesystem::read_symlink(dir / "CNCA0"), partner);

    // The first copy still serves its panel.
    SimPanel panel(PanelConfig(ports[0], panelPort));
    panel.Restore(panelState);
    EXPECT_TRUE(panel.SendKeepAlive(2).Ok());

    // Closing the terminal it was started from ends it in order too.
    const DeviceRecord before = RecordIn(devices(), panelState.slot);
    program.Terminate(SIGHUP);
    const auto status = program.Wait(10s);
    ASSERT_TRUE(status.has_value()) << program.Errors();
    EXPECT_EQ(*status, 0) << program.Errors();
    EXPECT_GT(RecordIn(devices(), panelState.slot).C_iResiv, before.C_iResiv);
}

}  // namespace
}  // namespace kv::e2e
