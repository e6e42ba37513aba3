#pragma once
// The inner frames of a registered panel's link frames: keep-alive, time request and panel
// event, each answered in the entry's buffer through the common answer path. Lock is held.

#include <cstdint>

#include "core/link_context.h"
#include "core/udp_ring.h"

namespace kv {

inline constexpr std::uint8_t CmdKeepAlive = 0x08;
inline constexpr std::uint8_t CmdEventAck = 0x09;
inline constexpr std::uint8_t CmdGetTime = 0x80;

// Writes the time fields YY MM DD hh mm ss (plain numbers, YY = year - 2000) into bytes 8..13.
void PutDateTime(Frame& frame, const LocalTime& time);

// Advances the device's sequence of frames to the station and returns the new value.
std::uint8_t NextDeviceSeq(TableAccess& table, std::uint16_t slot);

// A fresh keep-alive or an event: the link is alive.
void Contact(DeviceRecord& record);

// Each takes the deciphered inner frame at the front of entry.data.
void HandleKeepAlive(LinkContext& link, TableAccess& table, UdpEntry& entry, std::uint16_t slot);
void HandleTimeRequest(LinkContext& link, TableAccess& table, UdpEntry& entry, std::uint16_t slot);
void HandlePanelEvent(LinkContext& link, TableAccess& table, UdpEntry& entry, std::uint16_t slot);

}  // namespace kv
