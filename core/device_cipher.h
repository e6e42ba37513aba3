#pragma once
// The device cipher: CBC over 4-byte blocks with a frame counter as chaining value, the
// per-device working key, and the derivation of a new device key at registration.
//
// The body and CRC of a frame ([2..L+1]) are enciphered as ceil(L/4) blocks; [0] and [1] stay
// plain. Callers hold the table's Lock while they pass a record: its counters are read, advanced
// and stored in one go.

#include <array>
#include <cstdint>

#include "core/device_record.h"
#include "core/device_table.h"
#include "core/frame.h"
#include "core/rc6.h"

namespace kv {

// Shared with the panels' firmware: the base of every registration key.
inline constexpr Rc6Key RegistrationBaseKey = {0x3A, 0x7C, 0x15, 0xE2, 0x94,
                                               0x0B, 0x6F, 0xD8, 0x21, 0x5E};

// How many counter values after the stored one a received frame may use: the panel may lose
// up to five frames without falling out of step.
inline constexpr int DecryptTries = 6;

// Number of bytes an enciphered frame of length L occupies: 4*ceil(L/4)+2.
constexpr int EncipheredSize(std::uint8_t length) {
    return 4 * ((length + 3) / 4) + 2;
}

// Enciphers [2..] in place with `TxCounter` as chaining value and advances it. L = 0 and
// L above 124 (which would not fit the buffer) leave the frame and the counter as they are.
void EncryptCBC(Frame& frame, const SubKeys& keys, std::uint32_t& TxCounter);

// Deciphers [2..] in place, trying RxCounter and the five values after it. On success RxCounter
// is the value used + 1 and the result is true. L = 0 or a frame that does not fit the buffer
// is refused untouched.
bool DecryptCBC(Frame& frame, const SubKeys& keys, std::uint32_t& RxCounter);

// C_Key with C_Num folded into its first three bytes.
Rc6Key WorkKeyOf(const DeviceRecord& record);

// The first two bytes of the working key set up last, by any thread: the key of the last device
// enciphered or deciphered for, or the last key derived at registration. The WEB switch-on
// request carries them.
std::array<std::uint8_t, 2> LastWorkKeyHead();

// The same two for a slot of the table, with the expanded key kept beside it: the frames and
// counters come out exactly as above; only the key schedule is not rebuilt for every frame.
void DecryptBuff_CBC(Frame& frame, TableAccess& table, std::uint16_t slot);
std::uint8_t EncryptPacket(Frame& frame, TableAccess& table, std::uint16_t slot);

// Enciphers under the record's working key and send counter; stores the advanced counter.
void EncryptBuff_CBC(Frame& frame, DeviceRecord& record);

// Deciphers under the record's working key and receive counter; the counter is stored only when
// the CRC matched. The caller checks the CRC of the result itself.
void DecryptBuff_CBC(Frame& frame, DeviceRecord& record);

// EncryptBuff_CBC, then the number of bytes to send: 4*ceil(L/4)+2 (2 for L = 0). A frame too
// long to encipher gives 0: nothing is to be sent.
std::uint8_t EncryptPacket(Frame& frame, DeviceRecord& record);

// The registration key: the base key with KeyIn6 folded into bytes 2..7.
Rc6Key BuildDefaultKey(const std::uint8_t* KeyIn6);

// Derives the record's new C_Key, C_iTransm and C_iResiv from the registration request's
// inputs (request bytes [8..11] and [12..17]); the panel derives the same from the same inputs.
void GenerateDeviceKey(DeviceRecord& record, const std::uint8_t* KeyIn4,
                       const std::uint8_t* KeyIn6);

}  // namespace kv
