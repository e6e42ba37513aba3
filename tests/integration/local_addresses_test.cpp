// The address lists' source: the machine's IPv4 addresses with their interfaces' default
// gateways, compared with what the `ip` command reports. Interfaces and routes are made only in
// a network namespace of the test's own, entered by one thread; the lists must follow that
// thread, not the process's main thread.

#include "platform/local_addresses.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/net_namespace.h"

namespace kv::platform {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A command's standard output; it runs in the calling thread's network namespace.
std::string Output(const std::string& command) {
    std::string text;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return text;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
    ::pclose(pipe);
    return text;
}

// What `ip` says: every IPv4 address but the loopback's, in its order, with the gateway of
// the lowest-metric default route through its interface, or the address itself.
Pairs AsTheIpCommandSees() {
    std::map<std::string, std::pair<long, std::string>> gateways;
    std::istringstream routes(Output("ip -4 route show default"));
    for (std::string line; std::getline(routes, line);) {
        std::istringstream words(line);
        std::string word, via, dev;
        long metric = 0;
        while (words >> word) {
            if (word == "via") words >> via;
            if (word == "dev") words >> dev;
            if (word == "metric") words >> metric;
        }
        if (via.empty() || dev.empty()) continue;
        const auto known = gateways.find(dev);
        if (known == gateways.end() || metric < known->second.first) gateways[dev] = {metric, via};
    }
    Pairs pairs;
    std::istringstream addresses(Output("ip -4 -o addr show"));
    for (std::string line; std::getline(addresses, line);) {
        std::istringstream words(line);
        std::string index, name, family, address;
        if (!(words >> index >> name >> family >> address) || family != "inet") continue;
        if (name == "lo") continue;
        address = address.substr(0, address.find('/'));
        const auto gateway = gateways.find(name);
        pairs.emplace_back(address, gateway != gateways.end() ? gateway->second.second : address);
    }
    return pairs;
}

Pairs AsListed() {
    Pairs pairs;
    for (const LocalAddress& local : GetLocalIpList()) {
        pairs.emplace_back(local.address, local.gateway);
    }
    return pairs;
}

bool Ip(const std::string& arguments) {
    std::vector<std::string> words{"ip"};
    std::istringstream split(arguments);
    for (std::string word; split >> word;) words.push_back(word);
    std::vector<const char*> argv;
    for (const std::string& word : words) argv.push_back(word.c_str());
    return test::RunCommandQuietly(argv);
}

TEST(LocalAddressesTest, ThisMachinesAddressesAsTheIpCommandListsThem) {
    const Pairs expected = AsTheIpCommandSees();
    EXPECT_EQ(AsListed(), expected);
    for (const LocalAddress& local : GetLocalIpList()) {
        EXPECT_NE(local.address.rfind("127.", 0), 0u) << "loopback offered: " << local.address;
    }
}

TEST(LocalAddressesTest, EachInterfaceBringsItsOwnDefaultGatewayOrTheAddressItself) {
    bool madeInterfaces = false;
    const std::string refused = test::InOwnNamespace({}, [&] {
        // kvA: two addresses, no default route. kvB: two default routes (the lower metric
        // counts) and a labelled second address. kvC: a default route without a gateway, as a
        // modem's link has.
        madeInterfaces = Ip("link add kvA type veth peer name kvB") &&
                         Ip("link add kvC type veth peer name kvD");
        if (!madeInterfaces) return;
        ASSERT_TRUE(Ip("link set kvA up") && Ip("link set kvB up") && Ip("link set kvC up") &&
                    Ip("link set kvD up"));
        ASSERT_TRUE(Ip("addr add 10.20.0.1/24 dev kvA") && Ip("addr add 10.20.0.2/24 dev kvA"));
        ASSERT_TRUE(Ip("addr add 10.30.0.1/24 dev kvB") &&
                    Ip("addr add 10.30.0.9/24 dev kvB label kvB:9"));
        ASSERT_TRUE(Ip("route add default via 10.30.0.253 dev kvB metric 200") &&
                    Ip("route add default via 10.30.0.254 dev kvB metric 100"));
        ASSERT_TRUE(Ip("addr add 10.40.0.1/24 dev kvC") &&
                    Ip("route add default dev kvC metric 300"));

        const Pairs listed = AsListed();
        EXPECT_EQ(listed, AsTheIpCommandSees());
        const std::map<std::string, std::string> byAddress(listed.begin(), listed.end());
        const std::map<std::string, std::string> expected = {
            {"10.20.0.1", "10.20.0.1"},   {"10.20.0.2", "10.20.0.2"}, {"10.30.0.1", "10.30.0.254"},
            {"10.30.0.9", "10.30.0.254"}, {"10.40.0.1", "10.40.0.1"},
        };
        EXPECT_EQ(byAddress, expected);
        EXPECT_EQ(listed.size(), expected.size());
        for (const LocalAddress& local : GetLocalIpList()) {
            if (local.address == "10.30.0.9") {
                EXPECT_EQ(local.interfaceName, "kvB");
            }
        }
    });
    if (!refused.empty()) GTEST_SKIP() << "network namespaces are not allowed here: " << refused;
    if (!madeInterfaces) GTEST_SKIP() << "veth interfaces cannot be made here";
}

TEST(LocalAddressesTest, OnlyALoopbackGivesAnEmptyList) {
    const std::string refused =
        test::InOwnNamespace({"127.0.0.9"}, [] { EXPECT_TRUE(GetLocalIpList().empty()); });
    if (!refused.empty()) GTEST_SKIP() << "network namespaces are not allowed here: " << refused;
}

}  // namespace
}  // namespace kv::platform
