#pragma once
// A bound IPv4 UDP socket (POSIX), with broadcast allowed and a large receive buffer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv::platform {

struct Datagram {
    std::size_t size = 0;  // bytes received (cut to the buffer)
    std::string peerIp;
    std::uint16_t peerPort = 0;
};

class UdpSocket {
public:
    UdpSocket() = default;
    ~UdpSocket();
    UdpSocket(UdpSocket&& other) noexcept;
    UdpSocket& operator=(UdpSocket&& other) noexcept;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // Binds to a dotted address ("0.0.0.0" for every interface) and a port (0: any free one).
    static std::optional<UdpSocket> Bind(const std::string& address, std::uint16_t port,
                                         std::string& error);

    bool IsOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    std::uint16_t LocalPort() const;

    // Sends one datagram to host:port (a dotted address) without waiting; false with `error` set
    // on failure, a full send queue among them.
    bool SendTo(std::string_view host, std::uint16_t port, const void* data, std::size_t size,
                std::string& error) const;

    // Receives one waiting datagram without blocking; nullopt when none is waiting. A datagram
    // longer than `capacity` is cut to it.
    std::optional<Datagram> ReceiveNow(void* buffer, std::size_t capacity) const {
        return ReceiveNowOn(fd_, buffer, capacity);
    }
    // The same on a bare descriptor, for a receive thread that must not touch the object while
    // another thread sends through it.
    static std::optional<Datagram> ReceiveNowOn(int fd, void* buffer, std::size_t capacity);

    void Close();

private:
    explicit UdpSocket(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace kv::platform
