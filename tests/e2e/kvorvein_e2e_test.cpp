// The real program, end to end: the standard edition's executable copied into a folder of its own
// with its settings and a device file holding one registered panel, started without a screen,
// driven by the simulated panel over loopback, ended with SIGTERM; then what it left on disk.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <fstream>
#include <sstream>

#include "core/device_file.h"
#include "core/station_queue.h"
#include "tests/support/link_server.h"
#include "tests/support/sim_panel.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace kv {
namespace {

using namespace std::chrono_literals;
using test::SimPanel;
using test::SimPanelConfig;

// The standard edition runs under its own name, and its settings and device file follow that name.
constexpr const char* StandardName = "kvorvein-standard";
constexpr const char* StandardIni = "kvorvein-standard.ini";
constexpr const char* StandardDevices = "kvorvein-standard.ndx";

std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// True while somebody holds the UDP port on 127.0.0.1 (the server binds without address reuse).
bool PortTaken(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool taken =
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        errno == EADDRINUSE;
    ::close(fd);
    return taken;
}

std::uint16_t FreePort() {
    std::string error;
    auto socket = platform::UdpSocket::Bind("127.0.0.1", 0, error);
    return socket ? socket->LocalPort() : 0;
}

SimPanelConfig PanelConfig(std::uint16_t serverPort, std::uint16_t localPort = 0) {
    SimPanelConfig config;
    config.serverPort = serverPort;
    config.localPort = localPort;
    config.number = {1, 2, 3};
    config.id = {0x34, 0x12};
    config.keyIn4 = {0x10, 0xAD, 0xBE, 0xEF};
    config.keyIn6 = {0x01, 0x23, 0x10, 0x67, 0x89, 0xAB};
    config.timeout = 5s;
    return config;
}

DeviceRecord RecordIn(const std::filesystem::path& file, std::size_t slot) {
    TBuffClient table;
    NullNotifier quiet;
    LinkOptions options;
    LinkLog log(options, quiet, PanelLink::DefaultTiming());
    EXPECT_TRUE(LoadNdx(table, file, log).ok);
    TableAccess access = table.Access();
    return access.Contains(slot) ? access[slot] : DeviceRecord{};
}

// One run of the program in the folder, with its output kept in files there.
class Program {
public:
    Program(const std::filesystem::path& folder, const std::string& name) : folder_(folder) {
        const std::string exe = (folder / StandardName).string();
        out_ = folder / (name + ".out");
        err_ = folder / (name + ".err");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());

        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            if (text.rfind("QT_QPA_PLATFORM=", 0) == 0 || text.rfind("DISPLAY=", 0) == 0 ||
                text.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
                text.rfind("KVORVEIN_PING_HOST=", 0) == 0) {
                continue;
            }
            environment.push_back(text);
        }
        environment.push_back("QT_QPA_PLATFORM=offscreen");
        environment.push_back("KVORVEIN_PING_HOST=127.0.0.1");
        std::vector<char*> envp;
        for (std::string& text : environment) envp.push_back(text.data());
        envp.push_back(nullptr);
        std::string exeArg = exe;
        char* argv[] = {exeArg.data(), nullptr};
        if (::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    bool Started() const { return pid_ > 0; }
    void Terminate(int signal = SIGTERM) { ::kill(pid_, signal); }
    // The exit status once the program has ended within `timeout`.
    std::optional<int> Wait(std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                exited_ = true;
                status_ = status;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }
    std::string Errors() const { return ReadFile(err_); }

private:
    std::filesystem::path folder_;
    std::filesystem::path out_;
    std::filesystem::path err_;
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = 0;
};

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::copy_file(KV_STANDARD_EXE, dir / StandardName);
        for (auto& port : ports) port = FreePort();
        std::ofstream ini(dir / StandardIni);
        ini << "[Form1]\n";
        for (int card = 0; card < 3; ++card) {
            static const char* const address[] = {"IpAdrrServ_1", "IpAdrrServ_2", "IpAdrrGsm"};
            static const char* const port[] = {"EditPortServ1", "EditPortServ2", "EditPortGSM"};
            ini << address[card] << "=127.0.0.1\n" << port[card] << '=' << ports[card] << '\n';
        }
        ini << "SetKarta_11=1\nSetKarta_22=1\nGSM_Modem=1\nCheckBox_Internet=0\nPingHost=127.0.0."
               "1\n"
            << "[Help_1]\nLeft=3\n";
    }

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
        const FileResult saved = SaveNdx(server->table, dir / StandardDevices);
        ASSERT_TRUE(saved.ok) << saved.error;
    }

    bool WaitListening(Program& program) {
        return test::WaitUntil(
                   [&] {
                       return PortTaken(ports[0]) && PortTaken(ports[1]) && PortTaken(ports[2]);
                   },
                   20s) ||
               (ADD_FAILURE() << program.Errors(), false);
    }

    test::TempDir dir;
    std::array<std::uint16_t, 3> ports{};
    test::SimPanelState panelState;
    std::uint16_t panelPort = 0;
};

TEST_F(ProgramTest, RelaysAPanelAndSavesItsStateOnSigterm) {
    RegisterOnePanel();
    const DeviceRecord before = RecordIn(dir / StandardDevices, panelState.slot);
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
    const DeviceRecord after = RecordIn(dir / StandardDevices, panelState.slot);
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
    const std::string ini = ReadFile(dir / StandardIni);
    EXPECT_NE(ini.find("BoxTimePovtor=1"), std::string::npos) << ini;
    EXPECT_NE(ini.find("PingHost=127.0.0.1"), std::string::npos) << ini;
    EXPECT_NE(ini.find("[Help_1]\nLeft=3"), std::string::npos) << ini;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "CNCA0")));
}

TEST_F(ProgramTest, SecondCopyInTheSameFolderChangesNothing) {
    RegisterOnePanel();
    Program program(dir.path(), "first");
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(WaitListening(program));

    const std::string ini = ReadFile(dir / StandardIni);
    const std::string devices = ReadFile(dir / StandardDevices);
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
    EXPECT_EQ(ReadFile(dir / StandardIni), ini);
    EXPECT_EQ(ReadFile(dir / StandardDevices), devices);
    EXPECT_EQ(std::filesystem::read_symlink(dir / "CNCA0"), partner);

    // The first copy still serves its panel.
    SimPanel panel(PanelConfig(ports[0], panelPort));
    panel.Restore(panelState);
    EXPECT_TRUE(panel.SendKeepAlive(2).Ok());

    // Closing the terminal it was started from ends it in order too.
    const DeviceRecord before = RecordIn(dir / StandardDevices, panelState.slot);
    program.Terminate(SIGHUP);
    const auto status = program.Wait(10s);
    ASSERT_TRUE(status.has_value()) << program.Errors();
    EXPECT_EQ(*status, 0) << program.Errors();
    EXPECT_GT(RecordIn(dir / StandardDevices, panelState.slot).C_iResiv, before.C_iResiv);
}

}  // namespace
}  // namespace kv
