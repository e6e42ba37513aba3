// Properties of the device cipher that the vectors do not show: round trips, the counter window,
// and frame lengths at and past the buffer's limits.

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "core/device_cipher.h"
#include "core/frame.h"
#include "tests/support/hex.h"

namespace kv {
namespace {

// The whole record is zeroed first so that fields not set here are fixed. Both counters then start
// at the same random value, so the same record can encipher a frame and then decipher it in step.
DeviceRecord RandomDevice(std::mt19937& random) {
    DeviceRecord record;
    std::memset(&record, 0, sizeof record);
    for (auto& b : record.C_Key) b = static_cast<std::uint8_t>(random());
    for (auto& b : record.C_Num) b = static_cast<std::uint8_t>(random());
    record.C_iTransm = static_cast<std::uint32_t>(random());
    record.C_iResiv = record.C_iTransm;
    return record;
}

// A plain frame of length `length` with random body and a correct CRC.
Frame RandomFrame(std::mt19937& random, std::uint8_t length) {
    Frame frame{};
    frame[0] = MarkerService;
    frame[1] = length;
    // The body fills indices 2 to length inclusive, and PutCrc adds the CRC after it. The round
    // trip therefore compares the first length + 2 bytes.
    for (int i = 2; i <= length; ++i) frame[i] = static_cast<std::uint8_t>(random());
    PutCrc(frame);
    return frame;
}

// Amount 8 acts like amount 0. For example, 0x81 by 1 gives 0x03 to the left and 0xC0 to the
// right, and by 8 it stays 0x81.
TEST(Rc6, RotationsTakeTheAmountModuloEight) {
    struct Case {
        std::uint8_t x;
        unsigned n;
        std::uint8_t left;
        std::uint8_t right;
    };
    for (const Case c :
         {Case{0x81, 0, 0x81, 0x81}, Case{0x81, 1, 0x03, 0xC0}, Case{0x12, 4, 0x21, 0x21},
          Case{0x80, 7, 0x40, 0x01}, Case{0x81, 8, 0x81, 0x81}}) {
        EXPECT_EQ(RolByte(c.x, c.n), c.left) << int(c.x) << " " << c.n;
        EXPECT_EQ(RorByte(c.x, c.n), c.right) << int(c.x) << " " << c.n;
    }
}

TEST(Rc6, DecipherInvertsEncipherForRandomKeysAndBlocks) {
    std::mt19937 random(12345);
    for (int i = 0; i < 2000; ++i) {
        Rc6Key key;
        for (auto& b : key) b = static_cast<std::uint8_t>(random());
        const Rc6Key keyCopy = key;
        const SubKeys keys = Rc6KeySetup(key);
        // Key setup must leave the caller's key unchanged.
        EXPECT_EQ(key, keyCopy);
        const Rc6Block block{
            static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
            static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random())};
        ASSERT_EQ(Rc6DecryptBlock(keys, Rc6EncryptBlock(keys, block)), block);
    }
}

TEST(DeviceCipher, FrameRoundTripAdvancesBothCounters) {
    std::mt19937 random(99);
    // Each length from 1 to MaxCipherLength gets a fresh device and frame, so no case depends on
    // counters left by an earlier one.
    for (int length = 1; length <= MaxCipherLength; ++length) {
        DeviceRecord device = RandomDevice(random);
        const std::uint32_t start = device.C_iTransm;
        const Frame plain = RandomFrame(random, static_cast<std::uint8_t>(length));
        Frame frame = plain;
        const std::uint8_t size = EncryptPacket(frame, device);
        // The sent size is the length rounded up to whole four-byte blocks, plus 2. Length 5 gives
        // 4*2+2 = 10, and length 8 also gives 10.
        EXPECT_EQ(size, 4 * ((length + 3) / 4) + 2);
        EXPECT_EQ(device.C_iTransm, start + 1);
        DecryptBuff_CBC(frame, device);
        EXPECT_EQ(device.C_iResiv, start + 1);
        // Only header, body and CRC are compared, because the bytes after them hold padding once
        // deciphered.
        ASSERT_TRUE(std::equal(plain.begin(), plain.begin() + length + 2, frame.begin()))
            << "length " << length;
    }
}

TEST(DeviceCipher, ConsecutiveFramesUseConsecutiveCounters) {
    std::mt19937 random(7);
    DeviceRecord device = RandomDevice(random);
    const Frame plain = RandomFrame(random, 7);
    Frame first = plain;
    Frame second = plain;
    EncryptPacket(first, device);
    EncryptPacket(second, device);
    EXPECT_NE(first, second);  // a resend of the same frame is enciphered anew
    // Each deciphers in turn, each with the next counter.
    DecryptBuff_CBC(first, device);
    EXPECT_TRUE(FrameCrcOk(first));
    DecryptBuff_CBC(second, device);
    EXPECT_TRUE(FrameCrcOk(second));
    // Two sends and two receives move both counters by two, so they end equal.
    EXPECT_EQ(device.C_iResiv, device.C_iTransm);
}

TEST(DeviceCipher, ReceiveWindowIsTheStoredCounterAndFiveAfter) {
    std::mt19937 random(3);
    // ahead is how far the sender's counter runs past the receiver's stored one. Values 0 to 5 are
    // accepted and move the stored counter past the one used, while 6 is refused and leaves it
    // unchanged.
    for (const auto& [ahead, accepted] :
         {std::pair{0u, true}, std::pair{5u, true}, std::pair{6u, false}}) {
        DeviceRecord device = RandomDevice(random);
        const std::uint32_t stored = device.C_iResiv;
        device.C_iTransm = stored + ahead;
        Frame frame = RandomFrame(random, 9);
        EncryptPacket(frame, device);
        DecryptBuff_CBC(frame, device);
        EXPECT_EQ(FrameCrcOk(frame), accepted) << "ahead " << ahead;
        EXPECT_EQ(device.C_iResiv, accepted ? stored + ahead + 1 : stored) << "ahead " << ahead;
    }
}

TEST(DeviceCipher, SentSizeAndPadding) {
    std::mt19937 random(5);
    DeviceRecord device = RandomDevice(random);

    // Length 8 fills two blocks exactly, so 10 bytes go out with no padding.
    Frame multiple = RandomFrame(random, 8);
    EXPECT_EQ(EncryptPacket(multiple, device), 10);

    // L = 5: two blocks; the three bytes after the CRC are enciphered as zero padding.
    Frame five = RandomFrame(random, 5);
    five[7] = 0xAA;  // junk past the frame must not leak into the padding
    five[8] = 0xBB;
    five[9] = 0xCC;
    EXPECT_EQ(EncryptPacket(five, device), 10);
    DecryptBuff_CBC(five, device);
    ASSERT_TRUE(FrameCrcOk(five));
    EXPECT_EQ(five[7], 0);
    EXPECT_EQ(five[8], 0);
    EXPECT_EQ(five[9], 0);
}

// L = 0 enciphers nothing; L above 124 would run past the buffer and is refused both ways.
TEST(DeviceCipher, LengthsOutsideTheBufferAreRefused) {
    std::mt19937 random(11);
    struct Case {
        std::uint8_t length;
        std::uint8_t sendSize;
    };
    // Length 0 sends only 2 bytes and enciphers nothing, and 125 and above send 0. In every case
    // the frame and both counters must stay as they were.
    for (const Case c : {Case{0, 2}, Case{125, 0}, Case{126, 0}, Case{255, 0}}) {
        DeviceRecord device = RandomDevice(random);
        const DeviceRecord before = device;
        Frame frame{};
        for (auto& b : frame) b = static_cast<std::uint8_t>(random());
        frame[1] = c.length;
        const Frame original = frame;

        EXPECT_EQ(EncryptPacket(frame, device), c.sendSize) << int(c.length);
        EXPECT_EQ(frame, original) << int(c.length);
        EXPECT_EQ(device.C_iTransm, before.C_iTransm);

        std::uint32_t counter = device.C_iResiv;
        // DecryptCBC must refuse these lengths and return false without writing into the frame.
        EXPECT_FALSE(DecryptCBC(frame, Rc6KeySetup(WorkKeyOf(device)), counter));
        EXPECT_EQ(frame, original);
        // The record-level entry point must likewise leave the stored receive counter alone.
        DecryptBuff_CBC(frame, device);
        EXPECT_EQ(device.C_iResiv, before.C_iResiv);
    }
}

TEST(Frame, CrcCheckNeverReadsPastTheBuffer) {
    Frame frame{};
    frame[0] = MarkerPlain;
    // Lengths from 127 up would put the CRC past the buffer, so the check must fail without
    // reading there. 126 is the largest length whose CRC still fits.
    for (const std::uint8_t length : {127, 128, 200, 255}) {
        frame[1] = length;
        EXPECT_FALSE(FrameCrcOk(frame)) << int(length);
    }
    frame[1] = 126;
    PutCrc(frame);
    EXPECT_TRUE(FrameCrcOk(frame));
}

}  // namespace
}  // namespace kv
