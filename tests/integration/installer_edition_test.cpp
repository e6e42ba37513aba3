// The installer edition answers only the panel's factory address. The test gives itself the two
// addresses it needs inside a network namespace of its own.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/support/hex.h"
#include "tests/support/link_server.h"
#include "tests/support/panel_mirror.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

bool RunIp(std::vector<const char*> argv) {
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execvp(argv[0], const_cast<char* const*>(argv.data()));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(InstallerEdition, OnlyTheFactoryAddressGetsThrough) {
    // The namespace belongs to this test process alone; the machine's network is not touched.
    if (::unshare(CLONE_NEWNET) != 0) {
        GTEST_SKIP() << "network namespaces are not allowed here: " << std::strerror(errno);
    }
    ASSERT_TRUE(RunIp({"ip", "link", "set", "lo", "up"}));
    ASSERT_TRUE(RunIp({"ip", "addr", "add", "10.0.3.1/32", "dev", "lo"}));
    ASSERT_TRUE(RunIp({"ip", "addr", "add", "10.0.3.10/32", "dev", "lo"}));

    test::LinkServer server("0.0.0.0");
    server->options.InstallerEdition = 1;
    server->options.OutEthern = 1;
    server->options.TrafficOn = 1;
    server->options.OutCryptTlg = 1;
    test::UdpPeer factory("10.0.3.1");
    test::UdpPeer other("10.0.3.10");
    test::PanelMirror device(server.link(), 0, {1, 2, 3}, other.Port(), 0, "10.0.3.10");
    const auto keepAlive =
        device.LinkDatagram(test::PanelMirror::WithCrc(test::Bytes("E9 07 55 08 01 02 03 01")));

    other.SendTo(server.Port(0), keepAlive, "10.0.3.1");
    ASSERT_TRUE(server.WaitHandled(1));
    EXPECT_FALSE(other.Receive(50ms));
    EXPECT_TRUE(server.notifier.TrafficLines().empty());

    factory.SendTo(server.Port(0), keepAlive, "10.0.3.1");
    const auto answer = factory.Receive();
    ASSERT_TRUE(answer);
    const Frame plain = device.OpenAnswer(answer->bytes);
    EXPECT_EQ(test::Hex(plain.data(), 4), "EA 07 55 08");
    EXPECT_FALSE(server.notifier.TrafficLines().empty());
}

}  // namespace
}  // namespace kv
