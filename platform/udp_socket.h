#pragma once
// A bound IPv4 UDP socket (POSIX), with broadcast allowed and a large receive buffer.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kv::platform {

struct Datagram {
    std::size_t size = 0;  // bytes received (cut to the buffer)
    std::string peerIp;
    std::uint16_t peerPort = 0;
};

// One datagram of a batch to send: where to and what.
struct BatchDatagram {
    std::string_view host;  // dotted address
    std::uint16_t port = 0;
    const void* data = nullptr;
    std::size_t size = 0;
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

    // Sends the datagrams in their order with as few system calls as the kernel allows, without
    // waiting. `failed(index, error)` is called for each one that was not sent; the rest still go.
    void SendBatch(std::span<const BatchDatagram> batch,
                   const std::function<void(std::size_t, const std::string&)>& failed) const;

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
