#pragma once
// The radio extension's service frames to the panel: FE L 55 command data CRC, L = data + 3.

#include <cstdint>
#include <span>
#include <string>

#include "configurator/radio_tables.h"
#include "core/frame.h"

namespace kv::configurator {

// Tags of the bind command.
inline constexpr std::uint8_t RadioBindSensors = 0x03;
inline constexpr std::uint8_t RadioBindKeyFobs = 0x43;
inline constexpr std::uint8_t RadioBindStop = 0x04;

Frame RadioFrame(std::uint8_t command, std::span<const std::uint8_t> data = {});
Frame RadioBindFrame(std::uint8_t tag);
// `index` is the routine's argument; the frame carries index - 1.
Frame RadioDeleteFrame(int index);
Frame RadioDeleteAllFrame();
Frame RadioStateFrame();
Frame RadioSignalFrame(std::uint8_t row);
Frame RadioNetParamsFrame(std::uint8_t b4, std::uint8_t b5, std::uint8_t b6);

// What the network dialog holds when "Установить" is pressed: the edits' texts as typed, the
// session-period combo's item index (-1: none) and the new-protocol box (Rielta only).
struct RadioNetInput {
    std::string edit1;
    std::string edit2;
    std::string edit3;
    int comboIndex = -1;
    bool newProtocol = false;
};

// The three bytes of the 0xEE frame, and which field (1..3) first held no number in its range
// (0: none). Such a field's byte keeps the value last read from the panel (bytes 97..99 of the
// sensor list), so the frame never carries an undefined value.
struct RadioNetParams {
    std::uint8_t bytes[3] = {};
    int badField = 0;
};
RadioNetParams BuildRadioNetParams(RadioKind kind, const RadioNetInput& input,
                                   const RadioSensorBytes& lastRead);

}  // namespace kv::configurator
