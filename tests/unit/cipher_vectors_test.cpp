// The CRC, block cipher, CBC layer and key derivation against the independent vectors.

#include <gtest/gtest.h>

#include <cstring>

#include "core/device_cipher.h"
#include "core/frame.h"
#include "tests/support/hex.h"
#include "tests/support/vectors.h"

namespace kv {
namespace {

using test::Bytes;
using test::FrameOf;
using test::Hex;

// Hex text shorter than the key leaves the remaining key bytes zero.
Rc6Key KeyOf(const std::string& hex) {
    const auto bytes = Bytes(hex);
    Rc6Key key{};
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return key;
}

// The counter is parsed as hexadecimal text, and stoul throws if the text has no digits it can
// read.
std::uint32_t CounterOf(const std::string& hex) {
    return static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16));
}

// Only the first 10 key bytes and 3 number bytes are taken from the hex, and the counters stay
// zero until the caller sets them.
DeviceRecord RecordWith(const std::string& key, const std::string& number) {
    DeviceRecord record;
    std::memset(&record, 0, sizeof record);
    const auto keyBytes = Bytes(key);
    const auto numberBytes = Bytes(number);
    std::memcpy(record.C_Key, keyBytes.data(), 10);
    std::memcpy(record.C_Num, numberBytes.data(), 3);
    return record;
}

TEST(CipherVectors, BaseKeyIsTheSharedOne) {
    const auto& v = test::PanelLinkVectors();
    // Compares 10 bytes of the built-in registration base key with the vector file.
    EXPECT_EQ(Hex(RegistrationBaseKey.data(), 10), v["RegistrationBaseKey"].get<std::string>());
}

TEST(CipherVectors, Crc8) {
    for (const auto& c : test::PanelLinkVectors()["crc8"]) {
        const auto data = Bytes(c["data"]);
        // Crc8Bytes gives one byte, which is wrapped in a list so Hex formats it the same way as
        // the vector.
        EXPECT_EQ(Hex({Crc8Bytes(data.data(), data.size())}), c["crc"].get<std::string>())
            << c["data"];
    }
}

TEST(CipherVectors, KeySchedule) {
    for (const auto& c : test::PanelLinkVectors()["key_schedule"]) {
        const SubKeys keys = Rc6KeySetup(KeyOf(c["key"]));
        // Only the expanded subkey array S is compared, as a single hex string.
        EXPECT_EQ(Hex(keys.S.data(), keys.S.size()), c["S"].get<std::string>()) << c["key"];
    }
}

TEST(CipherVectors, Blocks) {
    for (const auto& c : test::PanelLinkVectors()["block"]) {
        const SubKeys keys = Rc6KeySetup(KeyOf(c["key"]));
        const auto plain = Bytes(c["plain"]);
        const Rc6Block in{plain[0], plain[1], plain[2], plain[3]};
        const Rc6Block out = Rc6EncryptBlock(keys, in);
        EXPECT_EQ(Hex(out.data(), 4), c["cipher"].get<std::string>());
        // Deciphering the computed ciphertext must also give back the plaintext.
        EXPECT_EQ(Rc6DecryptBlock(keys, out), in);
    }
}

TEST(CipherVectors, CbcFramesBothWays) {
    for (const auto& c : test::PanelLinkVectors()["cbc"]) {
        DeviceRecord record = RecordWith(c["C_Key"], c["C_Num"]);
        // The working key derived from C_Key and C_Num is checked before any frame, so a wrong
        // derivation shows up separately from a wrong cipher.
        EXPECT_EQ(Hex(WorkKeyOf(record).data(), 10), c["working_key"].get<std::string>());
        record.C_iTransm = CounterOf(c["counter"]);
        // Both counters start equal, so the frame enciphered here is accepted when the same record
        // deciphers it.
        record.C_iResiv = CounterOf(c["counter"]);

        const auto plain = Bytes(c["plain"]);
        const auto sent = Bytes(c["sent"]);
        Frame frame = FrameOf(plain);
        const std::uint8_t size = EncryptPacket(frame, record);
        // ASSERT ends the case if the sizes differ, because the hex comparison below reads size
        // bytes.
        ASSERT_EQ(size, sent.size());
        EXPECT_EQ(Hex(frame.data(), size), c["sent"].get<std::string>());
        EXPECT_EQ(record.C_iTransm, CounterOf(c["counter_after"]));

        DecryptBuff_CBC(frame, record);
        // Only the plaintext's own length is compared, because deciphering also leaves the padding
        // bytes in the buffer.
        EXPECT_EQ(Hex(frame.data(), plain.size()), c["plain"].get<std::string>());
        EXPECT_EQ(record.C_iResiv, CounterOf(c["counter_after"]));
    }
}

// The registration exchange and the first link frames of a panel, at the cipher level.
TEST(CipherVectors, RegistrationKeepAliveAndEvent) {
    const auto& v = test::PanelLinkVectors();
    const auto& reg = v["registration"];
    // The request is used at fixed offsets: bytes 4 to 6 become C_Num, offsets 8 and 12 feed key
    // derivation, and 18 to 27 hold an enciphered frame.
    const auto request = Bytes(reg["request_datagram"]);
    ASSERT_TRUE(FrameCrcOk(FrameOf(request)));

    EXPECT_EQ(Hex(BuildDefaultKey(request.data() + 12).data(), 10),
              reg["RegistrationKey"].get<std::string>());

    DeviceRecord record;
    std::memset(&record, 0, sizeof record);
    std::memcpy(record.C_Num, request.data() + 4, 3);
    // Derivation sets both counters as well as C_Key, so the record is ready for the frames that
    // follow.
    GenerateDeviceKey(record, request.data() + 8, request.data() + 12);
    EXPECT_EQ(Hex(record.C_Key, 10), reg["derived_C_Key"].get<std::string>());
    EXPECT_EQ(record.C_iTransm, CounterOf(reg["derived_counters"]));
    EXPECT_EQ(record.C_iResiv, CounterOf(reg["derived_counters"]));

    // The identity block [18..27] deciphers under the new key.
    Frame identity = FrameOf({request.begin() + 18, request.begin() + 28});
    DecryptBuff_CBC(identity, record);
    ASSERT_TRUE(FrameCrcOk(identity));
    EXPECT_EQ(Hex(identity.data() + 4, 2), reg["identity"].get<std::string>());
    // Deciphering the identity frame advances C_iResiv to the value the vectors give.
    EXPECT_EQ(record.C_iResiv, CounterOf(reg["C_iResiv_after"]));

    Frame answer = FrameOf(Bytes(reg["answer_plain"]));
    ASSERT_TRUE(FrameCrcOk(answer));
    const std::uint8_t size = EncryptPacket(answer, record);
    EXPECT_EQ(Hex(answer.data(), size), reg["answer_datagram"].get<std::string>());
    EXPECT_EQ(record.C_iTransm, CounterOf(reg["C_iTransm_after"]));

    // The same record carries on from the registration, so its counters must match the panel's for
    // these frames to decipher.
    for (const char* name : {"keepalive", "event"}) {
        const auto& link = v[name];
        const auto datagram = Bytes(link["datagram"]);
        ASSERT_TRUE(FrameCrcOk(FrameOf(datagram))) << name;
        // The outer datagram is a plain frame with a valid CRC. Its bytes from offset 4 up to, but
        // not including, the last byte form the enciphered inner frame.
        Frame inner = FrameOf({datagram.begin() + 4, datagram.end() - 1});
        DecryptBuff_CBC(inner, record);
        ASSERT_TRUE(FrameCrcOk(inner)) << name;
        const auto innerPlain = Bytes(link["inner_plain"]);
        EXPECT_EQ(Hex(inner.data(), innerPlain.size()), link["inner_plain"].get<std::string>());

        Frame ack = FrameOf(Bytes(link["ack_plain"]));
        const std::uint8_t ackSize = EncryptPacket(ack, record);
        // Each acknowledgement is enciphered with the counter the previous step left, so the
        // keepalive's answer and then the event's must match in that order.
        EXPECT_EQ(Hex(ack.data(), ackSize), link["ack_datagram"].get<std::string>()) << name;
    }
}

}  // namespace
}  // namespace kv
