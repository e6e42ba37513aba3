// The Sur-Gard TCP link's connection attempt over the addresses a receiver's name resolves to:
// one that refuses gives way to the next, the last one's error is the one reported. On loopback,
// with the simulated receiver listening on 127.0.0.1.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "station/surgard_tcp_link.h"
#include "tests/support/link_server.h"
#include "tests/support/sim_surgard_receiver.h"

namespace kv::station {
namespace {

using namespace std::chrono_literals;
using test::SimSurGardReceiver;

// A Contact ID line as the receiver expects it.
const std::string Line = "5991 180001E43100   \x14";

// A TCP socket that is closed at the end of the test.
class Socket {
public:
    explicit Socket(int family) : fd_(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// The address of a numeric host, as the resolver gives it.
SurGardTcpAddress AddressOf(const std::string& host, std::uint16_t port) {
    SurGardIoError error;
    const auto found = ResolveSurGardHost({host, port}, error);
    EXPECT_EQ(found.size(), 1u) << host << ": " << error.text;
    return found.empty() ? SurGardTcpAddress{} : found.front();
}

// Takes host:port with a socket that is bound but does not listen: a connection there is refused
// at once, and nothing else can listen there while the test runs. Empty when it can be taken,
// else why not.
std::string Refuse(Socket& socket, const std::string& host, std::uint16_t port) {
    if (socket.fd() < 0) return std::strerror(errno);
    const SurGardTcpAddress address = AddressOf(host, port);
    if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address.address), address.size) !=
        0) {
        return std::strerror(errno);
    }
    return {};
}

// A listener whose queue of connections waiting to be accepted is full: a further connection
// attempt gets no answer at all.
class FullListener {
public:
    FullListener() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        EXPECT_EQ(::bind(listener_.fd(), reinterpret_cast<sockaddr*>(&address), size), 0);
        EXPECT_EQ(::listen(listener_.fd(), 0), 0);
        EXPECT_EQ(::getsockname(listener_.fd(), reinterpret_cast<sockaddr*>(&address), &size), 0);
        port_ = ntohs(address.sin_port);
        // The one connection a backlog of 0 takes, never accepted.
        EXPECT_EQ(::connect(filler_.fd(), reinterpret_cast<sockaddr*>(&address), size), 0);
        EXPECT_TRUE(test::WaitUntil([&] { return Queued() >= 1; }));
    }
    std::uint16_t port() const { return port_; }

private:
    // For a listener, the kernel reports its accept queue's length as the unacknowledged count.
    unsigned Queued() const {
        tcp_info info{};
        socklen_t size = sizeof info;
        if (::getsockopt(listener_.fd(), IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return 0;
        return info.tcpi_unacked;
    }

    Socket listener_{AF_INET};
    Socket filler_{AF_INET};
    std::uint16_t port_ = 0;
};

// The address a name resolves to first, where nothing listens on the receiver's port.
struct FirstAddress {
    const char* name;
    int family;
    const char* host;
};

void PrintTo(const FirstAddress& first, std::ostream* out) {
    *out << first.host;
}

class SurGardTcpAddressOrderTest : public ::testing::TestWithParam<FirstAddress> {};

TEST_P(SurGardTcpAddressOrderTest, ARefusingFirstAddressGivesWayToTheReceiverOnTheNext) {
    auto receiver = SimSurGardReceiver::ListenTcp();
    Socket refusing(GetParam().family);
    const std::string unavailable = Refuse(refusing, GetParam().host, receiver->port());
    if (!unavailable.empty()) {
        GTEST_SKIP() << GetParam().host << " cannot be used here (" << unavailable
                     << "); the case with two IPv4 loopback addresses checks the same order";
    }
    const SurGardTcpAddress first = AddressOf(GetParam().host, receiver->port());
    const SurGardTcpAddress second = AddressOf("127.0.0.1", receiver->port());

    // The first address alone refuses: the case is not passed by luck.
    SurGardTcpLink alone({});
    SurGardIoError error;
    ASSERT_FALSE(alone.Connect({first}, 5s, error));
    EXPECT_EQ(error.code, ECONNREFUSED) << error.text;

    SurGardTcpLink link({});
    error = {};
    ASSERT_TRUE(link.Connect({first, second}, 5s, error)) << error.code << ": " << error.text;
    EXPECT_TRUE(link.Connected());
    ASSERT_TRUE(link.WriteAll(Line, 5s, error)) << error.text;
    ASSERT_TRUE(receiver->WaitForLines(1));
    EXPECT_EQ(receiver->Texts(), std::vector<std::string>{Line});
    EXPECT_EQ(link.ReadByte(5s, error), test::surgard_format::Ack);
}

INSTANTIATE_TEST_SUITE_P(Loopback, SurGardTcpAddressOrderTest,
                         ::testing::Values(FirstAddress{"IPv6First", AF_INET6, "::1"},
                                           FirstAddress{"OtherIPv4First", AF_INET, "127.0.0.2"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SurGardTcpLinkTest, WhenEveryAddressFailsTheLastOnesErrorIsReported) {
    const FullListener full;
    Socket refusing(AF_INET);
    ASSERT_EQ(Refuse(refusing, "127.0.0.2", full.port()), "");
    const SurGardTcpAddress refused = AddressOf("127.0.0.2", full.port());
    const SurGardTcpAddress unanswered = AddressOf("127.0.0.1", full.port());

    SurGardTcpLink link({});
    SurGardIoError error;
    EXPECT_FALSE(link.Connect({refused, unanswered}, 200ms, error));
    EXPECT_EQ(error.code, ETIMEDOUT) << error.text;
    EXPECT_FALSE(link.Connected());

    SurGardTcpLink nowhere({});
    EXPECT_FALSE(nowhere.Connect(std::vector<SurGardTcpAddress>{}, 200ms, error));
    EXPECT_NE(error.code, 0);
}

// Giving up while an address keeps the attempt waiting ends it at once with nothing to report,
// rather than as that address's failure with the next one tried.
TEST(SurGardTcpLinkTest, AnAttemptNoLongerWantedEndsWithoutAnError) {
    const FullListener full;
    Socket refusing(AF_INET);
    ASSERT_EQ(Refuse(refusing, "127.0.0.2", full.port()), "");
    std::atomic<int> asked{0};
    SurGardTcpLink link({5ms, [&] { return ++asked < 3; }});
    SurGardIoError error{1, "not yet"};
    EXPECT_FALSE(link.Connect(
        {AddressOf("127.0.0.1", full.port()), AddressOf("127.0.0.2", full.port())}, 10s, error));
    EXPECT_EQ(error.code, 0) << error.text;
}

TEST(SurGardTcpLinkTest, ANumericHostResolvesToItselfWithThePort) {
    SurGardIoError error;
    const auto found = ResolveSurGardHost({"127.0.0.1", 1026}, error);
    ASSERT_EQ(found.size(), 1u) << error.text;
    ASSERT_EQ(found[0].address.ss_family, AF_INET);
    const auto* address = reinterpret_cast<const sockaddr_in*>(&found[0].address);
    EXPECT_EQ(ntohl(address->sin_addr.s_addr), INADDR_LOOPBACK);
    EXPECT_EQ(ntohs(address->sin_port), 1026);
}

}  // namespace
}  // namespace kv::station
