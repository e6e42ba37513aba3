// The installer edition answers only the panel's factory address. The test gives itself the two
// addresses it needs inside a network namespace of its own.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/hex.h"
#include "tests/support/link_server.h"
#include "tests/support/net_namespace.h"
#include "tests/support/panel_mirror.h"
#include "tests/support/sim_panel.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

const std::vector<std::string> Addresses = {"10.0.3.1", "10.0.3.10"};

TEST(InstallerEdition, OnlyTheFactoryAddressGetsThrough) {
    const std::string refused = test::InOwnNamespace(Addresses, [] {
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
    });
    if (!refused.empty()) GTEST_SKIP() << "network namespaces are not allowed here: " << refused;
}

// The factory's bench registers panels one after another: no single-registration target, and
// a panel on a number already in the table takes the slot over whatever its id.
TEST(InstallerEdition, RegistersEveryPanelAndTakesNumbersOver) {
    const std::string refused = test::InOwnNamespace(Addresses, [] {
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
    });
    if (!refused.empty()) GTEST_SKIP() << "network namespaces are not allowed here: " << refused;
}

}  // namespace
}  // namespace kv
