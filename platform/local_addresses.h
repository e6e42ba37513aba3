#pragma once
// The machine's IPv4 addresses for the address lists of the settings page, each with the
// gateway of its interface's default route. Everything is read in the calling thread's network
// namespace, so a thread that entered a namespace of its own sees that namespace.

#include <string>
#include <vector>

namespace kv::platform {

struct LocalAddress {
    std::string address;
    // The interface's default gateway, or the address itself when the interface has none.
    std::string gateway;
    std::string interfaceName;
};

// Every IPv4 address of every interface but the loopback, in the order the kernel lists them.
// Empty when the adapter list cannot be read.
std::vector<LocalAddress> GetLocalIpList();

}  // namespace kv::platform
