#pragma once
// Helpers of the end-to-end tests: the real executable copied into a folder of its own under its
// own name, with its settings; started without a screen as a process; its device file read back.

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

namespace kv::e2e {

using namespace std::chrono_literals;
using test::SimPanel;
using test::SimPanelConfig;

// Each edition runs under its own name, and its settings and device file follow that name.
inline constexpr const char* StandardName = "kvorvein-standard";
inline constexpr const char* SurGardName = "kvorvein";

inline std::filesystem::path IniOf(const std::filesystem::path& dir, const std::string& exe) {
    return dir / (exe + ".ini");
}
inline std::filesystem::path DevicesOf(const std::filesystem::path& dir, const std::string& exe) {
    return dir / (exe + ".ndx");
}

inline std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// True while somebody holds the UDP port on 127.0.0.1 (the server binds without address reuse).
inline bool PortTaken(std::uint16_t port) {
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

inline std::uint16_t FreePort() {
    std::string error;
    auto socket = platform::UdpSocket::Bind("127.0.0.1", 0, error);
    return socket ? socket->LocalPort() : 0;
}

inline SimPanelConfig PanelConfig(std::uint16_t serverPort, std::uint16_t localPort = 0) {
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

inline DeviceRecord RecordIn(const std::filesystem::path& file, std::size_t slot) {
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
    // Starts the executable `exeName` of the folder; its output goes to files named after `name`.
    Program(const std::filesystem::path& folder, const std::string& name,
            const std::string& exeName = StandardName)
        : folder_(folder) {
        const std::string exe = (folder / exeName).string();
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

// A folder with one executable under its own name and its settings: the three cards on
// 127.0.0.1 at free ports, the Internet check off and pointed at loopback, the GSM gateway on
// loopback, and what the test adds.
class ProgramFolderTest : public ::testing::Test {
protected:
    void Prepare(const char* source, const std::string& exe, const std::string& moreForm1 = {}) {
        exeName = exe;
        std::filesystem::copy_file(source, dir / exeName);
        for (auto& port : ports) port = FreePort();
        std::ofstream ini(IniOf(dir.path(), exeName));
        ini << "[Form1]\n";
        for (int card = 0; card < 3; ++card) {
            static const char* const address[] = {"IpAdrrServ_1", "IpAdrrServ_2", "IpAdrrGsm"};
            static const char* const port[] = {"EditPortServ1", "EditPortServ2", "EditPortGSM"};
            ini << address[card] << "=127.0.0.1\n" << port[card] << '=' << ports[card] << '\n';
        }
        ini << "SetKarta_11=1\nSetKarta_22=1\nGSM_Modem=1\nCheckBox_Internet=0\n"
            << "PingHost=127.0.0.1\nGateWayGSM=127.0.0.1\n"
            << moreForm1 << "[Help_1]\nLeft=3\n";
    }

    std::filesystem::path ini() const { return IniOf(dir.path(), exeName); }
    std::filesystem::path devices() const { return DevicesOf(dir.path(), exeName); }

    bool WaitListening(Program& program) {
        return test::WaitUntil(
                   [&] {
                       return PortTaken(ports[0]) && PortTaken(ports[1]) && PortTaken(ports[2]);
                   },
                   20s) ||
               (ADD_FAILURE() << program.Errors(), false);
    }

    test::TempDir dir;
    std::string exeName;
    std::array<std::uint16_t, 3> ports{};
};

}  // namespace kv::e2e
