/*
 * Sends one ICMP echo request and waits for its reply or an error about it, turning every outcome
 * into an EchoResult. IcmpEcho wraps Exchange, which resolves the host, opens a raw or datagram
 * socket through OpenSocket, builds the packet with EchoRequest and then loops on poll until the
 * deadline, a stop request or a verdict. On raw sockets each received packet loses its IP header
 * before Judge sees it. Judge accepts only a reply with the expected target, identifier and
 * sequence, or an unreachable or time-exceeded error quoting that request. A stop request reaches
 * the blocked poll through an eventfd written by a stop_callback.
 */
#include "platform/icmp_echo.h"

#include <arpa/inet.h>
#include <linux/icmp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kv::platform {
namespace {

using Clock = std::chrono::steady_clock;

// The ICMP echo header holds type, code, checksum, identifier and sequence in 8 bytes; an IPv4
// header without options is 20 bytes.
constexpr std::size_t IcmpHeaderSize = 8;
constexpr std::size_t MinIpHeaderSize = 20;
constexpr std::uint8_t IpProtocolIcmp = 1;

// Owns one descriptor and closes it on destruction; a negative value means none, so a failed
// socket() or eventfd() result can be held as well.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::string Errno(const std::string& what, int code) {
    return what + ": " + std::strerror(code);
}

std::string AddressText(in_addr address) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

// A dotted IPv4 address is taken as it stands without a lookup; anything else goes to getaddrinfo
// for IPv4, and the first address found is used. For EAI_SYSTEM the reason is in errno, so its
// text is used instead.
bool Resolve(const std::string& host, in_addr& address, std::string& error) {
    if (host.empty()) {
        error = "не задан узел";
        return false;
    }
    if (::inet_pton(AF_INET, host.c_str(), &address) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) {
        error = "узел " + host + " не найден: " +
                (rc == EAI_SYSTEM ? std::string(std::strerror(errno)) : ::gai_strerror(rc));
        if (found != nullptr) ::freeaddrinfo(found);
        return false;
    }
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return true;
}

// Sums the bytes as big-endian 16-bit words, with an odd last byte as a high byte, folds the
// carries back in and complements. Over a packet that already holds its correct checksum the sum
// is 0xFFFF, so the result is 0, which Judge tests.
std::uint16_t Checksum(const std::uint8_t* data, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2) sum += (data[i] << 8) | data[i + 1];
    if (size % 2 != 0) sum += data[size - 1] << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

std::uint16_t Get16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>((at[0] << 8) | at[1]);
}

void Put16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}

// Our identifier for raw sockets (a datagram socket gets its own from the kernel) and a sequence
// that differs for every request of this process, so that concurrent pings never take each
// other's replies.
std::uint16_t ProcessIdentifier() {
    // Only the low 16 bits of the pid fit: pid 70000 gives 4464.
    return static_cast<std::uint16_t>(::getpid());
}

std::uint16_t NextSequence() {
    static std::atomic<std::uint16_t> counter{0};
    // The first request gets 1; after 65535 the 16-bit counter wraps and 0 follows.
    return static_cast<std::uint16_t>(counter.fetch_add(1) + 1);
}

std::vector<std::uint8_t> EchoRequest(std::uint16_t identifier, std::uint16_t sequence,
                                      std::size_t payloadSize) {
    // Zero-filled, so the code byte is 0 and the checksum field is still 0 while the sum is taken.
    std::vector<std::uint8_t> packet(IcmpHeaderSize + payloadSize, 0);
    packet[0] = ICMP_ECHO;
    Put16(&packet[4], identifier);
    Put16(&packet[6], sequence);
    for (std::size_t i = 0; i < payloadSize; ++i) {
        // Payload bytes cycle through 0x20 to 0x7E; byte 95 starts again at 0x20.
        packet[IcmpHeaderSize + i] = static_cast<std::uint8_t>(0x20 + i % 0x5F);
    }
    Put16(&packet[2], Checksum(packet.data(), packet.size()));
    return packet;
}

// Automatic tries raw first and falls back to datagram only when raw is refused for lack of
// permission; Raw never falls back and Datagram never tries raw. When both fail, `error` holds
// both messages joined by a semicolon; on success it is cleared.
int OpenSocket(IcmpSocketKind wanted, IcmpSocketKind& used, std::string& error) {
    if (wanted != IcmpSocketKind::Datagram) {
        const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP);
        if (fd >= 0) {
            // Only what can answer a request reaches us; the rest of the host's ICMP traffic
            // (our own request on loopback among it) is dropped by the kernel.
            icmp_filter filter{};
            // Set bits are types the kernel drops, so every type but echo reply, unreachable and
            // time exceeded is set.
            filter.data =
                ~((1U << ICMP_ECHOREPLY) | (1U << ICMP_DEST_UNREACH) | (1U << ICMP_TIME_EXCEEDED));
            ::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
            used = IcmpSocketKind::Raw;
            return fd;
        }
        error = Errno("сокет ICMP", errno);
        if (wanted == IcmpSocketKind::Raw || (errno != EPERM && errno != EACCES)) return -1;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP);
    if (fd < 0) {
        const std::string datagram = Errno("датаграммный сокет ICMP", errno);
        error = error.empty() ? datagram : error + "; " + datagram;
        return -1;
    }
    // Errors about our request (unreachable host) end the wait instead of running to the
    // time-out.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    used = IcmpSocketKind::Datagram;
    error.clear();
    return fd;
}

// identifierKnown turns false when a datagram socket's port cannot be read; Judge then matches on
// source and sequence alone.
struct Expected {
    in_addr target{};
    std::uint16_t identifier = 0;
    bool identifierKnown = true;
    std::uint16_t sequence = 0;
};

enum class Verdict { Other, Reply, Error };

// An ICMP error whose quoted header is our request: `icmp` begins the error message.
bool QuotesOurRequest(const std::uint8_t* icmp, std::size_t size, const Expected& expected) {
    // The outer header, a minimal quoted IP header and the quoted ICMP header: 8 + 20 + 8 = 36
    // bytes.
    if (size < IcmpHeaderSize + MinIpHeaderSize + IcmpHeaderSize) return false;
    const std::uint8_t* inner = icmp + IcmpHeaderSize;
    // The quoted header's length is its low nibble times four: 0x45 gives version 4 and 20 bytes.
    const std::size_t innerHeader = static_cast<std::size_t>(inner[0] & 0x0F) * 4;
    if ((inner[0] >> 4) != 4 || innerHeader < MinIpHeaderSize) return false;
    if (size < IcmpHeaderSize + innerHeader + IcmpHeaderSize) return false;
    // Byte 9 is the protocol and bytes 16 to 19 the destination, compared in network order.
    if (inner[9] != IpProtocolIcmp) return false;
    if (std::memcmp(inner + 16, &expected.target, 4) != 0) return false;
    const std::uint8_t* request = inner + innerHeader;
    return request[0] == ICMP_ECHO && Get16(request + 4) == expected.identifier &&
           Get16(request + 6) == expected.sequence;
}

Verdict Judge(const std::uint8_t* icmp, std::size_t size, in_addr source, bool raw,
              const Expected& expected, std::string& error) {
    if (size < IcmpHeaderSize) return Verdict::Other;
    // The kernel checks the sum for datagram sockets only.
    if (raw && Checksum(icmp, size) != 0) return Verdict::Other;
    const std::uint8_t type = icmp[0];
    // A reply must also come from the target itself; the identifier is checked only when known.
    if (type == ICMP_ECHOREPLY) {
        const bool ours = source.s_addr == expected.target.s_addr &&
                          (!expected.identifierKnown || Get16(icmp + 4) == expected.identifier) &&
                          Get16(icmp + 6) == expected.sequence;
        return ours ? Verdict::Reply : Verdict::Other;
    }
    // Errors are judged only on raw sockets; a datagram socket with IP_RECVERR reports them
    // through its error queue instead.
    if (raw && (type == ICMP_DEST_UNREACH || type == ICMP_TIME_EXCEEDED) &&
        QuotesOurRequest(icmp, size, expected)) {
        error = (type == ICMP_DEST_UNREACH ? "узел недостижим (ICMP 3, код "
                                           : "время жизни истекло (ICMP 11, код ") +
                std::to_string(icmp[1]) + ", от " + AddressText(source) + ")";
        return Verdict::Error;
    }
    return Verdict::Other;
}

EchoResult Exchange(const std::string& host, const EchoOptions& options, std::stop_token stop) {
    EchoResult result;
    Expected expected;
    if (!Resolve(host, expected.target, result.error)) return result;

    // The eventfd exists only when a stop can come; if it cannot be made, poll watches the socket
    // alone. `wake` is declared before `cancel`, so the callback is removed before the descriptor
    // it writes is closed.
    Descriptor wake(stop.stop_possible() ? ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1);
    std::stop_callback cancel(stop, [fd = wake.get()] {
        const std::uint64_t one = 1;
        if (fd < 0) return;
        [[maybe_unused]] const ssize_t done = ::write(fd, &one, sizeof one);
    });
    // A stop requested earlier has already run the callback; returning here avoids opening a
    // socket and sending at all.
    if (stop.stop_requested()) {
        result.error = "прервано";
        return result;
    }

    const Descriptor socket(OpenSocket(options.socketKind, result.socketKind, result.error));
    if (socket.get() < 0) {
        result.noSocket = true;
        return result;
    }
    const bool raw = result.socketKind == IcmpSocketKind::Raw;

    expected.identifier = ProcessIdentifier();
    expected.sequence = NextSequence();
    const std::vector<std::uint8_t> request = EchoRequest(
        expected.identifier, expected.sequence, std::min(options.payloadSize, MaxEchoPayload));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = expected.target;
    // Taken before sendto, so the round trip and the deadline include the send itself.
    const Clock::time_point sent = Clock::now();
    if (::sendto(socket.get(), request.data(), request.size(), 0,
                 reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
        result.error = Errno("отправка на " + AddressText(expected.target), errno);
        return result;
    }
    // Read after the send, by which time the kernel has given the socket its port.
    if (!raw) {
        // The kernel put its own identifier (the socket's port) into the request.
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        expected.identifierKnown =
            ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&bound), &length) == 0;
        expected.identifier = ntohs(bound.sin_port);
    }

    // Fixed at the send, so packets that are not ours do not extend the wait: with 2000 ms and a
    // stray packet at 1500 ms, poll then waits the remaining 500.
    const Clock::time_point deadline = sent + options.timeout;
    std::array<std::uint8_t, 4096> buffer{};
    while (true) {
        const Clock::duration left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) {
            result.error = "нет ответа от " + AddressText(expected.target) + " за " +
                           std::to_string(options.timeout.count()) + " мс";
            return result;
        }
        // Rounded up, so 0.3 ms left waits 1 ms instead of polling with 0 and spinning.
        const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        pollfd fds[2] = {{socket.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
        const int ready = ::poll(fds, wake.get() >= 0 ? 2 : 1, static_cast<int>(waitMs));
        if (ready < 0 && errno != EINTR) {
            result.error = Errno("ожидание ответа", errno);
            return result;
        }
        // Checked after every return of poll, whichever descriptor or signal woke it.
        if (stop.stop_requested()) {
            result.error = "прервано";
            return result;
        }
        // A time-out, or only the wake descriptor ready, goes back to the top, where the deadline
        // check ends the wait. A pending socket error sets POLLERR in revents and so reaches
        // recvfrom.
        if (ready <= 0 || fds[0].revents == 0) continue;

        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t got = ::recvfrom(socket.get(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&from), &fromLength);
        const Clock::time_point arrived = Clock::now();
        // On a datagram socket a queued error about the request makes recvfrom fail here, and its
        // errno text ends the wait.
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            result.error = Errno("ответ от " + AddressText(expected.target), errno);
            return result;
        }
        const std::uint8_t* icmp = buffer.data();
        std::size_t size = static_cast<std::size_t>(got);
        if (raw) {
            // A raw socket hands over the IP header as well.
            if (size < MinIpHeaderSize || (buffer[0] >> 4) != 4) continue;
            // The IPv4 header's length is its low nibble times four; 0x46 gives 24 bytes to skip.
            const std::size_t header = static_cast<std::size_t>(buffer[0] & 0x0F) * 4;
            if (header < MinIpHeaderSize || size < header) continue;
            icmp += header;
            size -= header;
        }
        switch (Judge(icmp, size, from.sin_addr, raw, expected, result.error)) {
            case Verdict::Reply:
                result.answered = true;
                // A 32-byte payload comes back as 40 ICMP bytes, counted as 32.
                result.replyBytes = size - IcmpHeaderSize;
                result.roundTrip =
                    std::chrono::duration_cast<std::chrono::microseconds>(arrived - sent);
                return result;
            case Verdict::Error:
                return result;
            case Verdict::Other:
                break;
        }
    }
}

}  // namespace

// Any exception from Exchange, such as a failed allocation, becomes a result carrying its text, so
// the caller never sees a throw.
EchoResult IcmpEcho(const std::string& host, const EchoOptions& options, std::stop_token stop) {
    try {
        return Exchange(host, options, std::move(stop));
    } catch (const std::exception& e) {
        EchoResult failed;
        failed.error = e.what();
        return failed;
    } catch (...) {
        EchoResult failed;
        failed.error = "ошибка эха ICMP";
        return failed;
    }
}

}  // namespace kv::platform
