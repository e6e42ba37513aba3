// A card whose outgoing queue is full: sends must fail at once rather than wait, because answers
// leave with the device table's lock held. The slow link is made inside a network namespace of
// the test's own (a rate limit on its loopback); nothing touches this machine's interfaces.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/card_listener.h"
#include "platform/process_runner.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

bool RunCommandLine(std::vector<std::string> argv) {
    return platform::RunProcess(argv, platform::ProcessOptions{10s, false}).Succeeded();
}

TEST(CardSendNamespace, AFullSendQueueLosesTheDatagramInsteadOfWaiting) {
    static std::atomic<int> next{0};
    const std::string ns = "kvsend-" + std::to_string(::getpid()) + "-" + std::to_string(next++);
    if (!RunCommandLine({"ip", "netns", "add", ns}))
        GTEST_SKIP() << "network namespaces are not allowed here";
    struct Cleanup {
        std::string ns;
        ~Cleanup() { RunCommandLine({"ip", "netns", "del", ns}); }
    } cleanup{ns};
    ASSERT_TRUE(RunCommandLine({"ip", "-n", ns, "link", "set", "lo", "up"}));
    // About eight datagrams a second leave; the rest wait in the queue, charged to the socket.
    if (!RunCommandLine({"tc", "-n", ns, "qdisc", "add", "dev", "lo", "root", "tbf", "rate",
                         "8kbit", "burst", "1600", "limit", "10000000"})) {
        GTEST_SKIP() << "no rate limiting queue in this kernel";
    }

    UdpRing ring;
    CardListener card(0, ring, [] {});
    std::string error;
    bool started = false;
    // The socket belongs to the namespace of the thread that makes it.
    std::thread inside([&] {
        const int nsFd = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (nsFd < 0 || ::setns(nsFd, CLONE_NEWNET) != 0) return;
        ::close(nsFd);
        started = card.Start("127.0.0.1", 0, error);
    });
    inside.join();
    ASSERT_TRUE(started) << error;

    // Far more than the send buffer holds at that rate: a waiting send would take minutes here.
    std::vector<std::uint8_t> datagram(120, 0xA5);
    int refused = 0;
    constexpr int Sends = 30000;  // the send buffer holds a few thousand of these
    for (int i = 0; i < Sends; ++i) {
        if (!card.Send("127.0.0.1", 9, datagram.data(), datagram.size(), error)) ++refused;
    }
    EXPECT_GT(refused, 0);
    EXPECT_LT(refused, Sends);  // what fits still goes out
    card.Stop();
    // The slow queue goes before the namespace: a namespace deleted with thousands of datagrams
    // still queued stalls ICMP on this machine's loopback for seconds (other tests ping it).
    RunCommandLine({"tc", "-n", ns, "qdisc", "del", "dev", "lo", "root"});
}

}  // namespace
}  // namespace kv
