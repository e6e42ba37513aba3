#include "core/frame.h"

#include <algorithm>
#include <array>

namespace kv {

namespace {

// The CRC register one byte at a time, bit by bit, from a start value.
constexpr std::uint8_t Crc8Serial(std::uint8_t crc, std::uint8_t byte) {
    for (int bit = 0; bit < 8; ++bit) {
        if ((crc ^ byte) & 0x01) {
            crc = static_cast<std::uint8_t>(((crc ^ 0x18) >> 1) | 0x80);
        } else {
            crc = static_cast<std::uint8_t>(crc >> 1);
        }
        byte = static_cast<std::uint8_t>(byte >> 1);
    }
    return crc;
}

// The register is linear and each step depends only on crc ^ byte, so one lookup of crc ^ byte
// does a byte's eight steps: every frame is checked three or four times on its way through.
constexpr std::array<std::uint8_t, 256> Crc8Table = [] {
    std::array<std::uint8_t, 256> table{};
    for (int value = 0; value < 256; ++value) {
        table[value] = Crc8Serial(0, static_cast<std::uint8_t>(value));
    }
    return table;
}();

// A byte fed into a zero register and a register holding that byte with a zero fed in end alike.
constexpr bool TableMatchesSerial() {
    for (int value = 0; value < 256; ++value) {
        if (Crc8Table[value] != Crc8Serial(static_cast<std::uint8_t>(value), 0)) return false;
    }
    return true;
}
static_assert(TableMatchesSerial());

}  // namespace

std::uint8_t Crc8Bytes(const std::uint8_t* data, std::size_t size) {
    std::uint8_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) crc = Crc8Table[crc ^ data[i]];
    return crc;
}

std::uint8_t Crc8(const Frame& frame) {
    const std::size_t count = std::min<std::size_t>(std::size_t{frame[1]} + 1, FrameSize);
    return Crc8Bytes(frame.data(), count);
}

bool FrameCrcOk(const Frame& frame) {
    const std::uint8_t length = frame[1];
    return length <= MaxPlainLength && Crc8(frame) == frame[length + 1];
}

void PutCrc(Frame& frame) {
    const std::uint8_t length = std::min(frame[1], MaxPlainLength);
    frame[length + 1] = Crc8(frame);
}

}  // namespace kv
