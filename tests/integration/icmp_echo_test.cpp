// ICMP echo against the real kernel. On this machine only 127.0.0.1 is pinged; everything else
// (a target that does not answer, names that do not resolve, a responder that answers wrongly,
// the unprivileged datagram socket) runs inside a network namespace made by the test, whose
// settings it changes; the machine's own settings are checked to stay as they were.

#include "platform/icmp_echo.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "station/internet_check.h"
#include "tests/support/namespace_sysctl.h"
#include "tests/support/net_namespace.h"

namespace kv::platform {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Relative names under the namespace's net sysctl tree; the test writes both inside its own
// namespace and compares both on the machine before and after.
constexpr const char* IgnoreEcho = "ipv4/icmp_echo_ignore_all";
constexpr const char* PingGroups = "ipv4/ping_group_range";

// Only the socket kind and the wait change between tests; every other field keeps the default of
// EchoOptions.
EchoOptions Options(IcmpSocketKind kind, std::chrono::milliseconds timeout = 2000ms) {
    EchoOptions options;
    options.socketKind = kind;
    options.timeout = timeout;
    return options;
}

// Gives the SCOPED_TRACE label, so a failure inside a loop names the socket kind it ran with.
const char* KindName(IcmpSocketKind kind) {
    switch (kind) {
        case IcmpSocketKind::Raw:
            return "raw";
        case IcmpSocketKind::Datagram:
            return "datagram";
        case IcmpSocketKind::Automatic:
            break;
    }
    return "automatic";
}

// Runs `body` in a network namespace of its own (loopback up, 127.0.0.2 answering too), with
// the datagram socket allowed for root there. Fails the test if the machine's settings moved.
// False (and the test is to be skipped) where namespaces are not allowed.
bool InNamespace(const std::function<void()>& body, std::string& refused) {
    // Read before entering the namespace, so the comparison below can show that writes made inside
    // it never reached the machine.
    const std::string hostIgnore = test::ReadNetSysctl(IgnoreEcho);
    const std::string hostGroups = test::ReadNetSysctl(PingGroups);
    refused = test::InOwnNamespace({}, [&] {
        // The range "0 0" lets group 0, that is root, open the unprivileged datagram ICMP socket.
        // A failed ASSERT here leaves only this lambda, so body is then skipped.
        ASSERT_EQ(test::WriteNamespaceSysctl(PingGroups, "0 0"), "");
        body();
    });
    // Checked even when the body failed, since a setting leaked from the namespace would outlast
    // the test.
    EXPECT_EQ(test::ReadNetSysctl(IgnoreEcho), hostIgnore);
    EXPECT_EQ(test::ReadNetSysctl(PingGroups), hostGroups);
    return refused.empty();
}

// A macro rather than a function because GTEST_SKIP returns from the function it is written in,
// and only the test body itself can end the test as skipped; do/while(false) lets the call sit
// where one statement is expected.
#define RUN_IN_NAMESPACE(...)                                                       \
    do {                                                                            \
        std::string refused;                                                        \
        if (!InNamespace(__VA_ARGS__, refused)) {                                   \
            GTEST_SKIP() << "network namespaces are not allowed here: " << refused; \
        }                                                                           \
    } while (false)

TEST(IcmpEchoTest, LoopbackAnswers) {
    const EchoResult result = IcmpEcho("127.0.0.1", Options(IcmpSocketKind::Automatic));
    ASSERT_TRUE(result.answered) << result.error;
    EXPECT_EQ(result.error, "");
    // The reply's size equals the default payload size, so the reply carried the whole payload
    // that was sent.
    EXPECT_EQ(result.replyBytes, EchoOptions{}.payloadSize);
    // Automatic must be settled on a concrete socket kind, so the result reports which socket was
    // actually used.
    EXPECT_NE(result.socketKind, IcmpSocketKind::Automatic);
}

TEST(IcmpEchoTest, BothSocketsGetTheirAnswerAndNothingElse) {
    RUN_IN_NAMESPACE([] {
        for (const IcmpSocketKind kind : {IcmpSocketKind::Raw, IcmpSocketKind::Datagram}) {
            SCOPED_TRACE(KindName(kind));
            // Reset for each kind, because the end of the previous pass left the kernel ignoring
            // echo requests.
            ASSERT_EQ(test::WriteNamespaceSysctl(IgnoreEcho, "0"), "");
            for (const char* host : {"127.0.0.1", "127.0.0.2", "localhost"}) {
                SCOPED_TRACE(host);
                const EchoResult result = IcmpEcho(host, Options(kind));
                EXPECT_TRUE(result.answered) << result.error;
                EXPECT_EQ(result.socketKind, kind);
            }

            // Nobody answers: a raw socket on loopback sees our own request, which must not
            // count as the reply.
            ASSERT_EQ(test::WriteNamespaceSysctl(IgnoreEcho, "1"), "");
            // The 300 ms wait is the figure the expected message quotes, and it keeps the silent
            // case short.
            const EchoResult silent = IcmpEcho("127.0.0.1", Options(kind, 300ms));
            EXPECT_FALSE(silent.answered);
            EXPECT_NE(silent.error.find("нет ответа от 127.0.0.1 за 300 мс"), std::string::npos)
                << silent.error;
        }
    });
}

TEST(IcmpEchoTest, NamesThatDoNotResolveFailWithTheReason) {
    // Only loopback exists in the namespace, so no name query leaves this machine.
    RUN_IN_NAMESPACE([] {
        // The .invalid name can never resolve, so the reason comes from the resolver and the
        // expected text ends with a colon before that reason.
        const EchoResult unknown = IcmpEcho("no-such-host.invalid");
        EXPECT_FALSE(unknown.answered);
        EXPECT_NE(unknown.error.find("узел no-such-host.invalid не найден: "), std::string::npos)
            << unknown.error;
        const EchoResult empty = IcmpEcho("");
        EXPECT_FALSE(empty.answered);
        // An empty host is refused with a fixed message, before any name is looked up.
        EXPECT_EQ(empty.error, "не задан узел");
    });
}

// Drops CAP_NET_RAW from the calling thread only (the namespace's thread, which ends with the
// test).
bool DropRawCapability() {
    // Version 3 of the interface uses two 32-bit data words, which is why data has two entries;
    // pid 0 means the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    // The word index and the bit are both derived from CAP_NET_RAW. Only the effective set is
    // cleared, while the permitted set is kept, and capset then applies the change.
    data[CAP_NET_RAW / 32].effective &= ~(1U << (CAP_NET_RAW % 32));
    return ::syscall(SYS_capset, &header, data) == 0;
}

TEST(IcmpEchoTest, WithoutRawSocketsTheDatagramSocketIsUsed) {
    RUN_IN_NAMESPACE([] {
        ASSERT_TRUE(DropRawCapability());
        // With CAP_NET_RAW gone, a forced raw socket cannot be opened, and its error is reported
        // with the ICMP socket prefix.
        const EchoResult raw = IcmpEcho("127.0.0.1", Options(IcmpSocketKind::Raw));
        EXPECT_FALSE(raw.answered);
        EXPECT_NE(raw.error.find("сокет ICMP: "), std::string::npos) << raw.error;

        const EchoResult automatic = IcmpEcho("127.0.0.1", Options(IcmpSocketKind::Automatic));
        EXPECT_TRUE(automatic.answered) << automatic.error;
        EXPECT_EQ(automatic.socketKind, IcmpSocketKind::Datagram);

        // Neither socket allowed: both reasons are given.
        ASSERT_EQ(test::WriteNamespaceSysctl(PingGroups, "1 0"), "");
        const EchoResult none = IcmpEcho("127.0.0.1", Options(IcmpSocketKind::Automatic));
        EXPECT_FALSE(none.answered);
        EXPECT_NE(none.error.find("сокет ICMP: "), std::string::npos) << none.error;
        EXPECT_NE(none.error.find("датаграммный сокет ICMP: "), std::string::npos) << none.error;
        EXPECT_TRUE(none.noSocket);
        // Checked on the earlier result: noSocket is set only when neither kind of socket could be
        // opened.
        EXPECT_FALSE(automatic.noSocket);

        // Then the Internet check cannot look at all: it says why, once, and decides nothing
        // (an absent Internet would block the link alarms).
        station::InternetChange state;
        Timing timing;
        timing.internetCheckPeriod = 10ms;
        timing.internetReplyTimeout = 200ms;
        std::mutex mutex;
        std::vector<std::string> reasons;
        {
            // The callback may run on the check's own thread, so reasons is filled under the
            // mutex.
            station::TCheckInetThread check(state, timing, "127.0.0.1",
                                            [&](const std::string& why) {
                                                std::lock_guard guard(mutex);
                                                reasons.push_back(why);
                                            });
            check.SetActive(true);
            const auto end = std::chrono::steady_clock::now() + 5s;
            // Polls under the lock until the first reason arrives, giving up after 5 s.
            while (std::chrono::steady_clock::now() < end) {
                std::lock_guard guard(mutex);
                if (!reasons.empty()) break;
            }
            std::this_thread::sleep_for(100ms);  // several more periods
            // Checks stays at zero: without a socket no check was counted, even though the 10 ms
            // period passed several times.
            EXPECT_EQ(check.Checks.load(), 0u);
        }
        // Read after the check object has been destroyed at the end of the block; exactly one
        // entry shows the reason was given once, not once per period.
        ASSERT_EQ(reasons.size(), 1u);
        EXPECT_NE(reasons[0].find("датаграммный сокет ICMP: "), std::string::npos) << reasons[0];
        EXPECT_EQ(state.FOnline.load(), 0);
        EXPECT_EQ(state.FOffline.load(), 0);
        EXPECT_EQ(state.FWentOffline.load(), 0);
    });
}

// A responder that answers the first echo request to 127.0.0.1 in its own way, for a target
// whose kernel stays silent (icmp_echo_ignore_all).
enum class Answer {
    None,
    Right,
    FromOtherSource,
    OtherIdentifier,
    OtherSequence,
    Unreachable,
    Request
};

const char* AnswerName(Answer answer) {
    switch (answer) {
        case Answer::None:
            return "none";
        case Answer::Right:
            return "right";
        case Answer::FromOtherSource:
            return "from another source";
        case Answer::OtherIdentifier:
            return "another identifier";
        case Answer::OtherSequence:
            return "another sequence";
        case Answer::Unreachable:
            return "host unreachable";
        case Answer::Request:
            return "the request sent back";
    }
    return "";
}

// One's-complement sum of big-endian 16-bit words: even offsets give the high byte. Carries are
// folded back into the sum, e.g. 0x1FFFF becomes 0xFFFF + 1 = 0x10000, then 0x0000 + 1 = 0x0001,
// and the result is inverted.
std::uint16_t Sum(const std::uint8_t* data, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < size; ++i) sum += (i % 2 == 0) ? data[i] << 8 : data[i];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

// The checksum field, bytes 2 and 3, is zeroed before summing, because the sum covers the whole
// ICMP message including that field.
void SetSum(Bytes& icmp) {
    icmp[2] = icmp[3] = 0;
    const std::uint16_t sum = Sum(icmp.data(), icmp.size());
    icmp[2] = static_cast<std::uint8_t>(sum >> 8);
    icmp[3] = static_cast<std::uint8_t>(sum);
}

class Responder {
public:
    explicit Responder(Answer answer) : answer_(answer) {
        // Two raw sockets, one to read and one to send, so that only the sending socket needs to
        // be bound in the other-source case.
        listen_ = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        send_ = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (answer == Answer::FromOtherSource) {
            sockaddr_in other{};
            other.sin_family = AF_INET;
            other.sin_addr.s_addr = htonl(0x7F000002);
            ::bind(send_, reinterpret_cast<sockaddr*>(&other), sizeof other);
        }
        // Started last, once both descriptors exist, because Run reads listen_ and Answer uses
        // send_.
        thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
    }
    ~Responder() {
        // The thread is stopped and joined before the sockets are closed, so Run never polls a
        // descriptor that has been closed.
        thread_.request_stop();
        thread_.join();
        ::close(listen_);
        ::close(send_);
    }
    // Construction does not report a failed socket(), so each test asserts Ready before relying on
    // the responder.
    bool Ready() const { return listen_ >= 0 && send_ >= 0; }
    // An echo request to 127.0.0.1 has come (and was answered unless the answer is None).
    bool Seen() const { return seen_.load(); }

private:
    void Run(std::stop_token stop) {
        Bytes packet(2048);
        while (!stop.stop_requested()) {
            pollfd fd{listen_, POLLIN, 0};
            // A 20 ms poll lets the loop notice a stop request soon after it is made.
            if (::poll(&fd, 1, 20) <= 0) continue;
            const ssize_t got = ::recv(listen_, packet.data(), packet.size(), 0);
            // 28 bytes is the smallest IPv4 header (20) plus an ICMP header (8).
            if (got < 28) continue;
            // IPv4 header length is the low nibble of byte 0, counted in 32-bit words; e.g. 5
            // gives 20 bytes.
            const std::size_t header = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
            // Bytes 16 to 19 of the IPv4 header hold the destination address.
            const bool toTarget =
                packet[16] == 127 && packet[17] == 0 && packet[18] == 0 && packet[19] == 1;
            if (packet[header] != 8 || !toTarget) continue;  // only echo requests to 127.0.0.1
            Bytes request(packet.begin() + static_cast<std::ptrdiff_t>(header),
                          packet.begin() + got);
            seen_ = true;
            if (answer_ != Answer::None) {
                Send(Reply(request, Bytes(packet.begin(), packet.begin() + got), header));
            }
            // Returns after the first echo request to the target, so at most one answer is sent
            // and the responder's own outgoing packet, which the raw listener may also see, is
            // never handled.
            return;
        }
    }

    // Takes the request by value so it can be edited into the reply. Clearing type byte 0 to 0
    // turns an echo request into an echo reply.
    Bytes Reply(Bytes request, const Bytes& datagram, std::size_t header) {
        switch (answer_) {
            case Answer::None:
            case Answer::Right:
            case Answer::FromOtherSource:
                request[0] = 0;
                break;
            case Answer::OtherIdentifier:
                request[0] = 0;
                // Byte 5 is the low byte of the identifier, so flipping its lowest bit gives a
                // reply for an identifier that differs by one.
                request[5] ^= 0x01;
                break;
            case Answer::OtherSequence:
                request[0] = 0;
                // Byte 7 is the low byte of the sequence number.
                request[7] ^= 0x01;
                break;
            case Answer::Unreachable: {
                // Type 3 code 1, quoting the request's IP header and first eight bytes.
                Bytes error(8, 0);
                error[0] = 3;
                error[1] = 1;
                // With a 20-byte IP header the quote is 28 bytes, making the error message 36
                // bytes.
                const std::size_t quoted = header + 8;
                error.resize(8 + quoted);
                std::memcpy(error.data() + 8, datagram.data(), quoted);
                SetSum(error);
                return error;
            }
            case Answer::Request:
                // Sent back unchanged, still type 8 with its original checksum, so it is a
                // well-formed echo request rather than a reply.
                return request;
        }
        SetSum(request);
        return request;
    }

    void Send(const Bytes& icmp) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        // Without IP_HDRINCL the kernel builds the IP header, so only the ICMP message is passed
        // and the destination is 127.0.0.1.
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(send_, icmp.data(), icmp.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

    Answer answer_;
    int listen_ = -1;
    int send_ = -1;
    // Atomic because it is written by the responder thread and read by the test thread.
    std::atomic<bool> seen_{false};
    std::jthread thread_;
};

TEST(IcmpEchoTest, OnlyTheTargetsReplyWithOurIdentifierAndSequenceCounts) {
    RUN_IN_NAMESPACE([] {
        // The kernel ignores echo requests, so any answer can only come from the responder.
        ASSERT_EQ(test::WriteNamespaceSysctl(IgnoreEcho, "1"), "");
        struct Case {
            Answer answer;
            bool counts;
        };
        for (const IcmpSocketKind kind : {IcmpSocketKind::Raw, IcmpSocketKind::Datagram}) {
            for (const Case c :
                 {Case{Answer::Right, true}, Case{Answer::FromOtherSource, false},
                  Case{Answer::OtherIdentifier, false}, Case{Answer::OtherSequence, false},
                  Case{Answer::Unreachable, false}, Case{Answer::Request, false}}) {
                SCOPED_TRACE(std::string(KindName(kind)) + ", " + AnswerName(c.answer));
                // A new responder for each case, since each one answers a single request and then
                // stops.
                Responder responder(c.answer);
                ASSERT_TRUE(responder.Ready());
                const EchoResult result = IcmpEcho("127.0.0.1", Options(kind, 500ms));
                // Checked first, so that a false answered shows the reply was rejected and not
                // that the request never went out.
                EXPECT_TRUE(responder.Seen());
                EXPECT_EQ(result.answered, c.counts) << result.error;
                if (c.answer == Answer::Unreachable) {
                    // The error about our request ends the wait with its reason.
                    EXPECT_EQ(result.error.find("нет ответа"), std::string::npos) << result.error;
                    EXPECT_NE(result.error, "");
                }
            }
        }
    });
}

TEST(IcmpEchoTest, AStopRequestEndsTheWait) {
    RUN_IN_NAMESPACE([] {
        ASSERT_EQ(test::WriteNamespaceSysctl(IgnoreEcho, "1"), "");
        Responder listener(Answer::None);
        ASSERT_TRUE(listener.Ready());
        std::stop_source stop;
        // Waits until the responder has seen the request, so the stop arrives while the ping is
        // already waiting for a reply.
        std::jthread stopper([&] {
            // Once the request is out, the ping is waiting for its reply.
            const auto end = std::chrono::steady_clock::now() + 10s;
            while (!listener.Seen() && std::chrono::steady_clock::now() < end) {
                std::this_thread::sleep_for(1ms);
            }
            stop.request_stop();
        });
        const EchoResult result =
            IcmpEcho("127.0.0.1", Options(IcmpSocketKind::Raw, 60s), stop.get_token());
        EXPECT_TRUE(listener.Seen());
        EXPECT_FALSE(result.answered);
        EXPECT_EQ(result.error, "прервано");
    });
}

}  // namespace
}  // namespace kv::platform
