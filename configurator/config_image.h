#pragma once
// The configuration image and where each field of the three panel models lies in it. Every view
// and every editor takes its offsets from here, so the two directions cannot drift apart.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kv::configurator {

inline constexpr std::size_t ConfigImageSize = 8192;

// The panel's configuration memory as the configurator holds it: what a block read fills, what a
// block write sends, what a configuration file holds and what the editors change.
using ConfigImage = std::array<std::uint8_t, ConfigImageSize>;

// Values of the session's device type byte (the identify answer's type).
inline constexpr std::uint8_t DeviceTypeF = 0xFA;
inline constexpr std::uint8_t DeviceTypeGsm = 0xFB;
inline constexpr std::uint8_t DeviceTypeF2AT = 0xFC;

inline constexpr bool IsKnownDeviceType(std::uint8_t type) {
    return type == DeviceTypeF || type == DeviceTypeGsm || type == DeviceTypeF2AT;
}

// How many image bytes a transfer or a file covers for a type; 0 for an unknown type.
inline constexpr std::size_t UsedImageSize(std::uint8_t type) {
    if (type == DeviceTypeGsm) return 2048;
    return type == DeviceTypeF || type == DeviceTypeF2AT ? 256 : 0;
}

inline constexpr int ZoneCount = 4;
inline constexpr int CodeRecordCount = 20;
inline constexpr int KeyCount = 16;

// Types 0xFA and 0xFC. Zones are 0..3 here (zone 1..4 on the panel), code records r = 0..19,
// keys k = 0..15.
namespace f_layout {
inline constexpr std::size_t Code(int r) {
    return 5 * static_cast<std::size_t>(r);
}
inline constexpr std::size_t DuressCode(int r) {
    return 2 + 5 * static_cast<std::size_t>(r);
}
// Bits 0-3 arming rights for zones 1-4, bits 4-7 disarming rights.
inline constexpr std::size_t CodeRights(int r) {
    return 4 + 5 * static_cast<std::size_t>(r);
}
inline constexpr std::size_t ZoneType(int zone) {
    return 100 + static_cast<std::size_t>(zone);
}
inline constexpr std::size_t EntryDelay(int zone) {
    return 104 + static_cast<std::size_t>(zone);
}
inline constexpr std::size_t ExitDelay(int zone) {
    return 108 + static_cast<std::size_t>(zone);
}
inline constexpr std::size_t Output1Mask = 112;
inline constexpr std::size_t Output2Mask = 113;
inline constexpr std::size_t SounderMask = 114;
inline constexpr std::size_t Output1Time = 115;
inline constexpr std::size_t Output2Time = 116;
inline constexpr std::size_t SounderTime = 117;
inline constexpr std::uint8_t AlwaysOn = 0xFF;
// Bits 0-3 the output-1 type, bit 7 arming by the guard schedule.
inline constexpr std::size_t Output1Type = 118;
inline constexpr std::uint8_t ScheduleArmingBit = 7;
inline constexpr std::size_t Output2Type = 119;
inline constexpr std::size_t EthernetPeriod = 121;
inline constexpr std::size_t GsmPeriod = 123;
// Bits 0-2 display backlight, bit 3 Rielta extension on, bits 4-6 its addresses 1-3, bit 7
// Astra-RR extension on.
inline constexpr std::size_t Display = 124;
inline constexpr std::uint8_t RieltaBit = 3;
inline constexpr std::uint8_t AstraBit = 7;
inline constexpr std::size_t Options = 125;
inline constexpr std::uint8_t Ds1990Bit = 3;
inline constexpr std::uint8_t KeyFobBit = 5;
// Zeroed in what a block write sends.
inline constexpr std::size_t ClearedOnWrite = 127;
inline constexpr std::size_t ClearedOnWriteSize = 4;
// Four key bytes, the key's text read from the last byte to the first.
inline constexpr std::size_t Key(int k) {
    return 156 + 4 * static_cast<std::size_t>(k);
}
inline constexpr std::size_t KeySize = 4;
inline constexpr std::size_t KeyRights(int k) {
    return 235 + static_cast<std::size_t>(k);
}
}  // namespace f_layout

// Type 0xFB.
namespace gsm_layout {
inline constexpr std::size_t Output1Type = 0;
inline constexpr std::size_t Output2Type = 1;
// Bits 0-3 the zone type, bit 7 a per-zone flag the window does not show.
inline constexpr std::size_t ZoneType(int zone) {
    return 2 + static_cast<std::size_t>(zone);
}
// Bits 0-3 siren zones, bits 4-7 sounder zones.
inline constexpr std::size_t SirenSounderMask = 6;
// Bits 0-3 output-1 zones, bits 4-7 output-2 zones.
inline constexpr std::size_t OutputMasks = 7;
inline constexpr std::size_t SirenTime = 9;
inline constexpr std::size_t EntryDelay = 10;
inline constexpr std::size_t ExitDelay = 11;
inline constexpr std::size_t AutoRearmDelay = 12;
inline constexpr std::size_t SounderTime = 13;
inline constexpr std::size_t KeyName(int k) {
    return 544 + 8 * static_cast<std::size_t>(k);
}
inline constexpr std::size_t KeyNameSize = 8;
// The key table lies past what files store and transfers cover. Record k: the eight key bytes at
// +0..+7, the key's text read from +7 down to +0 (the same order as the 0xFA keys); the rights
// byte at +9, its nibbles swapped against the grid's columns.
inline constexpr std::size_t KeyRecord(int k) {
    return 0xE00 + 16 * static_cast<std::size_t>(k);
}
inline constexpr std::size_t KeySize = 8;
inline constexpr std::size_t KeyRights(int k) {
    return KeyRecord(k) + 9;
}
}  // namespace gsm_layout

// What the window shows of the image. Reading is not quite passive: a zone or output type out of
// its range is set to 0 as it is shown, so that a later write sends 0.
void ApplyViewClamps(ConfigImage& image, std::uint8_t deviceType);

// Code record r (0..19) as its grid row; record 0 has no duress code.
struct CodeRowView {
    std::string code;
    std::string duress;
    std::uint8_t rights = 0;  // bit j for column 3 + j
};
CodeRowView ShowCodeRow(const ConfigImage& image, int r);

// Key k (0..15): its cell text, and its rights as bit j for grid column 2 + j (nullopt for type
// 0xFC, whose window leaves those columns as they are).
std::string ShowKeyText(const ConfigImage& image, std::uint8_t deviceType, int k);
std::optional<std::uint8_t> ShowKeyRights(const ConfigImage& image, std::uint8_t deviceType, int k);

// The name of key k (type 0xFB) in the panel's code page, up to its first zero byte.
std::vector<std::uint8_t> ShowKeyName(const ConfigImage& image, int k);

}  // namespace kv::configurator
