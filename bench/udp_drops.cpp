/*
 * Scans /proc/net/udp after its heading line and, for each row whose local address is the loopback
 * entry and whose port is in the list, adds the row's last field, the drop counter.
 */
#include "bench/udp_drops.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

namespace kv::bench {

std::uint64_t SocketDrops(const std::vector<std::uint16_t>& ports) {
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);  // heading
    std::uint64_t drops = 0;
    while (std::getline(table, line)) {
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ref pointer drops
        std::istringstream fields(line);
        std::string slot, local, field;
        fields >> slot >> local;
        const auto colon = local.find(':');
        // The local field is address:port in hex; only rows matching the loopback form are kept,
        // and the port after the colon is parsed base 16.
        if (colon == std::string::npos || local.substr(0, colon) != "0100007F") continue;
        const auto port =
            static_cast<std::uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16));
        if (std::find(ports.begin(), ports.end(), port) == ports.end()) continue;
        std::string last;
        while (fields >> field) last = field;
        drops += std::stoull(last);
    }
    return drops;
}

}  // namespace kv::bench
