#pragma once
// The one way the dispatcher answers a panel: the answer is built in the entry's buffer with its
// CRC; it is enciphered under the slot's key and send counter and sent to the address and port
// the datagram came from, through the card it came in on.

#include <cstdint>

#include "core/link_context.h"
#include "core/udp_ring.h"

namespace kv {

void SendAnswer(LinkContext& link, TableAccess& table, UdpEntry& entry, std::uint16_t slot);

}  // namespace kv
