#pragma once
// A real TFTP server for tests and benchmarks: the system's in.tftpd in the foreground on a free
// loopback port, serving (and chrooted to) a folder of the caller's, in a process group of its own
// so that stopping it also ends the children it forked for each transfer. Needs root (for the
// chroot); Unavailable() says why it cannot run.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/udp_socket.h"

namespace kv::test {

inline constexpr const char* TftpdPath = "/usr/sbin/in.tftpd";

class TftpdProcess {
public:
    // Empty when in.tftpd can run here, else why not.
    static std::string Unavailable() {
        if (::access(TftpdPath, X_OK) != 0)
            return std::string(TftpdPath) + " is missing (scripts/setup installs tftpd-hpa)";
        if (::geteuid() != 0) return "in.tftpd -s needs root for its chroot";
        return {};
    }

    // Starts in.tftpd -L -s -c -u root [-r blksize] -a 127.0.0.1:PORT folder and waits until it
    // answers. With `refuseBlockSize` the server ignores the "blksize" option and acknowledges a
    // write request with a plain ACK 0; without it, it answers with an option acknowledgement.
    TftpdProcess(const std::filesystem::path& folder, bool refuseBlockSize) {
        for (int attempt = 0; attempt < 10 && pid_ <= 0; ++attempt) {
            const std::uint16_t port = FreePort();
            if (port == 0) continue;
            if (Start(folder, refuseBlockSize, port) && Answers(port)) {
                port_ = port;
                return;
            }
            Stop();  // the port was taken meanwhile, or the server did not come up
        }
    }
    ~TftpdProcess() { Stop(); }
    TftpdProcess(const TftpdProcess&) = delete;
    TftpdProcess& operator=(const TftpdProcess&) = delete;

    bool Running() const { return pid_ > 0; }
    std::uint16_t Port() const { return port_; }

    void Stop() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGTERM);  // the group: the server and its transfer children
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ::kill(-pid_, SIGKILL);  // a child that outlived its parent
        pid_ = -1;
    }

private:
    static std::uint16_t FreePort() {
        std::string error;
        auto socket = platform::UdpSocket::Bind("127.0.0.1", 0, error);
        return socket ? socket->LocalPort() : 0;
    }

    bool Start(const std::filesystem::path& folder, bool refuseBlockSize, std::uint16_t port) {
        const std::string address = "127.0.0.1:" + std::to_string(port);
        const std::string root = folder.string();
        std::vector<const char*> argv{TftpdPath, "-L", "-s", "-c", "-u", "root"};
        if (refuseBlockSize) {
            argv.push_back("-r");
            argv.push_back("blksize");
        }
        argv.push_back("-a");
        argv.push_back(address.c_str());
        argv.push_back(root.c_str());
        argv.push_back(nullptr);

        const pid_t child = ::fork();
        if (child < 0) return false;
        if (child == 0) {
            ::setpgid(0, 0);
            const int null = ::open("/dev/null", O_RDWR);
            if (null >= 0) {
                ::dup2(null, 0);
                ::dup2(null, 1);
                ::dup2(null, 2);
            }
            ::execv(TftpdPath, const_cast<char* const*>(argv.data()));
            ::_exit(127);
        }
        ::setpgid(child, child);  // also here, so a stop right after the fork finds the group
        pid_ = child;
        return true;
    }

    // A read request for a file that is not there: a running server answers with an ERROR.
    bool Answers(std::uint16_t port) {
        std::string error;
        auto probe = platform::UdpSocket::Bind("127.0.0.1", 0, error);
        if (!probe) return false;
        std::vector<std::uint8_t> request{0, 1};
        for (char c : std::string("kvorvein-probe"))
            request.push_back(static_cast<std::uint8_t>(c));
        request.push_back(0);
        for (char c : std::string("octet")) request.push_back(static_cast<std::uint8_t>(c));
        request.push_back(0);
        for (int attempt = 0; attempt < 50; ++attempt) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;  // it ended: the port was not free
                return false;
            }
            probe->SendTo("127.0.0.1", port, request.data(), request.size(), error);
            pollfd fd{probe->fd(), POLLIN, 0};
            if (::poll(&fd, 1, 100) > 0) {
                std::uint8_t answer[600];
                if (probe->ReceiveNow(answer, sizeof answer)) return true;
            }
        }
        return false;
    }

    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace kv::test
