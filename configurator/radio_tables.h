#pragma once
// The radio extension's three tables as the panel keeps them, and the state answer. Byte 0 of
// each table is unused; slot i (0..31) starts at 1 + 3i.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/frame.h"

namespace kv::configurator {

enum class RadioKind { Rielta, Astra };

inline constexpr std::size_t RadioSlotCount = 32;
using RadioSensorBytes = std::array<std::uint8_t, 100>;
using RadioZoneBytes = std::array<std::uint8_t, 97>;
using RadioOwnerBytes = std::array<std::uint8_t, 33>;

// Where the network settings sit in the sensor list.
inline constexpr std::size_t RadioNetNumberAt = 97;  // Rielta network number
inline constexpr std::size_t RadioLiteraAt = 98;     // litera (Rielta: bit 4 new protocol)
inline constexpr std::size_t RadioPeriodAt = 99;     // Rielta: period index | missed << 4

inline constexpr std::uint8_t RadioZoneTamperBit = 0x80;

constexpr std::size_t RadioSlotAt(std::size_t slot) {
    return 1 + 3 * slot;
}

struct RadioTables {
    RadioSensorBytes RadioSensorList{};
    RadioZoneBytes RadioZoneMap{};
    RadioOwnerBytes RadioOwnerCodes{};

    // Rielta: class high, type low; 0 for an empty slot.
    std::uint16_t SensorCode(std::size_t slot) const {
        const std::size_t at = RadioSlotAt(slot);
        return static_cast<std::uint16_t>(RadioSensorList[at] | RadioSensorList[at + 1] << 8);
    }
    std::uint8_t SensorType(std::size_t slot) const { return RadioSensorList[RadioSlotAt(slot)]; }
    std::uint8_t Channel(std::size_t slot) const { return RadioSensorList[RadioSlotAt(slot) + 2]; }
    std::uint8_t Partition(std::size_t slot) const { return RadioZoneMap[RadioSlotAt(slot)]; }
    std::uint8_t Zone(std::size_t slot) const { return RadioZoneMap[RadioSlotAt(slot) + 1]; }
    std::uint8_t ZoneFlags(std::size_t slot) const { return RadioZoneMap[RadioSlotAt(slot) + 2]; }
    std::uint8_t Owner(std::size_t slot) const { return RadioOwnerCodes[1 + slot]; }
};

// One slot of a state answer.
struct RadioSlotState {
    std::uint8_t count = 0;  // trigger count
    std::uint8_t flags = 0;  // bits 6..3 as in the zone map
    std::uint8_t level = 0;  // signal level
};
using RadioStates = std::array<RadioSlotState, RadioSlotCount>;

// The slots of a good state answer (EF L 55 F4, CRC right) that carries all of them (L >= 99);
// nothing otherwise, so a short answer never shows bytes it did not bring.
std::optional<RadioStates> ReadRadioStates(const Frame& answer);

// The fewest data bytes an answer to `command` must carry to be used: the tables' sizes, the
// version's two bytes; none for the echoes.
std::size_t RadioAnswerNeeds(std::uint8_t command);

// A good answer to `command`: EF, 55, the command, the CRC over [0..L] at [L+1], and at least
// RadioAnswerNeeds(command) data bytes.
bool RadioAnswerOk(const Frame& answer, std::uint8_t command);

}  // namespace kv::configurator
