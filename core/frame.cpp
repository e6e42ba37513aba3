#include "core/frame.h"

#include <algorithm>

namespace kv {

std::uint8_t Crc8Bytes(const std::uint8_t* data, std::size_t size) {
    std::uint8_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        std::uint8_t byte = data[i];
        for (int bit = 0; bit < 8; ++bit) {
            if ((crc ^ byte) & 0x01) {
                crc = static_cast<std::uint8_t>(((crc ^ 0x18) >> 1) | 0x80);
            } else {
                crc = static_cast<std::uint8_t>(crc >> 1);
            }
            byte = static_cast<std::uint8_t>(byte >> 1);
        }
    }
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
