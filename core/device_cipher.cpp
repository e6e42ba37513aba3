/*
 * Implements the device cipher over four-byte RC6 blocks. EncryptCBC and DecryptCBC do the
 * chaining, using the bytes of the 32-bit counter as the first chain value, and the wrappers pick
 * the key and the counter. The record wrappers build the key schedule on every call, while the
 * table wrappers take the schedule the table keeps for the slot. Each key that is set up or
 * derived also stores its first two bytes in one atomic, which LastWorkKeyHead reads back.
 */
#include "core/device_cipher.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace kv {

namespace {

Rc6Block CounterBytes(std::uint32_t counter) {
    // Low byte first: counter 0x01020304 gives chain bytes 04 03 02 01.
    return {static_cast<std::uint8_t>(counter), static_cast<std::uint8_t>(counter >> 8),
            static_cast<std::uint8_t>(counter >> 16), static_cast<std::uint8_t>(counter >> 24)};
}

int BlockCount(std::uint8_t length) {
    // Rounds up: length 5 needs 2 blocks, length 8 needs 2, and length 9 needs 3.
    return (length + 3) / 4;
}

// Bytes 0 and 1 of the last working key, low byte first; written by whichever thread sets a key
// up, read by the service window's thread.
std::atomic<std::uint16_t> lastWorkKeyHead{0};

void MirrorWorkKey(const Rc6Key& key) {
    lastWorkKeyHead.store(static_cast<std::uint16_t>(key[0] | key[1] << 8));
}

SubKeys SetUpWorkKey(const DeviceRecord& record) {
    const Rc6Key key = WorkKeyOf(record);
    MirrorWorkKey(key);
    return Rc6KeySetup(key);
}

// The slot's working key as SetUpWorkKey gives it, from the table's kept schedules.
const SubKeys& KeptWorkKey(TableAccess& table, std::uint16_t slot) {
    const Rc6Key key = WorkKeyOf(table[slot]);
    MirrorWorkKey(key);
    return table.ExpandedWorkKey(slot, key);
}

}  // namespace

void EncryptCBC(Frame& frame, const SubKeys& keys, std::uint32_t& TxCounter) {
    const std::uint8_t length = frame[1];
    if (length == 0 || length > MaxCipherLength) return;

    Rc6Block chain = CounterBytes(TxCounter);
    for (int k = 0; k < BlockCount(length); ++k) {
        Rc6Block plain;
        for (int m = 0; m < 4; ++m) {
            const int bodyIndex = 4 * k + m;
            // Bytes past L count as zero. For L = 5, frame[2..5] fill block 0, and frame[6] plus
            // three zeros fill block 1; the ciphertext then overwrites frame[2..9].
            plain[m] = bodyIndex < length ? frame[2 + bodyIndex] : 0;
            plain[m] ^= chain[m];
        }
        chain = Rc6EncryptBlock(keys, plain);
        std::copy(chain.begin(), chain.end(), frame.begin() + 2 + 4 * k);
    }
    // The counter advances one step per frame, whatever the block count.
    ++TxCounter;
}

bool DecryptCBC(Frame& frame, const SubKeys& keys, std::uint32_t& RxCounter) {
    const std::uint8_t length = frame[1];
    if (length == 0 || EncipheredSize(length) > static_cast<int>(FrameSize)) return false;

    const int blocks = BlockCount(length);
    // Each attempt starts from this untouched copy, because deciphering writes over frame.
    Frame cipher = frame;
    std::uint32_t counter = RxCounter;
    for (int attempt = 0; attempt < DecryptTries; ++attempt) {
        Rc6Block chain = CounterBytes(counter);
        for (int k = 0; k < blocks; ++k) {
            Rc6Block block;
            std::copy_n(cipher.begin() + 2 + 4 * k, 4, block.begin());
            const Rc6Block plain = Rc6DecryptBlock(keys, block);
            for (int m = 0; m < 4; ++m) frame[2 + 4 * k + m] = plain[m] ^ chain[m];
            // When deciphering, the chain is the received cipher block, not the plain one.
            chain = block;
        }
        ++counter;
        // The CRC decides which counter was right. With stored counter 10, a panel that lost two
        // frames used 12; the third attempt matches, and RxCounter becomes 13.
        if (Crc8(frame) == frame[length + 1]) {
            RxCounter = counter;
            return true;
        }
    }
    return false;
}

Rc6Key WorkKeyOf(const DeviceRecord& record) {
    Rc6Key key;
    std::memcpy(key.data(), record.C_Key, key.size());
    // Only three bytes of C_Num are mixed in; the rest of the key is C_Key as stored.
    for (int i = 0; i < 3; ++i) key[i] ^= record.C_Num[i];
    return key;
}

std::array<std::uint8_t, 2> LastWorkKeyHead() {
    const std::uint16_t head = lastWorkKeyHead.load();
    return {static_cast<std::uint8_t>(head), static_cast<std::uint8_t>(head >> 8)};
}

void EncryptBuff_CBC(Frame& frame, DeviceRecord& record) {
    const SubKeys keys = SetUpWorkKey(record);
    std::uint32_t TxCounter = record.C_iTransm;
    EncryptCBC(frame, keys, TxCounter);
    record.C_iTransm = TxCounter;
}

void DecryptBuff_CBC(Frame& frame, DeviceRecord& record) {
    const SubKeys keys = SetUpWorkKey(record);
    std::uint32_t RxCounter = record.C_iResiv;
    if (DecryptCBC(frame, keys, RxCounter)) record.C_iResiv = RxCounter;
}

std::uint8_t EncryptPacket(Frame& frame, DeviceRecord& record) {
    const std::uint8_t length = frame[1];
    // The length is checked here as well, because EncryptCBC would leave a too-long frame plain
    // and a send size would still be returned.
    if (length > MaxCipherLength) return 0;
    EncryptBuff_CBC(frame, record);
    return static_cast<std::uint8_t>(EncipheredSize(length));
}

void DecryptBuff_CBC(Frame& frame, TableAccess& table, std::uint16_t slot) {
    const SubKeys& keys = KeptWorkKey(table, slot);
    DeviceRecord& record = table[slot];
    std::uint32_t RxCounter = record.C_iResiv;
    if (DecryptCBC(frame, keys, RxCounter)) record.C_iResiv = RxCounter;
}

std::uint8_t EncryptPacket(Frame& frame, TableAccess& table, std::uint16_t slot) {
    const std::uint8_t length = frame[1];
    if (length > MaxCipherLength) return 0;
    const SubKeys& keys = KeptWorkKey(table, slot);
    DeviceRecord& record = table[slot];
    std::uint32_t TxCounter = record.C_iTransm;
    EncryptCBC(frame, keys, TxCounter);
    record.C_iTransm = TxCounter;
    return static_cast<std::uint8_t>(EncipheredSize(length));
}

Rc6Key BuildDefaultKey(const std::uint8_t* KeyIn6) {
    Rc6Key RegistrationKey = RegistrationBaseKey;
    for (int m = 0; m < 6; ++m) RegistrationKey[2 + m] ^= KeyIn6[m];
    return RegistrationKey;
}

void GenerateDeviceKey(DeviceRecord& record, const std::uint8_t* KeyIn4,
                       const std::uint8_t* KeyIn6) {
    Rc6Key WorkKey = BuildDefaultKey(KeyIn6);
    const SubKeys keys = Rc6KeySetup(WorkKey);

    Rc6Block block;
    std::copy_n(KeyIn4, 4, block.begin());
    // Three chained encryptions of KeyIn4 under the registration key fill the ten key bytes as 4 +
    // 4 + 2, and each round encrypts the previous output.
    for (int r = 0; r < 3; ++r) {
        block = Rc6EncryptBlock(keys, block);
        const int count = r < 2 ? 4 : 2;
        std::copy_n(block.begin(), count, WorkKey.begin() + 4 * r);
    }

    std::memcpy(record.C_Key, WorkKey.data(), WorkKey.size());
    MirrorWorkKey(WorkKey);
    // Both counters start from the new key's first four bytes, low byte first, so panel and server
    // begin in step.
    const std::uint32_t counter =
        static_cast<std::uint32_t>(WorkKey[0]) | static_cast<std::uint32_t>(WorkKey[1]) << 8 |
        static_cast<std::uint32_t>(WorkKey[2]) << 16 | static_cast<std::uint32_t>(WorkKey[3]) << 24;
    record.C_iTransm = counter;
    record.C_iResiv = counter;
}

}  // namespace kv
