#pragma once
// What each editor of the configuration window writes into the image. Each function writes its
// own bytes or bits and nothing else; which bytes depends on the device type, because the 0xFB
// model keeps the same settings at other places than 0xFA and 0xFC. Any type other than 0xFB is
// edited in the 0xFA layout.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "configurator/config_image.h"

namespace kv::configurator {

// Zone 0..3; value the zone-type combo's item index. Types 0xFA/0xFC: a panic (1) or
// silent-panic (4) zone loses its delays and leaves both outputs and the sounder. Type 0xFB:
// the low nibble of the zone byte only.
void SetZoneType(ConfigImage& image, std::uint8_t deviceType, int zone, std::uint8_t value);

enum class TimeField {
    EntryDelay,
    ExitDelay,
    Output1Time,
    Output2Time,
    SounderTime,
    SirenTime,
    AutoRearmDelay
};

// Where a time edit stores, or nullopt when the type has no such field (0xFB keeps one entry and
// one exit delay, zone 0; it has no output on-times; 0xFA/0xFC have no siren or re-arm time).
std::optional<std::size_t> TimeOffset(std::uint8_t deviceType, TimeField field, int zone);

// A time edit left with `text`: the stored byte, which the edit shows again (255 checks the
// "always on" box of an on-time). nullopt, image unchanged, for text that is not an integer or a
// field the type does not have.
std::optional<std::uint8_t> StoreTime(ConfigImage& image, std::uint8_t deviceType, TimeField field,
                                      int zone, std::string_view text);

enum class ZoneMask { Output1, Output2, Sounder, Siren };

// One zone's box of a mask. The siren mask exists on type 0xFB only.
void SetZoneMaskBit(ConfigImage& image, std::uint8_t deviceType, ZoneMask mask, int zone,
                    bool checked);

// Output 0 or 1; value the output-type combo's item index. Output 1 of types 0xFA/0xFC keeps its
// schedule-arming bit.
void SetOutputType(ConfigImage& image, std::uint8_t deviceType, int output, std::uint8_t value);

// Arming by the guard schedule (types 0xFA/0xFC; type 0xFB has no such bit).
void SetScheduleArming(ConfigImage& image, std::uint8_t deviceType, bool checked);

enum class TestPeriod { Ethernet, Gsm };

// A test-period edit left with `text`, clamped to its range; the stored byte, or nullopt for text
// that is not an integer.
std::optional<std::uint8_t> StorePeriod(ConfigImage& image, TestPeriod period,
                                        std::string_view text);

// A box of the display byte: a backlight or address box writes its own bit; switching one radio
// extension on switches the other off.
void SetDisplayBit(ConfigImage& image, int bit, bool checked);

// A plain option box (arming with case open, with link broken, re-arming, remote LED, Sur-Gard
// partitions or the master box, no event after a fault): its own bit of the options byte.
void SetOptionBit(ConfigImage& image, int bit, bool checked);

// DS1990 keys and key fobs exclude each other: checking one clears the other's bit.
void SetDs1990Keys(ConfigImage& image, bool checked);
void SetKeyFob(ConfigImage& image, bool checked);

// Code record r (0..19) from its grid row: the code cell, the duress cell (ignored for record 0,
// the installer's, which has none) and the eight rights columns as bits 0..7. A cell of one to
// three characters is refused: its two bytes keep the code stored before.
struct CodeRowRefused {
    bool code = false;
    bool duress = false;
    bool Any() const { return code || duress; }
};
CodeRowRefused StoreCodeRow(ConfigImage& image, int r, std::string_view code,
                            std::string_view duress, std::uint8_t rights);

// Key k (0..15) from its grid row: the key cell and the eight rights columns as bits 0..7.
// Type 0xFC keeps the rights bytes, which its window never shows.
void StoreKeyRow(ConfigImage& image, std::uint8_t deviceType, int k, std::string_view keyText,
                 std::uint8_t columnRights);

// The name of key k (type 0xFB), already in the panel's code page: at most eight bytes, the rest
// of the eight-byte field zeroed.
void StoreKeyName(ConfigImage& image, int k, std::span<const std::uint8_t> name);

}  // namespace kv::configurator
