#pragma once
// The ceiling the relay is measured against: one thread that sends back whatever it receives,
// one receive and one send call per datagram, on a socket set up like the server's cards.

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "platform/udp_socket.h"

namespace kv::bench {

class EchoServer {
public:
    EchoServer();
    ~EchoServer();
    EchoServer(const EchoServer&) = delete;
    EchoServer& operator=(const EchoServer&) = delete;

    std::uint16_t Port() const { return socket_->LocalPort(); }

private:
    std::unique_ptr<platform::UdpSocket> socket_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace kv::bench
