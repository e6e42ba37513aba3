#pragma once
// The fuzz targets' own CRC-8, kept apart from the server's, so that a frame a target builds or
// judges does not depend on the code it tests: Dallas/Maxim 1-Wire (reflected polynomial 0x8C,
// start 0), over `size` bytes.

#include <cstddef>
#include <cstdint>

namespace kv::fuzz {

inline std::uint8_t OwnCrc8(const std::uint8_t* data, std::size_t size) {
    std::uint8_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x01) ? static_cast<std::uint8_t>((crc >> 1) ^ 0x8C)
                               : static_cast<std::uint8_t>(crc >> 1);
        }
    }
    return crc;
}

}  // namespace kv::fuzz
