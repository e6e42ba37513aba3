#pragma once
// Hexadecimal byte strings ("EA 09 55") for test data.

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "core/frame.h"

namespace kv::test {

inline std::vector<std::uint8_t> Bytes(const std::string& hex) {
    std::vector<std::uint8_t> out;
    std::istringstream in(hex);
    std::string item;
    while (in >> item) out.push_back(static_cast<std::uint8_t>(std::stoul(item, nullptr, 16)));
    return out;
}

inline std::string Hex(const std::uint8_t* data, std::size_t size) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        if (i) out += ' ';
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

inline std::string Hex(const std::vector<std::uint8_t>& bytes) {
    return Hex(bytes.data(), bytes.size());
}

// A 128-byte frame buffer holding `bytes` at its start, zero after them.
inline Frame FrameOf(const std::vector<std::uint8_t>& bytes) {
    Frame frame{};
    for (std::size_t i = 0; i < bytes.size() && i < frame.size(); ++i) frame[i] = bytes[i];
    return frame;
}

}  // namespace kv::test
