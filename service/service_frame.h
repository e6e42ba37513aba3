#pragma once
// Service frames, both directions: marker, L, 55, command, data, CRC-8 over [0..L] at [L+1].
// Requests are EF (plain), FE (plain: loader, version, radio and SMS requests) or E9, which is
// built plain like the others and enciphered only when it is sent (each try anew, so each try
// takes the device's next send counter). Every frame fits the 128-byte buffer.

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/frame.h"

namespace kv::service {

// Most data a request can carry: L = data + 3 is at most 126 plain and 124 enciphered.
inline constexpr std::size_t MaxPlainData = MaxPlainLength - 3;
inline constexpr std::size_t MaxCipherData = MaxCipherLength - 3;

// `marker L 55 command data CRC` in a fresh zeroed buffer, L = data bytes + 3. Data beyond what
// the marker's frame can hold is cut off (callers never pass that much).
Frame ServiceFrame(std::uint8_t marker, std::uint8_t command,
                   std::span<const std::uint8_t> data = {});

// Bytes a plain frame occupies: L + 2.
std::size_t PlainSize(const Frame& frame);

// CRC-8 over [0..L] of the frame, never reading past its 128 bytes. Crc8Send gives 0 for L = 255
// (L + 1 wraps to nothing to compute); writers use either to fill [L+1].
std::uint8_t Crc8Send(const Frame& frame);
std::uint8_t Crc8Frame(const Frame& frame);

// [L+1] holds the Crc8Frame of the frame; an L above 126 leaves no room for it and never matches.
bool ServiceCrcOk(const Frame& frame);

// Marker, 55 and command as expected (the dispatcher has checked the CRC of a deciphered answer).
bool AnswerHeaderIs(const Frame& reply, std::uint8_t marker, std::uint8_t command);
// The common check of an answer: marker, 55 and CRC, whatever its command.
bool WellFormedAnswer(const Frame& reply, std::uint8_t marker);
// The common check with the command: a good answer.
bool GoodServiceAnswer(const Frame& reply, std::uint8_t marker, std::uint8_t command);

}  // namespace kv::service
