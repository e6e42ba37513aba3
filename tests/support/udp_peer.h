/*
 * Wraps a platform UDP socket, bound on loopback, so a test can send datagrams to a server port
 * and wait a bounded time for the next reply. The constructor binds at once and throws if that
 * fails, so every later call works on a bound socket. A failed send also throws, while a reply
 * that never comes is returned as an empty optional.
 */
#pragma once
// A UDP socket on loopback for tests: sends datagrams to the server and waits for answers.

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/udp_socket.h"

namespace kv::test {

struct Received {
    std::vector<std::uint8_t> bytes;
    std::string ip;
    std::uint16_t port = 0;
};

class UdpPeer {
public:
    // With the default port 0, Port() reports the port the socket actually got, read back from the
    // socket itself.
    explicit UdpPeer(const std::string& address = "127.0.0.1", std::uint16_t port = 0) {
        std::string error;
        auto socket = platform::UdpSocket::Bind(address, port, error);
        if (!socket) throw std::runtime_error("test peer bind failed: " + error);
        socket_ = std::move(*socket);
    }

    std::uint16_t Port() const { return socket_.LocalPort(); }

    void SendTo(std::uint16_t port, const std::vector<std::uint8_t>& bytes,
                const std::string& host = "127.0.0.1") {
        std::string error;
        // Every send failure becomes an exception, so a test cannot carry on as if the server had
        // been sent something.
        if (!socket_.SendTo(host, port, bytes.data(), bytes.size(), error)) {
            throw std::runtime_error("test peer send failed: " + error);
        }
    }

    // The next datagram, or nothing when none arrives within the time-out.
    std::optional<Received> Receive(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        pollfd fd{socket_.fd(), POLLIN, 0};
        // poll gives 0 on time-out and -1 on error, and both return nothing, so a failed wait
        // looks the same as silence.
        if (::poll(&fd, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
        // Each read gets 2048 bytes of room, and the vector is then shrunk to the size the socket
        // reports.
        std::vector<std::uint8_t> buffer(2048);
        auto datagram = socket_.ReceiveNow(buffer.data(), buffer.size());
        // ReceiveNow may still yield nothing after poll reported input, and that case is also an
        // empty optional.
        if (!datagram) return std::nullopt;
        buffer.resize(datagram->size);
        return Received{std::move(buffer), datagram->peerIp, datagram->peerPort};
    }

private:
    platform::UdpSocket socket_;
};

}  // namespace kv::test
