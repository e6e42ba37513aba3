#include "bench/echo_server.h"

#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kv::bench {

EchoServer::EchoServer() {
    std::string error;
    auto bound = platform::UdpSocket::Bind("127.0.0.1", 0, error);
    if (!bound) {
        std::fprintf(stderr, "echo bind: %s\n", error.c_str());
        std::exit(1);
    }
    socket_ = std::make_unique<platform::UdpSocket>(std::move(*bound));
    thread_ = std::thread([this] {
        std::uint8_t buffer[256];
        std::string sendError;
        while (!stop_) {
            pollfd fd{socket_->fd(), POLLIN, 0};
            // The 50 ms poll timeout bounds how long the destructor waits for the thread to see
            // stop_.
            if (::poll(&fd, 1, 50) <= 0) continue;
            // Empties every pending datagram per wake-up; send failures are ignored.
            while (auto got = socket_->ReceiveNow(buffer, sizeof buffer)) {
                socket_->SendTo(got->peerIp, got->peerPort, buffer, got->size, sendError);
            }
        }
    });
}

EchoServer::~EchoServer() {
    stop_ = true;
    thread_.join();
}

}  // namespace kv::bench
