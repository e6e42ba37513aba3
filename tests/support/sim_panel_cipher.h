#pragma once
// The panel's side of the link cipher, written the way a panel's firmware does it and apart from
// the server's own cipher code: the simulated panel must check the server, not agree with it by
// sharing its mistakes. Only the block primitives and the CRC are common to both sides.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/rc6.h"

namespace kv::test {

using ByteString = std::vector<std::uint8_t>;
using PanelNumber = std::array<std::uint8_t, 3>;
using PanelId = std::array<std::uint8_t, 2>;
using KeyInput4 = std::array<std::uint8_t, 4>;
using KeyInput6 = std::array<std::uint8_t, 6>;

// The firmware's own copy of the base of every registration key.
inline constexpr Rc6Key PanelBaseKey = {0x3A, 0x7C, 0x15, 0xE2, 0x94, 0x0B, 0x6F, 0xD8, 0x21, 0x5E};

// A received frame may use the expected counter value or any of the five after it.
inline constexpr int PanelCounterWindow = 6;

// Frames travel in 128-byte buffers on both sides.
inline constexpr std::size_t PanelFrameLimit = 128;

struct PanelKey {
    Rc6Key key{};
    std::uint32_t counter = 0;  // first value of both the send and the receive counter
};

// The device key and first counter value that registration derives from the two inputs.
PanelKey DerivePanelKey(const KeyInput4& in4, const KeyInput6& in6);

// Round keys of the working key: the device key with the panel number folded into bytes 0..2.
SubKeys PanelWorkingKeys(const Rc6Key& key, const PanelNumber& number);

// `frame` holds marker, L and the body; sets L to the size the CRC makes and appends the CRC-8.
ByteString WithLengthAndCrc(ByteString frame);

// Size of an enciphered frame of length L on the wire: 4*ceil(L/4)+2.
constexpr std::size_t EncipheredSize(std::uint8_t length) {
    return 4 * ((std::size_t{length} + 3) / 4) + 2;
}

// Enciphers [2..L+1] of a plain frame (L from byte 1, missing bytes taken as 0) in CBC over
// 4-byte blocks with `counter` as chaining value, then advances the counter. Returns the
// 4*ceil(L/4)+2 bytes to send; L = 0 gives the two header bytes and leaves the counter alone.
ByteString EncipherFrame(const ByteString& plain, const SubKeys& keys, std::uint32_t& counter);

// Deciphers an enciphered frame, trying `counter` and the five values after it. On success
// returns the plain frame (L+2 bytes) and leaves `counter` at the value used + 1; otherwise
// nullopt with `why` set, `counter` unchanged. Sizes that do not match L are refused.
std::optional<ByteString> DecipherFrame(const std::uint8_t* data, std::size_t size,
                                        const SubKeys& keys, std::uint32_t& counter,
                                        std::string& why);

}  // namespace kv::test
