#pragma once
// Requests the server sends a panel as device commands, and the choice of their sequence byte.
// Lock is held by the caller.

#include <cstdint>

#include "core/device_table.h"

namespace kv {

// Moves a request's sequence byte away from the device's last event sequence: the panel answers
// with the request's sequence, and an event that repeats C_EventSeq never reaches the station.
inline void NextRequestSeq(TableAccess& table, std::uint16_t slot, std::uint8_t& seq) {
    const std::uint8_t last = table[slot].C_EventSeq;
    if (seq == last) seq = static_cast<std::uint8_t>(last + 2);
}

}  // namespace kv
