/*
 * Builds each panel's enciphered link frames and checks the server's answers against the panel's
 * own counters. MakePanel derives number, id, key and both counters from the slot;
 * BuildLinkDatagram seals frames with the send counter. MayAnswer is a cheap two-block decipher
 * used for matching, while JudgeAnswer fully deciphers and alone moves the receive counter and
 * clears unsure. unsure, capped at CounterSlack, sets how far ahead an answer's counter may be;
 * Diagnose tries counters around the expected one for reports.
 */
#include "bench/load_panels.h"

#include <algorithm>
#include <cstdio>

namespace kv::bench {

namespace {

constexpr std::uint8_t LinkMarker = 0xEA;
constexpr std::uint8_t ServiceMarker = 0xE9;
constexpr std::uint8_t EventMarker = 0xFE;
constexpr std::uint8_t Tag = 0x55;
constexpr std::uint8_t KeepAliveCode = 0x08;
constexpr std::uint8_t EventAckCode = 0x09;
// An ordinary alarm event with one data byte.
constexpr std::uint8_t EventCode = 0x81;
// Answers to keep-alives and events: EA 07 55 code N1 N2 N3 seq CRC, enciphered to 10 bytes.
constexpr std::uint8_t AnswerLength = 7;
constexpr std::size_t AnswerSize = test::EncipheredSize(AnswerLength);

// Little-endian bytes of the counter, e.g. 0x01020304 gives {04, 03, 02, 01}; BodyStartsWith uses
// it as the chaining block for the first cipher block.
Rc6Block CounterBlock(std::uint32_t counter) {
    return {static_cast<std::uint8_t>(counter), static_cast<std::uint8_t>(counter >> 8),
            static_cast<std::uint8_t>(counter >> 16), static_cast<std::uint8_t>(counter >> 24)};
}

}  // namespace

// Space-separated upper-case pairs, e.g. {0x0A, 0xFF} gives "0A FF"; empty input gives an empty
// string. byte holds a space, two digits and the terminator.
std::string Hex(const std::uint8_t* data, std::size_t size) {
    std::string text;
    char byte[4];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(byte, sizeof byte, i ? " %02X" : "%02X", data[i]);
        text += byte;
    }
    return text;
}

void SetUpKeys(LoadPanel& panel) {
    panel.keys = test::PanelWorkingKeys(panel.key, panel.number);
}

// E.g. slot 258 (0x0102) gives number {01, 02, 01} and id {0x0B, 0x20}, from 258 * 5 + 1 = 1291
// and 258 >> 3 = 32, each cut to a byte. Both counters start at the derived value; the sequence
// bytes start at slot-dependent values.
LoadPanel MakePanel(std::uint16_t slot) {
    LoadPanel panel;
    panel.slot = slot;
    panel.number = {static_cast<std::uint8_t>(slot >> 8), static_cast<std::uint8_t>(slot), 1};
    panel.id = {static_cast<std::uint8_t>(slot * 5 + 1), static_cast<std::uint8_t>(slot >> 3)};
    const test::KeyInput4 in4 = {static_cast<std::uint8_t>(slot),
                                 static_cast<std::uint8_t>(slot >> 8), 0x5A, 0xC3};
    const test::KeyInput6 in6 = {0x11, static_cast<std::uint8_t>(slot >> 8),
                                 0x33, static_cast<std::uint8_t>(slot),
                                 0x55, 0x66};
    const test::PanelKey derived = test::DerivePanelKey(in4, in6);
    panel.key = derived.key;
    panel.sendCounter = derived.counter;
    panel.receiveCounter = derived.counter;
    panel.aliveSeq = static_cast<std::uint8_t>(slot);
    panel.eventSeq = static_cast<std::uint8_t>(slot * 3);
    SetUpKeys(panel);
    return panel;
}

std::uint8_t AnswerCode(FrameKind kind) {
    return kind == FrameKind::KeepAlive ? KeepAliveCode : EventAckCode;
}

// The sequence byte is raised before use and wraps at 256. The inner frame gets length and CRC and
// is enciphered with the send counter; the outer frame carries the slot big-endian ahead of the
// sealed bytes, then gets its own length and CRC.
ByteString BuildLinkDatagram(LoadPanel& panel, FrameKind kind, std::uint8_t& seq) {
    ByteString inner;
    if (kind == FrameKind::KeepAlive) {
        seq = ++panel.aliveSeq;
        inner = {ServiceMarker,   0,  Tag, KeepAliveCode, panel.number[0], panel.number[1],
                 panel.number[2], seq};
    } else {
        seq = ++panel.eventSeq;
        inner = {EventMarker,     0,    0x03, panel.number[0], panel.number[1],
                 panel.number[2], 0x00, seq,  EventCode,       0x05};
    }
    const ByteString sealed = test::EncipherFrame(test::WithLengthAndCrc(std::move(inner)),
                                                  panel.keys, panel.sendCounter);
    ByteString outer = {LinkMarker, 0, static_cast<std::uint8_t>(panel.slot >> 8),
                        static_cast<std::uint8_t>(panel.slot)};
    outer.insert(outer.end(), sealed.begin(), sealed.end());
    return test::WithLengthAndCrc(std::move(outer));
}

// Cipher blocks start at data[2] after marker and length, hence at least 10 bytes. The second
// block needs no counter, so one decryption rejects most foreign answers before any counter is
// tried. The first block is then tried with counter to counter + slack, e.g. slack 2 tries three
// values.
bool BodyStartsWith(const SubKeys& keys, std::uint32_t counter, std::uint32_t slack,
                    const std::uint8_t* data, std::size_t size,
                    const std::array<std::uint8_t, 6>& head) {
    if (size < 10) return false;
    // The second block is chained on the first block's ciphertext, not on the counter.
    const Rc6Block second = Rc6DecryptBlock(keys, {data[6], data[7], data[8], data[9]});
    if ((second[0] ^ data[2]) != head[4] || (second[1] ^ data[3]) != head[5]) return false;
    const Rc6Block first = Rc6DecryptBlock(keys, {data[2], data[3], data[4], data[5]});
    for (std::uint32_t ahead = 0; ahead <= slack; ++ahead) {
        const Rc6Block chain = CounterBlock(counter + ahead);
        bool same = true;
        for (int i = 0; i < 4 && same; ++i) same = (first[i] ^ chain[i]) == head[i];
        if (same) return true;
    }
    return false;
}

bool MayAnswer(const LoadPanel& panel, FrameKind kind, std::uint8_t seq, const std::uint8_t* data,
               std::size_t size) {
    // Size, marker and length are checked first so that most foreign datagrams cost no decryption.
    if (size != AnswerSize || data[0] != LinkMarker || data[1] != AnswerLength) return false;
    return BodyStartsWith(
        panel.keys, panel.receiveCounter, std::min(panel.unsure, CounterSlack), data, size,
        {Tag, AnswerCode(kind), panel.number[0], panel.number[1], panel.number[2], seq});
}

// DecipherFrame takes counter by reference; the code reads the value used as one less than what it
// leaves. Unsigned subtraction makes a counter behind the expected one wrap to a huge ahead and
// fail. E.g. receive counter 100, unsure 2, left at 103: used 102, ahead 2, accepted, receive
// counter becomes 103.
bool JudgeAnswer(LoadPanel& panel, FrameKind kind, std::uint8_t seq, const std::uint8_t* data,
                 std::size_t size, std::string& why) {
    std::uint32_t counter = panel.receiveCounter;
    const auto plain = test::DecipherFrame(data, size, panel.keys, counter, why);
    if (!plain) return false;
    const std::uint32_t used = counter - 1;
    const std::uint32_t ahead = used - panel.receiveCounter;
    if (ahead > std::min(panel.unsure, CounterSlack)) {
        why = "enciphered with counter expected+" + std::to_string(ahead) + " though only " +
              std::to_string(panel.unsure) + " earlier answers went missing";
        return false;
    }
    const ByteString want = {
        LinkMarker,      AnswerLength,    Tag, AnswerCode(kind), panel.number[0],
        panel.number[1], panel.number[2], seq};
    // The plain frame must be the eight expected bytes plus exactly one more; on any failure the
    // panel's counters stay as they were.
    if (plain->size() != want.size() + 1 || !std::equal(want.begin(), want.end(), plain->begin())) {
        why = "deciphered " + Hex(plain->data(), plain->size()) + ", expected " +
              Hex(want.data(), want.size()) + " CRC";
        return false;
    }
    panel.receiveCounter = counter;
    panel.unsure = 0;
    return true;
}

// Steps the start counter from expected-8 to expected+8 by test::PanelCounterWindow, hands each to
// DecipherFrame and reports the first that works. The offset is the counter left minus one minus
// the expected value, cast to signed so values below expected print negative.
std::string Diagnose(const LoadPanel& panel, const std::uint8_t* data, std::size_t size) {
    constexpr int Before = 8;
    for (int start = -Before; start <= Before; start += test::PanelCounterWindow) {
        std::uint32_t counter = panel.receiveCounter + static_cast<std::uint32_t>(start);
        std::string why;
        const auto plain = test::DecipherFrame(data, size, panel.keys, counter, why);
        if (!plain) continue;
        const auto offset = static_cast<std::int32_t>(counter - 1 - panel.receiveCounter);
        return "deciphers with counter expected" + std::string(offset < 0 ? "" : "+") +
               std::to_string(offset) + ": " + Hex(plain->data(), plain->size());
    }
    return "no counter from expected-" + std::to_string(Before) + " to expected+" +
           std::to_string(Before + test::PanelCounterWindow - 1) + " deciphers it";
}

}  // namespace kv::bench
