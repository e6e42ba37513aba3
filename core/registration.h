#pragma once
// Registration of panels and the substitution check: a request takes a slot, derives the key,
// deciphers the identity block and is compared with the registered devices. Lock is held.

#include <cstdint>

#include "core/link_context.h"
#include "core/udp_ring.h"

namespace kv {

// Verdicts of InitIpSearch.
inline constexpr std::uint8_t VerdictNew = 0;         // no in-use slot has this number
inline constexpr std::uint8_t VerdictSame = 1;        // same number, id, IP and port
inline constexpr std::uint8_t VerdictForeignId = 2;   // same number, another id
inline constexpr std::uint8_t VerdictNewAddress = 5;  // same number and id, another address

// Requests in a row with a foreign id, and no sign of life from the registered panel, before
// the substitution decision.
inline constexpr std::uint8_t SubstitutionLimit = 26;

// The registration branch of the dispatcher (EF 55 07 / 87 with a good CRC).
void HandleRegistration(LinkContext& link, TableAccess& table, UdpEntry& entry);

std::uint8_t InitIpSearch(LinkContext& link, TableAccess& table, std::uint16_t slot,
                          std::uint16_t& other);
bool CheckSubstitution(LinkContext& link, TableAccess& table, std::uint16_t newSlot,
                       std::uint16_t existing);
bool FindDeviceByNumber(TableAccess& table, std::uint8_t n1, std::uint8_t n2, std::uint8_t n3,
                        std::uint16_t& slot);
// Warns when the number typed for single registration is already registered.
void CheckDuplicateNumber(LinkContext& link, TableAccess& table);

// C_IpAdr, C_Port and C_Card of the slot (or of a record) from the entry's sender.
void SaveDeviceSender(TableAccess& table, std::uint16_t slot, const UdpEntry& entry);
void SaveDeviceSender(DeviceRecord& record, const UdpEntry& entry);

}  // namespace kv
