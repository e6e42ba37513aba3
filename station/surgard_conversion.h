#pragma once
// Station event frames (FE L 03 N1 N2 N3 G seq code [data] CRC) turned into Contact ID lines by
// a fixed table: zero or more lines per frame, one per zone. Pure functions; the channel queues
// what they give.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "station/surgard_message.h"

namespace kv::station {

// N2 * 100 + N3, plus the group's thousands when the group is 0 to 9; 16-bit arithmetic.
std::uint16_t GetSurGardAccount(std::uint8_t n2, std::uint8_t n3, std::uint8_t group);

// Mask bytes from the last to the first, bits from the lowest to the highest: bit b (1..8) of
// mask byte i (from 0) is zone i * 8 + b.
TSurGardMessageZones MaskToZones(std::span<const std::uint8_t> maskBytes);

// The message of one event frame, zones included; nullopt when the frame fails its checks or its
// code has no Contact ID event. `frame` holds exactly the frame's bytes (its length counts).
std::optional<TSurGardMessage> BuildSurGardMessage(std::span<const std::uint8_t> frame,
                                                   std::uint8_t receiver, std::uint8_t line);

// The lines of one event frame in order, each of SurGardLineLength bytes; none for a frame that
// fails its checks, a code without an event, or a mask without a bit set.
std::vector<std::string> BuildSurGardLines(std::span<const std::uint8_t> frame,
                                           std::uint8_t receiver, std::uint8_t line);

}  // namespace kv::station
