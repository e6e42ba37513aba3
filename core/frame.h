#pragma once
// Panel frames: marker, length byte L, body, CRC-8 over bytes [0..L] at [L+1].
// Every frame is handled in a 128-byte buffer.

#include <array>
#include <cstddef>
#include <cstdint>

namespace kv {

inline constexpr std::size_t FrameSize = 128;
using Frame = std::array<std::uint8_t, FrameSize>;

// A plain frame's CRC sits at [L+1], so L may be at most 126.
inline constexpr std::uint8_t MaxPlainLength = 126;
// An enciphered frame occupies 4*ceil(L/4)+2 bytes, so L may be at most 124.
inline constexpr std::uint8_t MaxCipherLength = 124;

inline constexpr std::uint8_t MarkerPlain = 0xEF;
inline constexpr std::uint8_t MarkerService = 0xE9;
inline constexpr std::uint8_t MarkerLink = 0xEA;
inline constexpr std::uint8_t MarkerStation = 0xFE;
inline constexpr std::uint8_t ServiceTag = 0x55;

// Dallas/Maxim 1-Wire CRC-8 of `size` bytes.
std::uint8_t Crc8Bytes(const std::uint8_t* data, std::size_t size);

// CRC-8 over [0..L] of a frame, L = frame[1]. Never reads past the buffer: an L above 127
// is cut to the buffer's end (such a frame fails FrameCrcOk anyway).
std::uint8_t Crc8(const Frame& frame);

// True when L fits the buffer (L <= 126) and [L+1] holds the CRC-8 of [0..L].
bool FrameCrcOk(const Frame& frame);

// Writes the CRC-8 of [0..L] into [L+1]; L must be at most 126.
void PutCrc(Frame& frame);

}  // namespace kv
