/*
 * Resolves the receiver's host and connects one non-blocking socket, trying each address in turn.
 * All waits go through WaitFor, which polls in slices of waits_.slice up to a deadline and returns
 * Abandoned once waits_.wanted is false. Connect must succeed before WriteAll or ReadByte, which
 * use fd_ directly. A failed send, a peer close or a failed receive sets dead_. A timeout or an
 * abandoned wait does not set dead_, so the link is kept for the next try.
 */
#include "station/surgard_tcp_link.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kv::station {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

SurGardIoError SystemError(int code) {
    return {code, std::strerror(code)};
}

}  // namespace

// AF_UNSPEC accepts both IPv4 and IPv6 addresses. AI_NUMERICSERV tells the lookup the service is a
// number, the decimal port string, so no service name is looked up.
std::vector<SurGardTcpAddress> ResolveSurGardHost(const SurGardTcpSettings& settings,
                                                  SurGardIoError& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(settings.port);
    int resolved = ::getaddrinfo(settings.host.c_str(), service.c_str(), &hints, &found);
    // A successful lookup with an empty list counts as an unknown name.
    if (resolved == 0 && found == nullptr) resolved = EAI_NONAME;
    if (resolved != 0) {
        error = {resolved, ::gai_strerror(resolved)};
        if (found != nullptr) ::freeaddrinfo(found);
        return {};
    }
    std::vector<SurGardTcpAddress> addresses;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        // Entries without an address, or too large for sockaddr_storage, are skipped.
        if (entry->ai_addr == nullptr || entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
        SurGardTcpAddress address;
        std::memcpy(&address.address, entry->ai_addr, entry->ai_addrlen);
        address.size = entry->ai_addrlen;
        addresses.push_back(address);
    }
    ::freeaddrinfo(found);
    // error is set only when nothing usable remains; callers check for an empty result, not for
    // the error.
    if (addresses.empty()) error = {EAI_NONAME, ::gai_strerror(EAI_NONAME)};
    return addresses;
}

SurGardTcpLink::~SurGardTcpLink() {
    CloseSocket();
}

void SurGardTcpLink::CloseSocket() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// Example with a 30 ms deadline and a 50 ms slice: one poll of 30 ms, then one of 0 ms, then
// Timeout. Any revents, including errors, counts as Ready.
SurGardTcpLink::Wait SurGardTcpLink::WaitFor(short events, Clock::time_point deadline) const {
    for (;;) {
        if (!waits_.wanted()) return Wait::Abandoned;
        const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
        // Even a wait of 0 looks once.
        const auto wait = std::clamp(left, milliseconds(0), waits_.slice);
        pollfd fd{fd_, events, 0};
        const int n = ::poll(&fd, 1, static_cast<int>(wait.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Wait::Failed;
        if (n > 0) return Wait::Ready;  // errors and hang-ups show in the call that follows
        if (left.count() <= 0) return Wait::Timeout;
    }
}

bool SurGardTcpLink::Connect(const SurGardTcpSettings& settings, milliseconds limit,
                             SurGardIoError& error) {
    // The deadline is fixed before the name lookup, so time spent resolving shortens the time left
    // for connecting.
    const auto deadline = Clock::now() + limit;
    const std::vector<SurGardTcpAddress> addresses = ResolveSurGardHost(settings, error);
    if (addresses.empty()) return false;
    return ConnectWithin(addresses, deadline, error);
}

bool SurGardTcpLink::Connect(const std::vector<SurGardTcpAddress>& addresses, milliseconds limit,
                             SurGardIoError& error) {
    return ConnectWithin(addresses, Clock::now() + limit, error);
}

// Closes any earlier socket first. Failed moves on to the next address; Ended stops because every
// address shares one deadline, which has passed, or the channel no longer wants the link.
bool SurGardTcpLink::ConnectWithin(const std::vector<SurGardTcpAddress>& addresses,
                                   Clock::time_point deadline, SurGardIoError& error) {
    CloseSocket();
    if (addresses.empty()) {
        error = {EAI_NONAME, ::gai_strerror(EAI_NONAME)};
        return false;
    }
    for (const SurGardTcpAddress& address : addresses) {
        if (!waits_.wanted()) {
            error = {};
            return false;
        }
        switch (ConnectTo(address, deadline, error)) {
            case Attempt::Connected:
                return true;
            case Attempt::Ended:
                return false;
            case Attempt::Failed:
                break;
        }
    }
    return false;
}

SurGardTcpLink::Attempt SurGardTcpLink::ConnectTo(const SurGardTcpAddress& to,
                                                  Clock::time_point deadline,
                                                  SurGardIoError& error) {
    // Non-blocking, so connect returns EINPROGRESS and the wait goes through WaitFor in slices.
    fd_ = ::socket(to.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        error = SystemError(errno);
        return Attempt::Failed;
    }
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A connect can finish at once, for example on loopback.
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&to.address), to.size) == 0) {
        return Attempt::Connected;
    }
    if (errno != EINPROGRESS) {
        error = SystemError(errno);
        CloseSocket();
        return Attempt::Failed;
    }
    switch (WaitFor(POLLOUT, deadline)) {
        case Wait::Ready:
            break;
        case Wait::Timeout:
            error = SystemError(ETIMEDOUT);
            CloseSocket();
            return Attempt::Ended;
        case Wait::Abandoned:
            error = {};
            CloseSocket();
            return Attempt::Ended;
        // A failed poll ends only this address; the loop goes on to the next one.
        case Wait::Failed:
            error = SystemError(errno);
            CloseSocket();
            return Attempt::Failed;
    }
    int code = 0;
    socklen_t size = sizeof code;
    // SO_ERROR holds the result of the non-blocking connect once the socket is writable.
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &code, &size) != 0) code = errno;
    if (code != 0) {
        error = SystemError(code);
        CloseSocket();
        return Attempt::Failed;
    }
    return Attempt::Connected;
}

// Checks the socket without blocking: a zero-timeout poll, then a peek when data seems readable.
bool SurGardTcpLink::Connected() const {
    if (fd_ < 0 || dead_) return false;
    pollfd fd{fd_, POLLIN, 0};
    if (::poll(&fd, 1, 0) < 0) return false;
    if (fd.revents & POLLIN) {
        // Readable with nothing to read is a connection the peer has closed; bytes waiting count
        // as connected.
        std::uint8_t byte = 0;
        const ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0) return true;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    }
    return !(fd.revents & (POLLERR | POLLHUP | POLLNVAL));
}

// recv returning 0 means the peer closed; that, or any error other than EINTR or no data, marks
// the link dead.
bool SurGardTcpLink::DiscardInput() {
    if (fd_ < 0 || dead_) return false;
    std::uint8_t buffer[256];
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        dead_ = true;
        return false;
    }
}

// MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. On a full send buffer the loop waits in
// slices for POLLOUT until the deadline. Example: 21 bytes, 16 sent, then 5 more after the wait.
bool SurGardTcpLink::WriteAll(std::string_view bytes, milliseconds limit, SurGardIoError& error) {
    const auto deadline = Clock::now() + limit;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put =
            ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put > 0) {
            done += static_cast<std::size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            error = SystemError(errno);
            dead_ = true;
            return false;
        }
        switch (WaitFor(POLLOUT, deadline)) {
            case Wait::Ready:
                break;
            case Wait::Timeout:
                error = SystemError(ETIMEDOUT);
                return false;
            case Wait::Abandoned:
                error = {};
                return false;
            case Wait::Failed:
                error = SystemError(errno);
                return false;
        }
    }
    return true;
}

// After WaitFor reports readable, a non-blocking receive that finds nothing loops back to wait, so
// an early wake-up costs no failure.
std::optional<std::uint8_t> SurGardTcpLink::ReadByte(milliseconds wait, SurGardIoError& error) {
    const auto deadline = Clock::now() + wait;
    for (;;) {
        switch (WaitFor(POLLIN, deadline)) {
            case Wait::Ready:
                break;
            case Wait::Timeout:
                error = SystemError(ETIMEDOUT);
                return std::nullopt;
            case Wait::Abandoned:
                error = {};
                return std::nullopt;
            case Wait::Failed:
                error = SystemError(errno);
                return std::nullopt;
        }
        std::uint8_t byte = 0;
        const ssize_t n = ::recv(fd_, &byte, 1, MSG_DONTWAIT);
        if (n == 1) return byte;
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        // Closed by the peer (no error code to report) or failed.
        error = n == 0 ? SurGardIoError{} : SystemError(errno);
        dead_ = true;
        return std::nullopt;
    }
}

}  // namespace kv::station
