/*
 * Reads image fields back into what the window shows, taking every offset from f_layout or
 * gsm_layout. Code rows always use the 0xFA layout. The key text, rights and names pick the 0xFB
 * or the 0xFA layout by type. The key bytes are handed to KeyText and the code bytes to CodeText.
 * ApplyViewClamps is the one routine here that changes the image.
 */
#include "configurator/config_image.h"

#include "configurator/config_codecs.h"

namespace kv::configurator {

namespace f = f_layout;
namespace gsm = gsm_layout;

// Types 0xFB and unknown types are left as they are.
void ApplyViewClamps(ConfigImage& image, std::uint8_t deviceType) {
    if (deviceType != DeviceTypeF && deviceType != DeviceTypeF2AT) return;
    for (int zone = 0; zone < ZoneCount; ++zone) {
        // Zone 4 alone can be a control zone (7).
        const std::uint8_t highest = zone == ZoneCount - 1 ? 7 : 6;
        if (image[f::ZoneType(zone)] > highest) image[f::ZoneType(zone)] = 0;
    }
    // Only the low nibble is checked, so bit 7 (schedule arming) survives an in-range type: 0x83
    // stays. For 0x85 the whole byte, bit 7 included, becomes 0.
    if ((image[f::Output1Type] & 0x0F) > 4) image[f::Output1Type] = 0;
    if (image[f::Output2Type] > 4) image[f::Output2Type] = 0;
}

// Record r occupies five bytes at 5*r. For r = 2, the code is at bytes 10-11, the duress code at
// 12-13 and the rights at 14. For record 0, duress stays an empty string.
CodeRowView ShowCodeRow(const ConfigImage& image, int r) {
    CodeRowView row;
    row.code = CodeText({image[f::Code(r)], image[f::Code(r) + 1]});
    if (r != 0) row.duress = CodeText({image[f::DuressCode(r)], image[f::DuressCode(r) + 1]});
    row.rights = image[f::CodeRights(r)];
    return row;
}

std::string ShowKeyText(const ConfigImage& image, std::uint8_t deviceType, int k) {
    if (deviceType == DeviceTypeGsm) return KeyText(&image[gsm::KeyRecord(k)], gsm::KeySize);
    return KeyText(&image[f::Key(k)], f::KeySize);
}

std::optional<std::uint8_t> ShowKeyRights(const ConfigImage& image, std::uint8_t deviceType,
                                          int k) {
    // No rights for 0xFC.
    if (deviceType == DeviceTypeF2AT) return std::nullopt;
    if (deviceType == DeviceTypeGsm) {
        const std::uint8_t byte = image[gsm::KeyRights(k)];
        // Nibble swap done in int and then cut back to eight bits: 0x12 gives 0x120 | 0x01 =
        // 0x121, which becomes 0x21.
        return static_cast<std::uint8_t>((byte << 4) | (byte >> 4));
    }
    return image[f::KeyRights(k)];
}

// Copies at most eight bytes and stops at the first zero, so a name filling all eight bytes has no
// terminator in the image.
std::vector<std::uint8_t> ShowKeyName(const ConfigImage& image, int k) {
    std::vector<std::uint8_t> name;
    for (std::size_t i = 0; i < gsm::KeyNameSize && image[gsm::KeyName(k) + i] != 0; ++i) {
        name.push_back(image[gsm::KeyName(k) + i]);
    }
    return name;
}

}  // namespace kv::configurator
