#pragma once
// One Contact ID message as a Sur-Gard receiver hands it to automation software, and its line of
// 21 characters: "5", receiver (2), line (1), a blank, "18", account (4), qualifier, event (3),
// group (2), zone (3 digits or 3 blanks), then the byte 0x14.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kv::station {

// Zone numbers of one message; NoZone leaves the zone field blank.
using TSurGardMessageZones = std::vector<std::int16_t>;
inline constexpr std::int16_t NoZone = -1;

inline constexpr std::uint8_t SurGardMessageType = 5;
inline constexpr std::uint8_t SurGardProtocolContactId = 18;
inline constexpr char SurGardLineEnd = 0x14;
inline constexpr std::size_t SurGardLineLength = 21;

struct TSurGardMessage {
    std::uint8_t messageType = SurGardMessageType;
    std::uint8_t receiver = 0;
    std::uint8_t line = 0;
    std::uint8_t protocol = SurGardProtocolContactId;
    std::uint16_t account = 0;
    char qualifier = 'E';  // 'E' new event or opening, 'R' restore or closing
    std::uint16_t eventCode = 0;
    std::uint8_t group = 0;
    TSurGardMessageZones zones;
};

// `value` in decimal, padded on the left with "0" to `width`; a longer number keeps its leftmost
// `width` characters; a negative value gives `width` blanks.
std::string FormatSurGardField(int value, std::size_t width);

// The line of `message` for one of its zones.
std::string FormatSurGardLine(const TSurGardMessage& message, std::int16_t zone);

// For debug output: each 0x14 as "[0x14]", each blank as "[0x20]".
std::string MakePrintable(const std::string& line);

}  // namespace kv::station
