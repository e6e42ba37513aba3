/*
 * Implements the panel's cipher layer. DerivePanelKey turns the two registration inputs into a
 * device key and a first counter value, and PanelWorkingKeys folds the panel number into that key
 * for link frames. EncipherFrame and DecipherFrame run CBC over 4-byte blocks, seeded with the
 * counter, over frames that WithLengthAndCrc has built. Callers keep one counter per direction and
 * pass it by reference. Each frame enciphered or deciphered moves that counter on, so the calls
 * must follow the order of the frames.
 */
#include "tests/support/sim_panel_cipher.h"

#include <algorithm>

#include "core/frame.h"

namespace kv::test {

namespace {

// Little-endian: counter 0x04030201 gives the chaining block 01 02 03 04, which is the initial CBC
// value of a frame.
Rc6Block CounterBlock(std::uint32_t counter) {
    return {static_cast<std::uint8_t>(counter), static_cast<std::uint8_t>(counter >> 8),
            static_cast<std::uint8_t>(counter >> 16), static_cast<std::uint8_t>(counter >> 24)};
}

Rc6Block Xor(const Rc6Block& a, const Rc6Block& b) {
    Rc6Block out{};
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(a[i] ^ b[i]);
    return out;
}

std::string HexByte(std::uint8_t value) {
    static const char* digits = "0123456789ABCDEF";
    return {digits[value >> 4], digits[value & 15]};
}

}  // namespace

// The 6-byte input is XORed into bytes 2..7 of the base key. The 4-byte input is then enciphered
// three times, each output feeding the next, to give 12 stream bytes.
PanelKey DerivePanelKey(const KeyInput4& in4, const KeyInput6& in6) {
    Rc6Key registrationKey = PanelBaseKey;
    for (int m = 0; m < 6; ++m) registrationKey[2 + m] ^= in6[m];
    const SubKeys keys = Rc6KeySetup(registrationKey);

    // Three chained encipherments of the first input give the ten key bytes.
    std::array<std::uint8_t, 12> stream{};
    Rc6Block block{in4[0], in4[1], in4[2], in4[3]};
    for (int r = 0; r < 3; ++r) {
        block = Rc6EncryptBlock(keys, block);
        std::copy(block.begin(), block.end(), stream.begin() + 4 * r);
    }
    PanelKey out;
    // The key is the first Rc6KeyBytes stream bytes, and the counter is the first four read
    // little-endian. So the counter repeats the key's opening bytes: stream 11 22 33 44 ... gives
    // counter 0x44332211.
    std::copy(stream.begin(), stream.begin() + Rc6KeyBytes, out.key.begin());
    out.counter = std::uint32_t{stream[0]} | std::uint32_t{stream[1]} << 8 |
                  std::uint32_t{stream[2]} << 16 | std::uint32_t{stream[3]} << 24;
    return out;
}

SubKeys PanelWorkingKeys(const Rc6Key& key, const PanelNumber& number) {
    Rc6Key working = key;
    for (int i = 0; i < 3; ++i) working[i] ^= number[i];
    return Rc6KeySetup(working);
}

ByteString WithLengthAndCrc(ByteString frame) {
    // Frames shorter than marker and L are grown to two bytes. L counts everything after itself,
    // CRC included: a 7-byte frame gets L = 6, then a CRC over those 7 bytes makes 8 bytes, which
    // is L+2.
    if (frame.size() < 2) frame.resize(2);
    frame[1] = static_cast<std::uint8_t>(frame.size() - 1);  // body and CRC after the length
    frame.push_back(Crc8Bytes(frame.data(), frame.size()));
    return frame;
}

ByteString EncipherFrame(const ByteString& plain, const SubKeys& keys, std::uint32_t& counter) {
    ByteString out(2, 0);
    for (std::size_t i = 0; i < 2 && i < plain.size(); ++i) out[i] = plain[i];
    // L comes from the plain header and is 0 when the header is absent. L = 6 gives two blocks and
    // a 10-byte result, with the last two body slots zero-padded.
    const std::size_t length = out[1];
    if (length == 0) return out;
    const std::size_t blocks = (length + 3) / 4;
    Rc6Block chain = CounterBlock(counter);
    for (std::size_t k = 0; k < blocks; ++k) {
        Rc6Block in{};
        for (std::size_t m = 0; m < 4; ++m) {
            const std::size_t index = 4 * k + m;  // index into the body
            in[m] = index < length && 2 + index < plain.size() ? plain[2 + index] : 0;
        }
        // Each block is XORed with the previous cipher block (the counter block for the first)
        // before it is enciphered.
        chain = Rc6EncryptBlock(keys, Xor(in, chain));
        out.insert(out.end(), chain.begin(), chain.end());
    }
    ++counter;
    return out;
}

std::optional<ByteString> DecipherFrame(const std::uint8_t* data, std::size_t size,
                                        const SubKeys& keys, std::uint32_t& counter,
                                        std::string& why) {
    if (size < 2) {
        why = "only " + std::to_string(size) + " bytes";
        return std::nullopt;
    }
    const std::uint8_t length = data[1];
    const std::size_t expected = EncipheredSize(length);
    // The 128-byte buffer bounds L at 124, since EncipheredSize(125) is 130.
    if (length == 0 || expected > PanelFrameLimit) {
        why = "length byte " + HexByte(length) + " cannot be enciphered";
        return std::nullopt;
    }
    if (size != expected) {
        why = std::to_string(size) + " bytes for length " + HexByte(length) + ", expected " +
              std::to_string(expected);
        return std::nullopt;
    }
    const std::size_t blocks = (std::size_t{length} + 3) / 4;
    // Each candidate counter reruns the whole CBC decipherment, and only the CRC over bytes 0..L
    // decides. A wrong key therefore looks the same as a counter outside the window. Counter
    // arithmetic wraps at 2^32.
    for (int attempt = 0; attempt < PanelCounterWindow; ++attempt) {
        const std::uint32_t tried = counter + static_cast<std::uint32_t>(attempt);
        ByteString plain(data, data + 2);
        Rc6Block chain = CounterBlock(tried);
        for (std::size_t k = 0; k < blocks; ++k) {
            const Rc6Block cipher{data[2 + 4 * k], data[3 + 4 * k], data[4 + 4 * k],
                                  data[5 + 4 * k]};
            const Rc6Block out = Xor(Rc6DecryptBlock(keys, cipher), chain);
            plain.insert(plain.end(), out.begin(), out.end());
            chain = cipher;
        }
        if (Crc8Bytes(plain.data(), std::size_t{length} + 1) == plain[length + 1]) {
            // Moves the counter past the value that matched, so a frame matched at counter+3 skips
            // the three values before it. The zero padding after the CRC is then dropped.
            counter = tried + 1;
            plain.resize(std::size_t{length} + 2);
            return plain;
        }
    }
    why = "no CRC match under the key with the expected counter or the five after it";
    return std::nullopt;
}

}  // namespace kv::test
