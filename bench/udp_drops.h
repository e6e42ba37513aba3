#pragma once
// Datagrams the kernel dropped because a socket's receive buffer was full, per local UDP port
// on loopback, from /proc/net/udp (its "drops" column). Read before and after a run.

#include <cstdint>
#include <vector>

namespace kv::bench {

// Sum of the drop counters of the sockets bound to 127.0.0.1 on these ports; nothing found
// (or no /proc) gives 0.
std::uint64_t SocketDrops(const std::vector<std::uint16_t>& ports);

}  // namespace kv::bench
