/*
 * Lists the machine's IPv4 addresses, each with the default gateway of its interface.
 * GetLocalIpList walks the getifaddrs list and looks up each interface name in a map that
 * DefaultGateways builds from the kernel's routing table text. Where an interface has no default
 * route, the address itself stands in as the gateway.
 */
#include "platform/local_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>

#include <charconv>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>

namespace kv::platform {

namespace {

std::string AddressText(in_addr address) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

// The whole string must be a number in the given base: "0003" passes, while "3x" or an empty field
// fails, and the row is skipped.
bool ParseNumber(const std::string& text, unsigned long& value, int base) {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, base);
    return error == std::errc() && stop == end;
}

// The gateway of each interface's default route, the lowest metric first. The thread's own
// table: /proc/self would show the main thread's namespace, which need not be this thread's.
std::map<std::string, std::string> DefaultGateways() {
    struct Best {
        unsigned long metric = 0;
        std::string gateway;
    };
    std::map<std::string, Best> best;
    std::ifstream table("/proc/thread-self/net/route");
    std::string line;
    // If the table cannot be opened, every getline fails, the map stays empty, and every address
    // becomes its own gateway.
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, flags, references, use, metric, mask;
        if (!(fields >> name >> destination >> gateway >> flags >> references >> use >> metric >>
              mask)) {
            continue;
        }
        unsigned long destinationValue = 0, gatewayValue = 0, flagsValue = 0, maskValue = 0;
        unsigned long metricValue = 0;
        if (!ParseNumber(destination, destinationValue, 16) ||
            !ParseNumber(gateway, gatewayValue, 16) || !ParseNumber(flags, flagsValue, 16) ||
            !ParseNumber(mask, maskValue, 16) || !ParseNumber(metric, metricValue, 10)) {
            continue;
        }
        if (destinationValue != 0 || maskValue != 0) continue;
        // Routes that are down, routes without the gateway flag and routes whose gateway is zero
        // are skipped.
        if ((flagsValue & RTF_UP) == 0 || (flagsValue & RTF_GATEWAY) == 0 || gatewayValue == 0) {
            continue;
        }
        // The table prints the address as the kernel holds it, in network order.
        in_addr address{};
        // The parsed value goes into s_addr with no byte swap, which keeps the order that the
        // table printed.
        address.s_addr = static_cast<std::uint32_t>(gatewayValue);
        const auto known = best.find(name);
        // The lowest metric per interface wins; on a tie, the row listed first stays.
        if (known == best.end() || metricValue < known->second.metric) {
            best[name] = {metricValue, AddressText(address)};
        }
    }
    std::map<std::string, std::string> gateways;
    for (const auto& [name, route] : best) gateways[name] = route.gateway;
    return gateways;
}

}  // namespace

std::vector<LocalAddress> GetLocalIpList() {
    std::vector<LocalAddress> list;
    ifaddrs* interfaces = nullptr;
    if (::getifaddrs(&interfaces) != 0) return list;
    const std::map<std::string, std::string> gateways = DefaultGateways();
    for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
        // Entries without an address, entries of other families and loopback interfaces are left
        // out.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        if ((entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
        LocalAddress local;
        local.address =
            AddressText(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr);
        // A labelled address ("eth0:1") belongs to the interface before the colon.
        const std::string name = entry->ifa_name != nullptr ? entry->ifa_name : "";
        local.interfaceName = name.substr(0, name.find(':'));
        const auto gateway = gateways.find(local.interfaceName);
        local.gateway = gateway != gateways.end() ? gateway->second : local.address;
        list.push_back(std::move(local));
    }
    ::freeifaddrs(interfaces);
    return list;
}

}  // namespace kv::platform
