#include "platform/udp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace kv::platform {

namespace {

// Thousands of panels may answer at once; a large buffer rides out bursts.
constexpr int ReceiveBufferBytes = 8 * 1024 * 1024;
// Answers leave in batches; room for a full send queue many times over, so that a card slower
// than the batches does not lose them while the kernel sends.
constexpr int SendBufferBytes = 4 * 1024 * 1024;

bool ParseAddress(std::string_view host, std::uint16_t port, sockaddr_in& out) {
    std::memset(&out, 0, sizeof out);
    out.sin_family = AF_INET;
    out.sin_port = htons(port);
    const std::string text(host);
    return ::inet_pton(AF_INET, text.c_str(), &out.sin_addr) == 1;
}

}  // namespace

UdpSocket::~UdpSocket() {
    Close();
}

UdpSocket::UdpSocket(UdpSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void UdpSocket::Close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::optional<UdpSocket> UdpSocket::Bind(const std::string& address, std::uint16_t port,
                                         std::string& error) {
    sockaddr_in local{};
    if (!ParseAddress(address, port, local)) {
        error = "неверный адрес " + address;
        return std::nullopt;
    }
    UdpSocket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket.IsOpen()) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    const int on = 1;
    ::setsockopt(socket.fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    // The forced size needs CAP_NET_ADMIN; without it the kernel's limit applies.
    if (::setsockopt(socket.fd_, SOL_SOCKET, SO_RCVBUFFORCE, &ReceiveBufferBytes,
                     sizeof ReceiveBufferBytes) != 0) {
        ::setsockopt(socket.fd_, SOL_SOCKET, SO_RCVBUF, &ReceiveBufferBytes,
                     sizeof ReceiveBufferBytes);
    }
    if (::setsockopt(socket.fd_, SOL_SOCKET, SO_SNDBUFFORCE, &SendBufferBytes,
                     sizeof SendBufferBytes) != 0) {
        ::setsockopt(socket.fd_, SOL_SOCKET, SO_SNDBUF, &SendBufferBytes, sizeof SendBufferBytes);
    }
    if (::bind(socket.fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    return socket;
}

std::uint16_t UdpSocket::LocalPort() const {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size) != 0) return 0;
    return ntohs(local.sin_port);
}

bool UdpSocket::SendTo(std::string_view host, std::uint16_t port, const void* data,
                       std::size_t size, std::string& error) const {
    sockaddr_in peer{};
    if (!ParseAddress(host, port, peer)) {
        error = "неверный адрес";
        return false;
    }
    for (;;) {
        // Never waits: the caller may hold the device table's lock, and a card whose send queue
        // is full must not stop the relay. The datagram is then lost, as UDP may lose any.
        const ssize_t sent = ::sendto(fd_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT,
                                      reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
        if (sent >= 0) return true;
        if (errno == EINTR) continue;
        error = std::strerror(errno);
        return false;
    }
}

void UdpSocket::SendBatch(
    std::span<const BatchDatagram> batch,
    const std::function<void(std::size_t, const std::string&)>& failed) const {
    constexpr std::size_t Chunk = 64;
    std::array<mmsghdr, Chunk> messages{};
    std::array<iovec, Chunk> pieces{};
    std::array<sockaddr_in, Chunk> peers{};
    std::array<std::size_t, Chunk> indices{};  // the batch index of each message
    for (std::size_t start = 0; start < batch.size(); start += Chunk) {
        const std::size_t end = std::min(batch.size(), start + Chunk);
        std::size_t count = 0;
        for (std::size_t i = start; i < end; ++i) {
            const BatchDatagram& one = batch[i];
            if (!ParseAddress(one.host, one.port, peers[count])) {
                failed(i, "неверный адрес");
                continue;
            }
            pieces[count].iov_base = const_cast<void*>(one.data);
            pieces[count].iov_len = one.size;
            messages[count] = mmsghdr{};
            messages[count].msg_hdr.msg_name = &peers[count];
            messages[count].msg_hdr.msg_namelen = sizeof(sockaddr_in);
            messages[count].msg_hdr.msg_iov = &pieces[count];
            messages[count].msg_hdr.msg_iovlen = 1;
            indices[count] = i;
            ++count;
        }
        // As with one datagram: never wait, a full send queue loses the datagram. The kernel
        // stops a batch at the first message it cannot send; that one is reported and the rest
        // go in the next call.
        std::size_t done = 0;
        while (done < count) {
            const int sent =
                ::sendmmsg(fd_, messages.data() + done, static_cast<unsigned>(count - done),
                           MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) {
                done += static_cast<std::size_t>(sent);
                continue;
            }
            if (sent < 0 && errno == EINTR) continue;
            failed(indices[done], sent < 0 ? std::strerror(errno) : "не отправлено");
            ++done;
        }
    }
}

std::optional<Datagram> UdpSocket::ReceiveNowOn(int fd, void* buffer, std::size_t capacity) {
    sockaddr_in peer{};
    socklen_t peerSize = sizeof peer;
    for (;;) {
        const ssize_t got = ::recvfrom(fd, buffer, capacity, MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&peer), &peerSize);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        char ip[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
        return Datagram{static_cast<std::size_t>(got), ip, ntohs(peer.sin_port)};
    }
}

}  // namespace kv::platform
