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
#include "tests/support/sim_panel.h"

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

// Gives this test process a network namespace of its own with both addresses on its loopback;
// the machine's network is not touched. False when namespaces are not allowed here.
bool OwnNamespace() {
    if (::unshare(CLONE_NEWNET) != 0) return false;
    return RunIp({"ip", "link", "set", "lo", "up"}) &&
           RunIp({"ip", "addr", "add", "10.0.3.1/32", "dev", "lo"}) &&
           RunIp({"ip", "addr", "add", "10.0.3.10/32", "dev", "lo"});
}

TEST(InstallerEdition, OnlyTheFactoryAddressGetsThrough) {
    if (!OwnNamespace()) {
        GTEST_SKIP() << "network namespaces are not allowed here: " << std::strerror(errno);
    }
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

// The factory's bench registers panels one after another: no single-registration target, and
// a panel on a number already in the table takes the slot over whatever its id.
TEST(InstallerEdition, RegistersEveryPanelAndTakesNumbersOver) {
    if (!OwnNamespace()) {
        GTEST_SKIP() << "network namespaces are not allowed here: " << std::strerror(errno);
    }
    test::LinkServer server("0.0.0.0");
    server->options.InstallerEdition = 1;
    server->options.RegistrationActive = 1;
    server->options.RegOneTarget[0] = 1;
    server->options.RegOneTarget[1] = 9;  // a target the panels do not have

    auto config = [&](test::PanelId id, std::uint8_t seed) {
        test::SimPanelConfig c;
        c.serverIp = "10.0.3.1";
        c.localIp = "10.0.3.1";
        c.allowNonLoopback = true;  // the namespace's own addresses
        c.serverPort = server.Port(0);
        c.number = {1, 2, 3};
        c.id = id;
        c.keyIn4 = {seed, 1, 2, 3};
        c.keyIn6 = {seed, 4, 5, 6, 7, 8};
        return c;
    };
    test::SimPanel first(config({0x34, 0x12}, 0x10));
    ASSERT_TRUE(first.Register().Ok());
    EXPECT_EQ(server->options.RegistrationActive.load(), 1);  // nothing closes it here

    test::SimPanel second(config({0x99, 0x01}, 0x20));
    const auto exchange = second.Register();
    ASSERT_TRUE(exchange.Ok()) << test::Describe(exchange);
    EXPECT_EQ(exchange.slot, first.State().slot);
    EXPECT_TRUE(second.SendKeepAlive(1).Ok());
    for (const std::string& line : server.notifier.LogTexts()) {
        EXPECT_EQ(line.find("ПОДМЕНА"), std::string::npos) << line;  // silent in this edition
    }
}

}  // namespace
}  // namespace kv
