/*
 * Applies the configuration window's edits to a ConfigImage in place, taking offsets from
 * gsm_layout for DeviceTypeGsm and from f_layout otherwise. Texts go through the codecs; a text
 * they refuse writes nothing and comes back as nullopt or a flag in CodeRowRefused. Some setters
 * keep related settings consistent as they write: panic zone types clear delays and masks, and the
 * Rielta/Astra display bits and the DS1990/key-fob options exclude each other.
 */
#include "configurator/config_edits.h"

#include <algorithm>

#include "configurator/config_codecs.h"

namespace kv::configurator {

namespace {

namespace f = f_layout;
namespace gsm = gsm_layout;

void SetBit(std::uint8_t& byte, int bit, bool on) {
    const auto mask = static_cast<std::uint8_t>(1u << bit);
    byte = static_cast<std::uint8_t>(on ? byte | mask : byte & ~mask);
}

bool IsGsm(std::uint8_t deviceType) {
    return deviceType == DeviceTypeGsm;
}

}  // namespace

void SetZoneType(ConfigImage& image, std::uint8_t deviceType, int zone, std::uint8_t value) {
    if (IsGsm(deviceType)) {
        std::uint8_t& byte = image[gsm::ZoneType(zone)];
        // GSM keeps the byte's upper four bits and stores only the type's low nibble; the panic
        // clearing below applies only to the other models.
        byte = static_cast<std::uint8_t>((byte & 0xF0) | (value & 0x0F));
        return;
    }
    image[f::ZoneType(zone)] = value;
    // A panic zone raises its alarm at once and drives neither output nor the sounder.
    if (value != 1 && value != 4) return;
    // Changing the type back later does not restore these delays or mask bits.
    image[f::EntryDelay(zone)] = 0;
    image[f::ExitDelay(zone)] = 0;
    for (const std::size_t mask : {f::Output1Mask, f::Output2Mask, f::SounderMask}) {
        SetBit(image[mask], zone, false);
    }
}

std::optional<std::size_t> TimeOffset(std::uint8_t deviceType, TimeField field, int zone) {
    if (IsGsm(deviceType)) {
        switch (field) {
            case TimeField::EntryDelay:
                // GSM has one entry and one exit delay, reached only through zone 0; any other
                // zone gets nullopt and the edit is refused.
                return zone == 0 ? std::optional(gsm::EntryDelay) : std::nullopt;
            case TimeField::ExitDelay:
                return zone == 0 ? std::optional(gsm::ExitDelay) : std::nullopt;
            case TimeField::SounderTime:
                return gsm::SounderTime;
            case TimeField::SirenTime:
                return gsm::SirenTime;
            case TimeField::AutoRearmDelay:
                return gsm::AutoRearmDelay;
            case TimeField::Output1Time:
            case TimeField::Output2Time:
                return std::nullopt;
        }
        return std::nullopt;
    }
    switch (field) {
        case TimeField::EntryDelay:
            return f::EntryDelay(zone);
        case TimeField::ExitDelay:
            return f::ExitDelay(zone);
        case TimeField::Output1Time:
            return f::Output1Time;
        case TimeField::Output2Time:
            return f::Output2Time;
        case TimeField::SounderTime:
            return f::SounderTime;
        case TimeField::SirenTime:
        case TimeField::AutoRearmDelay:
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::uint8_t> StoreTime(ConfigImage& image, std::uint8_t deviceType, TimeField field,
                                      int zone, std::string_view text) {
    const std::optional<std::size_t> offset = TimeOffset(deviceType, field, zone);
    const std::optional<std::uint8_t> value = ByteFromText(text);
    // A field the model lacks or a non-integer text writes nothing; the caller gets nullopt and
    // the image keeps its byte.
    if (!offset || !value) return std::nullopt;
    image[*offset] = *value;
    return value;
}

void SetZoneMaskBit(ConfigImage& image, std::uint8_t deviceType, ZoneMask mask, int zone,
                    bool checked) {
    if (IsGsm(deviceType)) {
        // GSM packs two masks per byte: output 1 and siren take the zone's own bit, output 2 and
        // sounder take bit zone + 4, so zone 2's output 2 is bit 6 of OutputMasks.
        switch (mask) {
            case ZoneMask::Output1:
                return SetBit(image[gsm::OutputMasks], zone, checked);
            case ZoneMask::Output2:
                return SetBit(image[gsm::OutputMasks], zone + 4, checked);
            case ZoneMask::Sounder:
                return SetBit(image[gsm::SirenSounderMask], zone + 4, checked);
            case ZoneMask::Siren:
                return SetBit(image[gsm::SirenSounderMask], zone, checked);
        }
        return;
    }
    switch (mask) {
        case ZoneMask::Output1:
            return SetBit(image[f::Output1Mask], zone, checked);
        case ZoneMask::Output2:
            return SetBit(image[f::Output2Mask], zone, checked);
        case ZoneMask::Sounder:
            return SetBit(image[f::SounderMask], zone, checked);
        case ZoneMask::Siren:
            return;
    }
}

void SetOutputType(ConfigImage& image, std::uint8_t deviceType, int output, std::uint8_t value) {
    if (IsGsm(deviceType)) {
        image[output == 0 ? gsm::Output1Type : gsm::Output2Type] = value;
    } else if (output == 0) {
        std::uint8_t& byte = image[f::Output1Type];
        // Only the low nibble is the type here; the upper bits are kept because SetScheduleArming
        // also writes a bit of this byte.
        byte = static_cast<std::uint8_t>((byte & 0xF0) | (value & 0x0F));
    } else {
        image[f::Output2Type] = value;
    }
}

void SetScheduleArming(ConfigImage& image, std::uint8_t deviceType, bool checked) {
    // GSM has no schedule arming, so the call changes nothing.
    if (IsGsm(deviceType)) return;
    SetBit(image[f::Output1Type], f::ScheduleArmingBit, checked);
}

std::optional<std::uint8_t> StorePeriod(ConfigImage& image, TestPeriod period,
                                        std::string_view text) {
    const std::optional<std::uint8_t> value = ByteFromText(text);
    if (!value) return std::nullopt;
    const bool ethernet = period == TestPeriod::Ethernet;
    // The low byte is clamped, not refused: a GSM period "100" stores 60, "300" first becomes 44
    // and stays, an Ethernet "5" stores 14. The stored value is returned so the view can show it.
    const std::uint8_t stored = ethernet ? std::clamp<std::uint8_t>(*value, 14, 16)
                                         : std::clamp<std::uint8_t>(*value, 15, 60);
    image[ethernet ? f::EthernetPeriod : f::GsmPeriod] = stored;
    return stored;
}

void SetDisplayBit(ConfigImage& image, int bit, bool checked) {
    std::uint8_t& byte = image[f::Display];
    SetBit(byte, bit, checked);
    // Turning Rielta or Astra on clears the other; turning either off leaves the other as it was.
    if (!checked) return;
    if (bit == f::RieltaBit) SetBit(byte, f::AstraBit, false);
    if (bit == f::AstraBit) SetBit(byte, f::RieltaBit, false);
}

// No exclusion is applied here; the DS1990 and key-fob bits keep theirs only through the two
// setters below.
void SetOptionBit(ConfigImage& image, int bit, bool checked) {
    SetBit(image[f::Options], bit, checked);
}

void SetDs1990Keys(ConfigImage& image, bool checked) {
    SetBit(image[f::Options], f::Ds1990Bit, checked);
    if (checked) SetBit(image[f::Options], f::KeyFobBit, false);
}

void SetKeyFob(ConfigImage& image, bool checked) {
    SetBit(image[f::Options], f::KeyFobBit, checked);
    if (checked) SetBit(image[f::Options], f::Ds1990Bit, false);
}

CodeRowRefused StoreCodeRow(ConfigImage& image, int r, std::string_view code,
                            std::string_view duress, std::uint8_t rights) {
    CodeRowRefused refused;
    // Returns true when the cell is refused, leaving both stored bytes as they were; an empty cell
    // stores {0, 0}. Rights are written either way.
    const auto store = [&image](std::size_t offset, std::string_view cell) {
        const std::optional<CodeBytes> bytes = CodeFromCell(cell);
        if (bytes) std::copy(bytes->begin(), bytes->end(), image.begin() + offset);
        return !bytes;
    };
    refused.code = store(f::Code(r), code);
    // The installer's record has no duress code: its pair is always 0.
    if (r == 0) {
        image[f::DuressCode(0)] = image[f::DuressCode(0) + 1] = 0;
    } else {
        refused.duress = store(f::DuressCode(r), duress);
    }
    image[f::CodeRights(r)] = rights;
    return refused;
}

void StoreKeyRow(ConfigImage& image, std::uint8_t deviceType, int k, std::string_view keyText,
                 std::uint8_t columnRights) {
    const std::array<std::uint8_t, 8> key = KeyFromText(keyText);
    // The text's first byte goes to the highest offset, as the view reads it back.
    if (IsGsm(deviceType)) {
        // GSM copies all eight parsed bytes and stores the rights with nibbles swapped: column
        // rights 0x12 become 0x21.
        std::copy(key.begin(), key.end(),
                  std::make_reverse_iterator(image.begin() + gsm::KeyRecord(k) + gsm::KeySize));
        image[gsm::KeyRights(k)] =
            static_cast<std::uint8_t>((columnRights << 4) | (columnRights >> 4));
        return;
    }
    // Other models keep only the first f::KeySize bytes of the parsed key, and DeviceTypeF2AT gets
    // no rights byte.
    std::copy(key.begin(), key.begin() + f::KeySize,
              std::make_reverse_iterator(image.begin() + f::Key(k) + f::KeySize));
    if (deviceType != DeviceTypeF2AT) image[f::KeyRights(k)] = columnRights;
}

void StoreKeyName(ConfigImage& image, int k, std::span<const std::uint8_t> name) {
    const std::size_t offset = gsm::KeyName(k);
    const std::size_t length = std::min(name.size(), gsm::KeyNameSize);
    // The whole name field is zeroed first, so a shorter name leaves no old tail; a longer one is
    // cut at gsm::KeyNameSize.
    std::fill_n(image.begin() + offset, gsm::KeyNameSize, std::uint8_t{0});
    std::copy_n(name.begin(), length, image.begin() + offset);
}

}  // namespace kv::configurator
