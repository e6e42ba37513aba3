/*
 * Enciphers and deciphers 4-byte blocks with byte-wide RC6-style rounds. Rc6KeySetup expands a
 * 10-byte key into 20 round keys, and the caller passes them to both block functions, so nothing
 * is kept between calls. Rc6DecryptBlock runs the rounds of Rc6EncryptBlock backwards. Each
 * addition becomes a subtraction, each left rotation a right rotation by the same amount, and the
 * register rotation is undone, so deciphering with the same SubKeys gives the plaintext back.
 */
#include "core/rc6.h"

namespace kv {

namespace {

std::uint8_t Add(std::uint8_t a, std::uint8_t b) {
    // The cast wraps the sum modulo 256, e.g. 200 + 100 gives 44; the key schedule and rounds
    // depend on this wrap, and Sub wraps the same way.
    return static_cast<std::uint8_t>(a + b);
}
std::uint8_t Sub(std::uint8_t a, std::uint8_t b) {
    return static_cast<std::uint8_t>(a - b);
}

// ROL(x * (2x + 1), 3), the data-dependent rotation source of each round.
std::uint8_t Mix(std::uint8_t x) {
    return RolByte(static_cast<std::uint8_t>(x * (2 * x + 1)), 3);
}

}  // namespace

std::uint8_t RorByte(std::uint8_t x, unsigned amount) {
    // Only the low three bits count, so an amount of 11 rotates by 3.
    amount &= 7;
    if (amount == 0) return x;
    return static_cast<std::uint8_t>((x >> amount) | (x << (8 - amount)));
}

std::uint8_t RolByte(std::uint8_t x, unsigned amount) {
    amount &= 7;
    if (amount == 0) return x;
    return static_cast<std::uint8_t>((x << amount) | (x >> (8 - amount)));
}

SubKeys Rc6KeySetup(const Rc6Key& key) {
    SubKeys keys;
    Rc6Key l = key;
    keys.S[0] = 0x63;
    // S falls by a fixed step from slot to slot, wrapping modulo 256, before any key byte is mixed
    // in.
    for (int i = 0; i + 1 < Rc6SubKeyCount; ++i) keys.S[i + 1] = Sub(keys.S[i], 0x47);

    std::uint8_t a = 0;
    std::uint8_t b = 0;
    int i = 0;
    int j = 0;
    // Sixty steps, three times the 20 round keys, walk S and the key copy l cyclically. Each round
    // key is mixed three times and each key byte six times, and a and b carry every result into
    // the next step.
    for (int step = 0; step < 3 * Rc6SubKeyCount; ++step) {
        a = keys.S[i] = RolByte(Add(Add(keys.S[i], a), b), 3);
        // The rotation amount depends on the data: (a + b) % 8, using the a just computed.
        b = l[j] = RolByte(Add(Add(l[j], a), b), Add(a, b) % 8);
        i = (i + 1) % Rc6SubKeyCount;
        j = (j + 1) % Rc6KeyBytes;
    }
    return keys;
}

Rc6Block Rc6EncryptBlock(const SubKeys& keys, const Rc6Block& in) {
    const auto& s = keys.S;
    std::uint8_t a = in[0];
    std::uint8_t b = Add(in[1], s[0]);
    std::uint8_t c = in[2];
    std::uint8_t d = Add(in[3], s[1]);
    // After mixing a and c, the registers rotate left by one, so the next round mixes the old b
    // and d.
    for (int r = 1; r <= Rc6Rounds; ++r) {
        const std::uint8_t t = Mix(b);
        const std::uint8_t u = Mix(d);
        a = Add(RolByte(a ^ t, u % 8), s[2 * r]);
        c = Add(RolByte(c ^ u, t % 8), s[2 * r + 1]);
        const std::uint8_t oldA = a;
        a = b;
        b = c;
        c = d;
        d = oldA;
    }
    a = Add(a, s[2 * Rc6Rounds + 2]);
    c = Add(c, s[2 * Rc6Rounds + 3]);
    return {a, b, c, d};
}

Rc6Block Rc6DecryptBlock(const SubKeys& keys, const Rc6Block& in) {
    const auto& s = keys.S;
    std::uint8_t a = Sub(in[0], s[2 * Rc6Rounds + 2]);
    std::uint8_t b = in[1];
    std::uint8_t c = Sub(in[2], s[2 * Rc6Rounds + 3]);
    std::uint8_t d = in[3];
    for (int r = Rc6Rounds; r >= 1; --r) {
        const std::uint8_t oldD = d;
        d = c;
        c = b;
        b = a;
        a = oldD;
        const std::uint8_t u = Mix(d);
        const std::uint8_t t = Mix(b);
        c = RorByte(Sub(c, s[2 * r + 1]), t % 8) ^ u;
        a = RorByte(Sub(a, s[2 * r]), u % 8) ^ t;
    }
    d = Sub(d, s[1]);
    b = Sub(b, s[0]);
    return {a, b, c, d};
}

}  // namespace kv
