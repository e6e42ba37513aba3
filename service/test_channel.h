#pragma once
// The test window's exchange with the selected panel: the channel test tells the panel over
// which of its channels the server's answers are to be held back (bit set: the channel is
// used), and a reset restarts its network chip. Qt-free; the window over it is test_window.h.

#include <array>
#include <cstdint>

#include "core/frame.h"
#include "service/service_context.h"

namespace kv::service {

// The twelve channel boxes in the order of their bits: LAN IP1..IP4 in m1 bits 0..3, then
// SIM1 IP1..IP4 and SIM2 IP1..IP4 in m2 bits 0..7.
inline constexpr std::size_t ChannelCount = 12;
using ChannelStates = std::array<bool, ChannelCount>;

struct ChannelMask {
    std::uint8_t m1 = 0;
    std::uint8_t m2 = 0;
};

ChannelMask ChannelMaskOf(const ChannelStates& checked);

// Sub-codes of CmdTest.
inline constexpr std::uint8_t TestChannels = 0x01;
inline constexpr std::uint8_t TestChipReset = 0x05;
// Byte 4 of a channel-test answer that the panel took.
inline constexpr std::uint8_t TestAccepted = 0x01;

// Plain frames; the E9 ones are enciphered only when sent, each try anew.
Frame ChannelTestFrame(ChannelMask mask);  // E9 06 55 64 01 m1 m2 CRC
Frame ChipResetFrame();                    // E9 05 55 64 05 7B CRC
Frame TestAckFrame();                      // EF 03 55 00 CRC

// EF, 55, 64, byte 4 = 1 and a good CRC; L must reach byte 5, the channels echoed.
bool GoodTestAnswer(const Frame& reply);

// Up to three tries of the channel test on the selected panel; a good answer is acknowledged
// once. After three failed tries AbortFlag is set. True when the panel took the channels.
bool RunChannelTest(ServiceContext& context, ChannelMask mask);

// The reset frame, once; nothing is awaited and nothing reported.
void ResetNetworkChip(ServiceContext& context);

// Asked by the dispatcher (on the Ethernet worker) before each answer to a panel. Answers are
// never held back yet: true at once, touching nothing.
bool AllowServerAnswer(std::uint16_t slot);

}  // namespace kv::service
