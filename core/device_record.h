/*
 * Fixes the byte layout of one device record as the device file stores it. Compile-time checks pin
 * its size and each field's offset. Beside the record are constants for queue length, card count
 * and link states, and a saturating counter step. Because the file shares these positions,
 * changing any field shifts every later offset and fails the checks.
 */
#pragma once
// One registered panel. The device file holds these records byte for byte, so the layout is
// fixed: packed, little-endian, 3166 bytes, every field at its offset.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/frame.h"

namespace kv {

static_assert(std::endian::native == std::endian::little,
              "the device file stores integers little-endian as they lie in memory");

// StationQueue and PendingSlots each take QueueFrames * FrameSize bytes. The offsets 1075 to 2099
// and 2110 to 3134 fix each at 1024 bytes, so FrameSize must be 128 for the checks to pass.
inline constexpr int QueueFrames = 8;
// Sizes the four per-card arrays C_CardReg, C_CardIdle, C_CardProbe and C_CardProbeFlag, three
// bytes each.
inline constexpr int CardCount = 3;
// C_IpAdr is one length byte plus 16 characters, 17 bytes at offsets 4 to 20.
inline constexpr std::size_t IpTextMax = 16;

// Link states of C_Link.
inline constexpr std::uint8_t LinkOk = 0;
inline constexpr std::uint8_t LinkLost = 1;          // lost, not yet reported to the station
inline constexpr std::uint8_t LinkLossReported = 2;  // loss reported
inline constexpr std::uint8_t LinkRestored = 3;      // restored, not yet reported

// Packed, so that nothing is padded. C_Port at the odd offset 21 and C_iTransm at 36 sit where the
// file has them, not where alignment would put them.
struct __attribute__((packed)) DeviceRecord {
    std::uint8_t C_Busy;
    std::uint8_t C_Used;
    std::uint8_t C_Miss;
    std::uint8_t C_Link;
    std::uint8_t C_IpAdr[1 + IpTextMax];  // length byte + up to 16 characters
    std::uint16_t C_Port;
    // The first byte is the station address that DeviceIndex groups slots by.
    std::uint8_t C_Num[3];
    std::uint8_t C_Key[10];
    std::uint32_t C_iTransm;
    std::uint32_t C_iResiv;
    std::uint8_t C_Ident[2];
    std::uint8_t C_IdentOld[2];
    // The Reserved fields only hold later fields at their file offsets.
    std::uint8_t Reserved48[5];
    std::uint8_t C_PodmCnt;
    std::uint8_t C_SeqArm;
    std::uint8_t Reserved55[1018];
    std::uint8_t C_PodmCnt2;
    std::uint8_t Reserved1074;
    std::uint8_t StationQueue[QueueFrames][FrameSize];
    // DeviceIndex::Reportable reads these three to judge whether StationQueue holds events.
    std::uint8_t C_QRd;
    std::uint8_t C_QWr;
    std::uint8_t C_QFull;
    std::uint8_t C_AliveSeq;
    std::uint8_t Reserved2103;
    // Indexes the per-card arrays; the dispatcher writes C_CardIdle only when C_Card < CardCount.
    std::uint8_t C_Card;
    std::uint8_t C_EventSeq;
    std::uint8_t NonPaymentOff;
    std::uint8_t C_PodmSent;
    std::uint8_t Reserved2108;
    std::uint8_t PendingProgEvent;
    std::uint8_t PendingSlots[QueueFrames][FrameSize];
    std::uint8_t C_PendTry[QueueFrames];
    std::uint8_t C_PendTick[QueueFrames];
    std::uint8_t C_PendAny;
    std::uint8_t C_GsmReq;
    std::uint8_t C_GsmSeq;
    std::uint8_t C_CardReg[CardCount];
    std::uint8_t C_CardIdle[CardCount];
    std::uint8_t C_CardProbe[CardCount];
    std::uint8_t C_CardProbeFlag[CardCount];
    std::uint8_t C_PodmOk;
};

// Equals C_PodmOk's offset 3165 plus its one byte.
inline constexpr std::size_t DeviceRecordSize = 3166;

static_assert(sizeof(DeviceRecord) == DeviceRecordSize);
// Lets records be zeroed with memset and moved to and from the file as raw bytes.
static_assert(std::is_trivially_copyable_v<DeviceRecord>);
// Makes offsetof well defined for the checks below.
static_assert(std::is_standard_layout_v<DeviceRecord>);
static_assert(offsetof(DeviceRecord, C_Busy) == 0);
static_assert(offsetof(DeviceRecord, C_Used) == 1);
static_assert(offsetof(DeviceRecord, C_Miss) == 2);
static_assert(offsetof(DeviceRecord, C_Link) == 3);
static_assert(offsetof(DeviceRecord, C_IpAdr) == 4);
static_assert(offsetof(DeviceRecord, C_Port) == 21);
static_assert(offsetof(DeviceRecord, C_Num) == 23);
static_assert(offsetof(DeviceRecord, C_Key) == 26);
static_assert(offsetof(DeviceRecord, C_iTransm) == 36);
static_assert(offsetof(DeviceRecord, C_iResiv) == 40);
static_assert(offsetof(DeviceRecord, C_Ident) == 44);
static_assert(offsetof(DeviceRecord, C_IdentOld) == 46);
static_assert(offsetof(DeviceRecord, Reserved48) == 48);
static_assert(offsetof(DeviceRecord, C_PodmCnt) == 53);
static_assert(offsetof(DeviceRecord, C_SeqArm) == 54);
static_assert(offsetof(DeviceRecord, Reserved55) == 55);
static_assert(offsetof(DeviceRecord, C_PodmCnt2) == 1073);
static_assert(offsetof(DeviceRecord, StationQueue) == 1075);
static_assert(offsetof(DeviceRecord, C_QRd) == 2099);
static_assert(offsetof(DeviceRecord, C_QWr) == 2100);
static_assert(offsetof(DeviceRecord, C_QFull) == 2101);
static_assert(offsetof(DeviceRecord, C_AliveSeq) == 2102);
static_assert(offsetof(DeviceRecord, C_Card) == 2104);
static_assert(offsetof(DeviceRecord, C_EventSeq) == 2105);
static_assert(offsetof(DeviceRecord, NonPaymentOff) == 2106);
static_assert(offsetof(DeviceRecord, C_PodmSent) == 2107);
static_assert(offsetof(DeviceRecord, PendingProgEvent) == 2109);
static_assert(offsetof(DeviceRecord, PendingSlots) == 2110);
static_assert(offsetof(DeviceRecord, C_PendTry) == 3134);
static_assert(offsetof(DeviceRecord, C_PendTick) == 3142);
static_assert(offsetof(DeviceRecord, C_PendAny) == 3150);
static_assert(offsetof(DeviceRecord, C_GsmReq) == 3151);
static_assert(offsetof(DeviceRecord, C_GsmSeq) == 3152);
static_assert(offsetof(DeviceRecord, C_CardReg) == 3153);
static_assert(offsetof(DeviceRecord, C_CardIdle) == 3156);
static_assert(offsetof(DeviceRecord, C_CardProbe) == 3159);
static_assert(offsetof(DeviceRecord, C_CardProbeFlag) == 3162);
static_assert(offsetof(DeviceRecord, C_PodmOk) == 3165);

// The per-card counters stop at 255.
inline void SaturatingIncrement(std::uint8_t& counter) {
    // A counter at 255 stays at 255 rather than wrapping to 0.
    if (counter < 255) ++counter;
}

// The sender address as text (its stored length clamped to 16).
std::string IpText(const DeviceRecord& record);
// Stores an address text, cut to 16 characters.
void SetIpText(DeviceRecord& record, std::string_view ip);
// True when the stored address text equals `ip` exactly.
bool IpEquals(const DeviceRecord& record, std::string_view ip);
// True when the record's number is a/b/c.
bool NumberEquals(const DeviceRecord& record, const std::uint8_t* number);
// The number as shown everywhere: "%d/%d/%d".
std::string NumberText(const DeviceRecord& record);

}  // namespace kv
