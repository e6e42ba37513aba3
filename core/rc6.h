#pragma once
// Block cipher of RC6 shape on 8-bit words: 8 rounds, 10-byte key, 4-byte blocks.
// The round keys are returned to the caller, so every encipherment has its own working state
// and threads never share it.

#include <array>
#include <cstdint>

namespace kv {

inline constexpr int Rc6KeyBytes = 10;
inline constexpr int Rc6Rounds = 8;
inline constexpr int Rc6SubKeyCount = 2 * Rc6Rounds + 4;  // 20

using Rc6Key = std::array<std::uint8_t, Rc6KeyBytes>;
using Rc6Block = std::array<std::uint8_t, 4>;

struct SubKeys {
    std::array<std::uint8_t, Rc6SubKeyCount> S{};
};

// 8-bit rotations; the amount is taken modulo 8, so 0 returns x.
std::uint8_t RorByte(std::uint8_t x, unsigned amount);
std::uint8_t RolByte(std::uint8_t x, unsigned amount);

// Key schedule; the key itself is not changed.
SubKeys Rc6KeySetup(const Rc6Key& key);

Rc6Block Rc6EncryptBlock(const SubKeys& keys, const Rc6Block& in);
Rc6Block Rc6DecryptBlock(const SubKeys& keys, const Rc6Block& in);

}  // namespace kv
