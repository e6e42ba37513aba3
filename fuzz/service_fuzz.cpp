// Service answers and TFTP replies through the hand-off into every servicing routine.
//
// The routines wait through the reporter's message pump (ProcessMessages); this target's reporter
// is where the panel's answers arrive: each call of the pump takes the next answer from the input
// and hands it over as the dispatcher would (a service answer by PutReplyFrame under its code,
// a refusal under the code it refuses; a TFTP reply by PutTftpReply, only while a transfer runs,
// after retargeting to its sender), or presses "Прервать", or lets the wait run out. Frames the
// dispatcher would drop (a bad CRC, a wrong marker) arrive as well, so that the routines' own
// checks are what keeps them out. An answer may instead come as a datagram through the server's
// own dispatcher, from the panel or from a stranger (tag 7). Every service wait lasts 1 ms, so
// that the pump runs once per wait; the TFTP waits last 0 ms (the client pumps once before it
// looks). When the input ends, every wait runs out.
//
// An input:
//   byte 0      the routine (see Routine), modulo their number
//   byte 1      switches: bit 0 with the go-to-loader command; bit 1 debug mode; bit 2 "Прервать"
//               pressed before the start; bits 3-4 the selected slot (0 and 1 hold panels, 7 is a
//               free slot, 300 lies outside the table); bits 5-7 MainChipType before the routine,
//               and bits 5-6 the wait of WaitReply alone (0..3 ms)
//   byte 2      the routine's variant (see the Run* functions)
//   then, for a routine that takes a text (HEX text or TFTP stream): its length byte and the text
//   the rest    answers, each led by a tag byte t; bit 7 of t: another datagram arrives in the same
//               pass of the pump. t & 7:
//     0         nothing arrives (the wait runs out)
//     1         "Прервать" (AbortFlag := 1)
//     2         a raw frame: length n, then n bytes (the frame's first n bytes, zeros after them)
//     3         a frame built with its CRC: marker (bits 3-4: EF, E9, FE, the next byte), command,
//               data count d, d bytes; L = d + 3 (at most 126); bit 5: then L := the next byte
//     4         the same built as the answer to the awaited command (bit 5: refused), marker as
//               in 3, d, d bytes; bit 6: the data are 00 and the checksum of the last HEX packet
//     5         a TFTP reply: n, then n bytes after 00 04
//     6         a TFTP acknowledgement of the next block, counting from the write request's 0
//               (bit 3: the last one again)
//     7         the next answer (its tag follows at once) comes as a datagram through the
//               dispatcher, from the sender s (next byte) % 5: 0 where the request went (the
//               loader's address while a loader runs, else the selected panel's stored address;
//               a TFTP reply from the target's host and the chip's port), 1 another host from
//               the same port, 2 the same host from another port, 3 the factory address, 4 the
//               other registered panel. A frame under E9 is enciphered as the selected panel
//               would; tags 0 and 1 ignore the sender. A TFTP reply without tag 7 comes from the
//               chip (sender 0).
//
// Checked for every datagram through the dispatcher: one from a sender that may not answer leaves
// the hand-off and the target as they were, and counts as no answer in the checks below; a
// well-formed plain answer to the awaited code (or its refusal) from one that may answer is taken.
// This file's own reading of who may answer: the loader's answers (the clear's and the packets',
// while a loader runs) from the target's host or the factory address until one is taken, then only
// from the sender of that one; any other service answer from the selected panel's stored address
// (where its requests go); a TFTP reply from the target's host until the write request's exact
// acknowledgement fixes its sender as the peer, then only from the peer (or its host's port 69
// with the old loader), the target moving only on those.
// Checked after every routine (the run aborts on a break): it returned, and did not go on pumping
// for thousands of waits after the answers ran out; AwaitedReply is 0 and no transfer is marked
// running; each reporter line is valid UTF-8; MainChipType changed only to what a well-formed
// version answer said; a routine succeeded only after the answers it needs were delivered
// well-formed (by this file's own reading of the format), a TFTP upload only after the
// acknowledgement of its last block, and its success line appears exactly then. ASan watches that
// nothing reads past a 128-byte frame. The cards are never started: every datagram meets a closed
// socket, nothing leaves the machine.
//
// A break prints the routine's lines so far. Seeds (fuzz/corpus-service): each routine with the
// answers of a willing panel, and some with silence, refusals, "Прервать", a CRC that does not
// match, and length bytes that point past the frame.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/device_cipher.h"
#include "core/dispatcher.h"
#include "core/notifier.h"
#include "core/panel_link.h"
#include "core/rc6.h"
#include "core/registration.h"
#include "core/timing.h"
#include "fuzz/own_crc8.h"
#include "service/hex_loader.h"
#include "service/service_commands.h"
#include "service/service_context.h"
#include "service/service_exchange.h"
#include "service/service_reporter.h"
#include "service/tftp_client.h"

namespace {

using namespace kv;

constexpr std::uint8_t Plain = 0xEF;
constexpr std::uint8_t Enciphered = 0xE9;
constexpr std::uint8_t Station = 0xFE;
constexpr std::uint8_t Tag = 0x55;
constexpr std::uint8_t LongestLength = 126;
constexpr std::size_t TftpBlock = 512;
// Passes of the pump after the input has ended: far more than any routine's tries.
constexpr int PumpsAfterEndLimit = 5000;
constexpr const char* PanelAddress = "127.0.0.1";
constexpr std::uint16_t PanelPort = 40000;
constexpr std::uint16_t TftpPeerPort = 40069;
constexpr const char* OtherHost = "127.0.0.2";
constexpr std::uint16_t OtherPort = 50000;
constexpr const char* TftpSuccessLine = "Обновление 87J60 успешно завершено!";

// The lines the routine wrote so far, shown with a break to tell what it was doing.
const std::vector<std::string>* linesSoFar = nullptr;

[[noreturn]] void Broken(const char* what) {
    std::fprintf(stderr, "service_fuzz: %s\n", what);
    if (linesSoFar != nullptr) {
        for (const std::string& line : *linesSoFar) std::fprintf(stderr, "  | %s\n", line.c_str());
    }
    std::abort();
}

void Require(bool holds, const char* what) {
    if (!holds) Broken(what);
}

using fuzz::OwnCrc8;

// marker L 55 command ... with its CRC at [L+1], L from 3 to 126.
bool WellFormed(const Frame& frame, std::uint8_t marker, std::uint8_t command) {
    const std::uint8_t length = frame[1];
    return frame[0] == marker && frame[2] == Tag && frame[3] == command && length >= 3 &&
           length <= LongestLength && OwnCrc8(frame.data(), length + 1u) == frame[length + 1];
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool ValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t more = 0;
        std::uint32_t point = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1;
            point = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            point = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3;
            point = lead & 0x07u;
        } else {
            return false;
        }
        if (text.size() - i <= more) return false;
        for (std::size_t k = 1; k <= more; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            point = point << 6 | (next & 0x3Fu);
        }
        if ((more == 2 && point < 0x800) || (more == 3 && point < 0x10000) || point > 0x10FFFF ||
            (point >= 0xD800 && point <= 0xDFFF)) {
            return false;
        }
        i += more + 1;
    }
    return true;
}

int OwnHexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

// Twelve records of 16 bytes and the end record: two datagrams of the new loader (11 records,
// then the last one with the end record), thirteen of the old one.
std::string FixedHexText() {
    std::string text;
    for (int record = 0; record < 12; ++record) {
        std::uint8_t sum = 0x10;
        char line[64];
        int at = std::snprintf(line, sizeof line, ":10%04X00", record * 16);
        sum = static_cast<std::uint8_t>(sum + (record * 16 >> 8) + (record * 16 & 0xFF));
        for (int i = 0; i < 16; ++i) {
            const int value = (record * 16 + i) & 0xFF;
            at +=
                std::snprintf(line + at, sizeof line - static_cast<std::size_t>(at), "%02X", value);
            sum = static_cast<std::uint8_t>(sum + value);
        }
        std::snprintf(line + at, sizeof line - static_cast<std::size_t>(at), "%02X\r\n",
                      static_cast<std::uint8_t>(-sum));
        text += line;
    }
    return text + ":00000001FF\r\n";
}

// What reached the routines during one run, for the checks after it.
struct Delivered {
    std::vector<Frame> frames;
    std::vector<std::vector<std::uint8_t>> tftpReplies;
    // A delivery changed AwaitedReply from non-zero to 0.
    bool endedAWait = false;

    bool HasWellFormed(std::uint8_t marker, std::uint8_t command) const {
        return std::any_of(frames.begin(), frames.end(),
                           [&](const Frame& frame) { return WellFormed(frame, marker, command); });
    }
    bool HasPacketAck(std::optional<std::uint8_t> checksum) const {
        return std::any_of(frames.begin(), frames.end(), [&](const Frame& frame) {
            return WellFormed(frame, Plain, 0x13) && frame[1] >= 5 && frame[4] == 0 &&
                   (!checksum || frame[5] == *checksum);
        });
    }
    bool HasTftpAck(std::uint16_t block) const {
        return std::any_of(tftpReplies.begin(), tftpReplies.end(), [&](const auto& reply) {
            return reply.size() >= 4 && (reply[2] << 8 | reply[3]) == block;
        });
    }
};

// The panel's side: the answers of the input, handed over one pass of the pump at a time.
class AnswerFeed {
public:
    explicit AnswerFeed(PanelLink& link)
        : link_(link), handoff_(link.service), sender_(link.sender), dispatcher_(link.context) {}

    void Start(std::span<const std::uint8_t> answers, bool oldTftpLoader) {
        answers_ = answers;
        at_ = 0;
        pumpsAfterEnd_ = 0;
        nextAck_ = 0;
        lastAck_ = 0;
        lastPacket_.clear();
        delivered = {};
        from_.reset();
        // One routine runs one update at most: who answered the last one is forgotten.
        loaderPeer_.reset();
        tftpPeer_.reset();
        oldTftpLoader_ = oldTftpLoader;
    }

    void Pump() {
        if (at_ >= answers_.size()) {
            if (++pumpsAfterEnd_ > PumpsAfterEndLimit) {
                Broken("a routine goes on waiting after its answers ran out");
            }
            return;
        }
        bool more = true;
        while (more && at_ < answers_.size()) {
            std::uint8_t tag = answers_[at_++];
            from_.reset();
            // Tag 7 names the sender of the answer whose tag follows.
            while ((tag & 0x07) == 7 && at_ < answers_.size()) {
                from_ = static_cast<std::uint8_t>(Byte() % 5);
                tag = Byte();
            }
            more = (tag & 0x80) != 0;
            if ((tag & 0x07) != 7) Deliver(tag);
            from_.reset();
        }
    }

    // The loaders' datagrams end here; the last packet of records is kept for its checksum.
    void LoaderDatagram(std::span<const std::uint8_t> datagram) {
        if (!datagram.empty() && datagram[0] == ':') {
            lastPacket_.assign(datagram.begin(), datagram.end());
        }
    }

    Delivered delivered;

private:
    std::uint8_t Byte() { return at_ < answers_.size() ? answers_[at_++] : 0; }

    std::span<const std::uint8_t> Bytes(std::size_t count) {
        const std::size_t taken = std::min(count, answers_.size() - at_);
        const std::span<const std::uint8_t> bytes = answers_.subspan(at_, taken);
        at_ += taken;
        return bytes;
    }

    std::uint8_t Marker(std::uint8_t tag) {
        switch ((tag >> 3) & 0x03) {
            case 0:
                return Plain;
            case 1:
                return Enciphered;
            case 2:
                return Station;
            default:
                return Byte();
        }
    }

    static Frame Built(std::uint8_t marker, std::uint8_t command,
                       std::span<const std::uint8_t> data) {
        Frame frame{};
        const std::size_t count = std::min<std::size_t>(data.size(), LongestLength - 3);
        frame[0] = marker;
        frame[1] = static_cast<std::uint8_t>(count + 3);
        frame[2] = Tag;
        frame[3] = command;
        std::copy_n(data.begin(), count, frame.begin() + 4);
        frame[count + 4] = OwnCrc8(frame.data(), count + 4);
        return frame;
    }

    void Deliver(std::uint8_t tag) {
        switch (tag & 0x07) {
            case 0:
                return;
            case 1:
                handoff_.AbortFlag.store(1);
                return;
            case 2: {
                Frame frame{};
                const auto bytes = Bytes(Byte());
                std::copy_n(bytes.begin(), std::min(bytes.size(), frame.size()), frame.begin());
                Answer(frame);
                return;
            }
            case 3: {
                const std::uint8_t marker = Marker(tag);
                const std::uint8_t command = Byte();
                Frame frame = Built(marker, command, Bytes(Byte()));
                // A length byte that lies, up to 255: its CRC would lie past the frame.
                if (tag & 0x20) frame[1] = Byte();
                Answer(frame);
                return;
            }
            case 4: {
                const std::uint8_t marker = Marker(tag);
                auto command = handoff_.AwaitedReply.load();
                if (tag & 0x20) command = static_cast<std::uint8_t>(command | 0x80);
                if (tag & 0x40) {
                    const std::uint8_t ack[2] = {0, PacketChecksum()};
                    Answer(Built(marker, command, ack));
                } else {
                    Answer(Built(marker, command, Bytes(Byte())));
                }
                return;
            }
            case 5: {
                std::vector<std::uint8_t> reply{0x00, 0x04};
                const auto bytes = Bytes(std::min<std::size_t>(Byte(), FrameSize - 2));
                reply.insert(reply.end(), bytes.begin(), bytes.end());
                TftpReply(reply);
                return;
            }
            case 6: {
                const std::uint16_t block = (tag & 0x08) ? lastAck_ : nextAck_++;
                lastAck_ = block;
                TftpReply({0x00, 0x04, static_cast<std::uint8_t>(block >> 8),
                           static_cast<std::uint8_t>(block)});
                return;
            }
            default:
                return;  // a sender without an answer: nothing arrives
        }
    }

    std::uint8_t PacketChecksum() const {
        if (lastPacket_.size() < 2) return 0;
        const auto high = OwnHexDigit(static_cast<char>(lastPacket_[lastPacket_.size() - 2]));
        const auto low = OwnHexDigit(static_cast<char>(lastPacket_.back()));
        return static_cast<std::uint8_t>(high << 4 | low);
    }

    // As the dispatcher hands a service answer over: a refusal under the code it refuses.
    void Answer(const Frame& frame) {
        if (from_) {
            AnswerFrom(frame, *from_);
            return;
        }
        std::uint8_t code = frame[3];
        if (code == 0x81 || code == 0x82 || code == 0x8B || code == 0x8C) code &= 0x7F;
        const bool waiting = handoff_.AwaitedReply.load() != 0;
        handoff_.PutReplyFrame(frame, code);
        if (waiting && handoff_.AwaitedReply.load() == 0) delivered.endedAWait = true;
        delivered.frames.push_back(frame);
    }

    // An acknowledgement comes through the dispatcher, from the chip unless tag 7 named another.
    void TftpReply(const std::vector<std::uint8_t>& reply) {
        TftpReplyFrom(reply, from_.value_or(0));
    }

    struct Address {
        std::string ip;
        std::uint16_t port = 0;
        bool operator==(const Address&) const = default;
    };

    // Where requests go now, by this file's own reading: the loader's address while one runs,
    // else the selected panel's stored one (nothing for a slot that holds none).
    std::optional<Address> Serviced() {
        if (handoff_.LoaderTransferActive.load() != 0) {
            const TargetAddress target = sender_.Target();
            return Address{target.TargetIp, target.TargetPort};
        }
        TableAccess table = link_.table.Access();
        const std::uint16_t selected = handoff_.SelectedSlot.load();
        if (!table.Contains(selected)) return std::nullopt;
        return Address{IpText(table[selected]), table[selected].C_Port};
    }

    // The sender `who` (see tag 7) of an answer whose rightful sender is `own`.
    Address Sender(std::uint8_t who, const Address& own) {
        switch (who) {
            case 0:
                return own;
            case 1:
                return {OtherHost, own.port};
            case 2:
                return {own.ip, OtherPort};
            case 3:
                return {std::string(FactoryAddress), 5000};
            default: {
                const std::uint16_t other = handoff_.SelectedSlot.load() == 0 ? 1 : 0;
                TableAccess table = link_.table.Access();
                return {IpText(table[other]), table[other].C_Port};
            }
        }
    }

    // A well-formed plain answer under `awaited`, or its refusal, that the dispatcher passes on.
    static bool AnswersAwaited(const Frame& frame, std::uint8_t awaited) {
        static constexpr std::uint8_t Passed[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x0A, 0x0B,
                                                  0x0C, 0x12, 0x13, 0x15, 0x24, 0x25, 0x64, 0xF1,
                                                  0xF2, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9};
        const std::uint8_t code = frame[3];
        if (awaited == 0 || !WellFormed(frame, Plain, code)) return false;
        if (code == 0x81 || code == 0x82 || code == 0x8B || code == 0x8C) {
            return (code & 0x7F) == awaited;
        }
        return code == awaited &&
               std::find(std::begin(Passed), std::end(Passed), code) != std::end(Passed);
    }

    // The selected panel's stored address, where its requests go (nothing for a slot that holds
    // none).
    std::optional<Address> Stored() {
        TableAccess table = link_.table.Access();
        const std::uint16_t selected = handoff_.SelectedSlot.load();
        if (!table.Contains(selected)) return std::nullopt;
        return Address{IpText(table[selected]), table[selected].C_Port};
    }

    // Whether the answer `frame` from `from` may be taken, by this file's own reading.
    bool MayAnswer(const Frame& frame, const Address& from) {
        const bool loaderAnswer = frame[0] == Plain && (frame[3] == 0x12 || frame[3] == 0x13);
        if (loaderAnswer && handoff_.LoaderTransferActive.load() != 0) {
            if (loaderPeer_) return from == *loaderPeer_;
            return from.ip == sender_.Target().TargetIp || from.ip == FactoryAddress;
        }
        const std::optional<Address> stored = Stored();
        return stored && from == *stored;
    }

    // A service answer as a datagram through the dispatcher. The panel enciphers an E9 answer
    // under its key and send counter (the server's receive counter for it).
    void AnswerFrom(const Frame& frame, std::uint8_t who) {
        const std::optional<Address> own = Serviced();
        const Address from = Sender(who, own.value_or(Address{PanelAddress, PanelPort}));
        std::size_t size = std::min<std::size_t>(std::size_t{frame[1]} + 2, FrameSize);
        // A raw frame that begins as an acknowledgement is one, to the dispatcher.
        if (frame[0] == 0x00 && frame[1] == 0x04) {
            TftpDatagram(std::vector<std::uint8_t>(frame.begin(), frame.begin() + size), from);
            return;
        }
        const bool heard = MayAnswer(frame, from);
        const bool loaderRuns = handoff_.LoaderTransferActive.load() != 0;
        Frame wire = frame;
        if (frame[0] == Enciphered && frame[1] != 0 && frame[1] <= LongestLength - 2) {
            TableAccess table = link_.table.Access();
            const std::uint16_t selected = handoff_.SelectedSlot.load();
            if (table.Contains(selected)) {
                std::uint32_t counter = table[selected].C_iResiv;
                EncryptCBC(wire, Rc6KeySetup(WorkKeyOf(table[selected])), counter);
                size = static_cast<std::size_t>(EncipheredSize(frame[1]));
            }
        }
        const std::uint8_t awaited = handoff_.AwaitedReply.load();
        const bool waiting = awaited != 0;
        Datagram(wire, size, from, heard);
        if (!heard) return;
        // The other way round: a rightful answer to the awaited code is taken.
        if (AnswersAwaited(frame, awaited) && handoff_.AwaitedReply.load() != 0) {
            Broken("an awaited answer from where it may come was not taken");
        }
        if (waiting && handoff_.AwaitedReply.load() == 0) {
            delivered.endedAWait = true;
            // The loader's first answer taken says who the loader is for the rest of the update.
            const bool loaderAnswer = frame[0] == Plain && (frame[3] == 0x12 || frame[3] == 0x13);
            if (loaderRuns && loaderAnswer && !loaderPeer_) loaderPeer_ = from;
        }
        delivered.frames.push_back(frame);
    }

    // A TFTP reply as a datagram through the dispatcher, from the sender `who`.
    void TftpReplyFrom(const std::vector<std::uint8_t>& reply, std::uint8_t who) {
        const TargetAddress target = sender_.Target();
        TftpDatagram(reply, Sender(who, Address{target.TargetIp, TftpPeerPort}));
    }

    // A TFTP reply from `from`: heard only while a transfer runs, from the target's host until
    // the exact acknowledgement of the write request fixes the peer, then from the peer alone (or
    // its host's port 69 with the old loader).
    void TftpDatagram(const std::vector<std::uint8_t>& reply, const Address& from) {
        const TargetAddress target = sender_.Target();
        bool heard = handoff_.TftpTransferActive.load() != 0;
        bool fixes = false;
        if (tftpPeer_) {
            heard = heard && from.ip == tftpPeer_->ip &&
                    (from.port == tftpPeer_->port || (oldTftpLoader_ && from.port == 69));
        } else {
            heard = heard && from.ip == target.TargetIp;
            fixes = heard && reply == std::vector<std::uint8_t>{0x00, 0x04, 0x00, 0x00};
        }
        Frame wire{};
        const std::size_t size = std::min(reply.size(), FrameSize);
        std::copy_n(reply.begin(), size, wire.begin());
        Datagram(wire, size, from, heard);
        if (!heard) return;
        const TargetAddress after = sender_.Target();
        const bool moves = fixes || tftpPeer_.has_value();
        if (moves ? (after.TargetIp != from.ip || after.TargetPort != from.port)
                  : (after.TargetIp != target.TargetIp || after.TargetPort != target.TargetPort)) {
            Broken("the TFTP target moved other than to the peer");
        }
        if (fixes) tftpPeer_ = from;
        delivered.tftpReplies.push_back(reply);
    }

    // What the dispatcher may hand over; a stranger's datagram must leave all of it as it was.
    struct HandOff {
        std::uint8_t awaited = 0;
        Frame reply{};
        std::uint8_t radioAck = 0;
        std::uint8_t radioState = 0;
        Frame radioStateFrame{};
        std::uint8_t tftpArrived = 0;
        std::vector<std::uint8_t> tftpReply;
        std::string targetIp;
        std::uint16_t targetPort = 0;
        bool operator==(const HandOff&) const = default;
    };
    HandOff Look() const {
        const TargetAddress target = sender_.Target();
        return {handoff_.AwaitedReply.load(),
                handoff_.ReplyFrame(),
                handoff_.RadioAckArrived.load(),
                handoff_.RadioStateArrived.load(),
                handoff_.RadioStateFrame(),
                handoff_.TftpReplyArrived.load(),
                handoff_.TftpReply(),
                target.TargetIp,
                target.TargetPort};
    }

    void Datagram(const Frame& bytes, std::size_t size, const Address& from, bool heard) {
        UdpEntry entry;
        std::copy_n(bytes.begin(), size, entry.data.begin());
        entry.length = static_cast<std::uint16_t>(size);
        entry.SetPeerIp(from.ip);
        entry.peerPort = from.port;
        entry.card = 0;
        const HandOff before = Look();
        {
            TableAccess table = link_.table.Access();
            dispatcher_.HandlerEthernetRead(table, entry);
        }
        if (!heard && !(Look() == before)) Broken("an answer taken from a stranger");
    }

    PanelLink& link_;
    ServiceHandoff& handoff_;
    LinkSender& sender_;
    FrameDispatcher dispatcher_;
    std::span<const std::uint8_t> answers_;
    std::size_t at_ = 0;
    int pumpsAfterEnd_ = 0;
    std::uint16_t nextAck_ = 0;
    std::uint16_t lastAck_ = 0;
    std::vector<std::uint8_t> lastPacket_;
    std::optional<std::uint8_t> from_;   // the sender of the answer being delivered (tag 7)
    std::optional<Address> loaderPeer_;  // the loader, once an answer of its has been taken
    std::optional<Address> tftpPeer_;    // the TFTP peer, once the write request is acknowledged
    bool oldTftpLoader_ = false;
};

// The window as the routines see it: lines checked as they come, bars that keep their position
// within their range (as the window's do), and the pump that lets the answers in.
class FeedReporter final : public service::ServiceReporter {
public:
    explicit FeedReporter(AnswerFeed& feed) : feed_(feed) {}

    void Start(bool debug) {
        debug_ = debug;
        lines.clear();
        progress1_ = progress1Max_ = progress2_ = progress2Max_ = 0;
    }

    void AddLine(const std::string& line) override {
        if (!ValidUtf8(line)) Broken("a line that is not valid UTF-8");
        lines.push_back(line);
    }
    void SetProgress1Max(int maximum) override {
        progress1Max_ = std::max(maximum, 0);
        progress1_ = std::min(progress1_, progress1Max_);
    }
    void SetProgress1(int position) override {
        progress1_ = std::clamp(position, 0, progress1Max_);
    }
    int Progress1() const override { return progress1_; }
    void SetProgress2Max(int maximum) override {
        progress2Max_ = std::max(maximum, 0);
        progress2_ = std::min(progress2_, progress2Max_);
    }
    void SetProgress2(int position) override {
        progress2_ = std::clamp(position, 0, progress2Max_);
    }
    void ProcessMessages() override { feed_.Pump(); }
    bool DebugMode() const override { return debug_; }

    bool HasLine(std::string_view line) const {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    std::vector<std::string> lines;

private:
    AnswerFeed& feed_;
    bool debug_ = false;
    int progress1_ = 0;
    int progress1Max_ = 0;
    int progress2_ = 0;
    int progress2Max_ = 0;
};

// Files the update routines read, in a folder of their own for the life of the process.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kvorvein-service-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) Broken("no scratch folder");
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // Writes `text` as `name` (every other file removed first); the path.
    std::string Write(const std::string& name, std::string_view text) {
        Clear();
        const std::filesystem::path file = path_ / name;
        std::ofstream out(file, std::ios::binary);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!out) Broken("scratch file not written");
        return file.string();
    }
    // A path in the folder that names no file.
    std::string Missing(const std::string& name) {
        Clear();
        return (path_ / name).string();
    }

private:
    void Clear() {
        for (const auto& entry : std::filesystem::directory_iterator(path_)) {
            std::filesystem::remove(entry.path());
        }
    }

    std::filesystem::path path_;
};

enum class Routine : std::uint8_t {
    CheckUserPassword,
    SetNewUserPassword,
    ReadIdent,
    WriteIdent,
    EnableWeb,
    QueryVersions,
    LoadHexNewLoader,
    LoadHexOldLoader,
    UpdatePicFromHex,
    PutStream,
    Update87J60,
    Load87J60Direct,
    WaitReply,
    Count
};

bool TakesText(Routine routine, std::uint8_t variant) {
    switch (routine) {
        case Routine::LoadHexNewLoader:
        case Routine::LoadHexOldLoader:
            return (variant & 0x01) != 0;
        case Routine::UpdatePicFromHex:
            return (variant & 0x80) != 0;
        case Routine::PutStream:
        case Routine::Update87J60:
        case Routine::Load87J60Direct:
            return true;
        default:
            return false;
    }
}

struct Credentials {
    std::string user;
    std::string password;
};

// Plain ASCII; 16 Cyrillic letters; bytes that are no UTF-8, and nothing; more than a frame holds.
const Credentials& CredentialSet(std::uint8_t choice) {
    static const Credentials sets[4] = {
        {"admin", "12345"},
        {"ИнженерПультовой", "ПарольПароль1234"},
        {"\xFF\xC3(\xE2\x82", ""},
        {std::string(130, 'u'),
         [] {
             std::string text;
             for (int i = 0; i < 130; ++i) text += "П";
             return text;
         }()},
    };
    return sets[choice % 4];
}

class Harness {
public:
    Harness() : link_(notifier_, ShortWaits()), feed_(link_), reporter_(feed_) {
        TableAccess table = link_.table.Access();
        for (std::uint16_t slot = 0; slot < 2; ++slot) {
            DeviceRecord& record = table[slot];
            record.C_Used = 1;
            record.C_Num[0] = 1;
            record.C_Num[1] = 2;
            record.C_Num[2] = static_cast<std::uint8_t>(3 + slot);
            const std::uint8_t keyIn4[4] = {0xC0, 0xFF, 0xEE, static_cast<std::uint8_t>(slot)};
            const std::uint8_t keyIn6[6] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA};
            GenerateDeviceKey(record, keyIn4, keyIn6);
            UdpEntry sender;
            sender.SetPeerIp(PanelAddress);
            sender.peerPort = static_cast<std::uint16_t>(PanelPort + slot);
            SaveDeviceSender(table, slot, sender);
        }
        initial_.assign(table.Records().begin(), table.Records().end());
        linesSoFar = &reporter_.lines;
    }

    void Run(const std::uint8_t* data, std::size_t size) {
        if (size < 3) return;
        const auto routine = static_cast<Routine>(data[0] % static_cast<int>(Routine::Count));
        switches_ = data[1];
        variant_ = data[2];
        std::size_t at = 3;
        text_ = {};
        if (TakesText(routine, variant_) && at < size) {
            const std::size_t length = std::min<std::size_t>(data[at], size - at - 1);
            text_ = std::string_view(reinterpret_cast<const char*>(data + at + 1), length);
            at += 1 + length;
        }
        Reset();
        // The old loader of the chip also acknowledges from port 69 (see RunPutStream).
        const bool oldTftpLoader = routine == Routine::PutStream && (variant_ & 0x08) != 0;
        feed_.Start(std::span<const std::uint8_t>(data + at, size - at), oldTftpLoader);

        service::ServiceContext context(link_, reporter_);
        context.MainChipType = static_cast<std::uint8_t>(switches_ >> 5);
        const std::uint8_t chipBefore = context.MainChipType;
        RunRoutine(routine, context);

        const ServiceHandoff& handoff = link_.service;
        Require(handoff.AwaitedReply.load() == 0, "AwaitedReply is not 0 after the routine");
        Require(handoff.TftpTransferActive.load() == 0, "a transfer still marked running");
        Require(handoff.LoaderTransferActive.load() == 0, "a loader still marked running");
        if (context.MainChipType != chipBefore) {
            const auto& frames = feed_.delivered.frames;
            const bool said = std::any_of(frames.begin(), frames.end(), [&](const Frame& frame) {
                return WellFormed(frame, Plain, 0x15) &&
                       context.MainChipType == (frame[1] == 9 ? frame[9] : 0);
            });
            Require(said, "MainChipType changed without a well-formed version answer saying so");
        }
    }

private:
    static const Timing& ShortWaits() {
        static const Timing timing = [] {
            Timing t;
            // 1 ms: the pump runs once per wait, then the wait is over.
            t.serviceReplyWait = t.versionReplyWait = t.serviceStepPause =
                std::chrono::milliseconds(1);
            t.hexLoaderPause = t.hexClearWait = t.hexPacketWait = std::chrono::milliseconds(1);
            // The client pumps once before it looks, so 0 still lets one answer in.
            t.tftpLoaderPause = t.tftpRequestWait = t.tftpBlockWait = {};
            return t;
        }();
        return timing;
    }

    void Reset() {
        link_.table.Access().Replace(std::vector<DeviceRecord>(initial_));
        ServiceHandoff& handoff = link_.service;
        handoff.AwaitedReply.store(0);
        handoff.AbortFlag.store((switches_ & 0x04) ? 1 : 0);
        handoff.TftpReplyArrived.store(0);
        handoff.TftpTransferActive.store(0);
        handoff.LoaderTransferActive.store(0);
        handoff.RadioAckArrived.store(0);
        handoff.RadioStateArrived.store(0);
        handoff.PutReplyFrame(Frame{});
        constexpr std::uint16_t Slots[4] = {0, 1, 7, 300};
        handoff.SelectedSlot.store(Slots[(switches_ >> 3) & 0x03]);
        link_.sender.SetTargetAddress(PanelAddress, PanelPort);
        link_.sender.SetTargetCard(0);
        reporter_.Start((switches_ & 0x02) != 0);
    }

    bool WithLoader() const { return (switches_ & 0x01) != 0; }

    void RunRoutine(Routine routine, service::ServiceContext& context) {
        switch (routine) {
            case Routine::CheckUserPassword: {
                const Credentials& set = CredentialSet(variant_);
                if (service::CheckUserPassword(context, set.user, set.password)) {
                    Require(Got().HasWellFormed(Plain, 0x01) && Got().HasWellFormed(Plain, 0x02),
                            "credentials accepted without both answers");
                }
                return;
            }
            case Routine::SetNewUserPassword: {
                const Credentials& set = CredentialSet(variant_);
                if (service::SetNewUserPassword(context, set.user, set.password)) {
                    Require(Got().HasWellFormed(Plain, 0x04) && Got().HasWellFormed(Plain, 0x05),
                            "new credentials taken without both answers");
                }
                return;
            }
            case Routine::ReadIdent: {
                const std::optional<std::uint16_t> ident = service::ReadIdent(context);
                if (!ident) return;
                const bool sent =
                    std::any_of(Got().frames.begin(), Got().frames.end(), [&](const Frame& frame) {
                        return frame[0] == Enciphered && frame[2] == Tag && frame[3] == 0x04 &&
                               frame[4] + 256 * frame[5] == *ident;
                    });
                Require(sent, "an ident no answer carried");
                return;
            }
            case Routine::WriteIdent:
                if (service::WriteIdent(context, 12345u + 977u * variant_)) {
                    Require(Got().HasWellFormed(Plain, 0x06), "ident written without an answer");
                }
                return;
            case Routine::EnableWeb:
                if (service::EnableWeb(context)) {
                    Require(Got().HasWellFormed(Plain, 0x0A), "WEB on without an answer");
                }
                return;
            case Routine::QueryVersions:
                if (service::QueryVersions(context)) {
                    Require(Got().HasWellFormed(Plain, 0x15), "versions without an answer");
                }
                return;
            case Routine::LoadHexNewLoader:
            case Routine::LoadHexOldLoader:
                RunLoader(routine == Routine::LoadHexNewLoader, context);
                return;
            case Routine::UpdatePicFromHex:
                RunUpdatePic(context);
                return;
            case Routine::PutStream:
                RunPutStream();
                return;
            case Routine::Update87J60:
            case Routine::Load87J60Direct:
                Run87J60(routine == Routine::Update87J60, context);
                return;
            case Routine::WaitReply:
                RunWaitReply(context);
                return;
            case Routine::Count:
                return;
        }
    }

    // variant bit 0: the input's text instead of the fixed one.
    void RunLoader(bool newLoader, service::ServiceContext& context) {
        const bool fixed = (variant_ & 0x01) == 0;
        const std::string text = fixed ? FixedHexText() : std::string(text_);
        const service::LoaderSend send = [this](std::span<const std::uint8_t> datagram) {
            feed_.LoaderDatagram(datagram);
        };
        const bool done = newLoader ? service::LoadHexNewLoader(context, text, WithLoader(), send)
                                    : service::LoadHexOldLoader(context, text, WithLoader(), send);
        // An empty text has nothing to acknowledge (the update refuses it before the loaders).
        if (done && !text.empty()) {
            // The last packet of the fixed text ends with the end record.
            Require(Got().HasPacketAck(fixed ? std::optional<std::uint8_t>(0xFF) : std::nullopt),
                    "records loaded without their acknowledgement");
        }
    }

    // variant bits 0-2 the file's name (4620, 67k22, 46k22, no chip, missing, both chips), bit 3
    // the maker edition, bit 4 the new loader, bit 7 the input's text instead of the fixed one.
    // Datagrams go to the link's target through a card that was never opened; the harness keeps
    // the last packet on the way.
    void RunUpdatePic(service::ServiceContext& context) {
        static const char* const Names[8] = {"fw_4620.hex",
                                             "fw_4620.hex",
                                             "fw_67k22.hex",
                                             "fw_67k22.hex",
                                             "fw_46k22.hex",
                                             "fw.hex",
                                             "",
                                             "fw_67k22_4620.hex"};
        const char* name = Names[variant_ & 0x07];
        const bool fixed = (variant_ & 0x80) == 0;
        service::HexUpdateWindow window;
        window.edtLocalFile2 = *name == 0 ? scratch_.Missing("fw_4620.hex")
                                          : scratch_.Write(name, fixed ? FixedHexText() : text_);
        window.Zavod = (variant_ & 0x08) != 0;
        window.CheckNewZagr = (variant_ & 0x10) != 0;
        const service::LoaderSend toTarget = service::SendToTarget(link_.sender);
        const service::LoaderSend send = [this, &toTarget](std::span<const std::uint8_t> datagram) {
            feed_.LoaderDatagram(datagram);
            toTarget(datagram);
        };
        if (service::UpdatePicFromHex(context, window, WithLoader(), send)) {
            Require(window.Zavod || Got().HasWellFormed(Plain, 0x15),
                    "an update without the version answer");
            Require(Got().HasPacketAck(fixed ? std::optional<std::uint8_t>(0xFF) : std::nullopt),
                    "records loaded without their acknowledgement");
        }
    }

    // The stream: the input's text `1 << (variant bits 0-1)` times over (128 bytes four times make
    // a last block with no data).
    std::string Stream() const {
        std::string stream;
        for (int i = 0; i < 1 << (variant_ & 0x03); ++i) stream.append(text_);
        return stream;
    }

    void CheckTftpOutcome(bool done, std::size_t bytes) {
        const auto lastBlock = static_cast<std::uint16_t>(bytes / TftpBlock + 1);
        if (done) Require(Got().HasTftpAck(lastBlock), "an upload done without its last ACK");
        Require(done == reporter_.HasLine(TftpSuccessLine),
                "the success line does not match the outcome");
    }

    // variant bits 0-1 the stream's repeats, bit 2 netascii, bit 3 the old loader (first DATA to
    // port 69), bit 4 the stream read from its second byte on.
    void RunPutStream() {
        service::TIdTrivialFTP ftp(link_.context, reporter_);
        ftp.TransferMode =
            (variant_ & 0x04) ? service::TftpMode::Netascii : service::TftpMode::Octet;
        if (variant_ & 0x08) ftp.CheckNewZagr = [] { return false; };
        std::istringstream stream(Stream());
        std::size_t bytes = stream.str().size();
        if ((variant_ & 0x10) && bytes > 0) {
            stream.seekg(1);
            --bytes;
        }
        const bool done = ftp.PutStream(stream, "fw_87j60.hex", WithLoader());
        CheckTftpOutcome(done, bytes);
    }

    // variant bits 0-1 the file's repeats, bits 2-3: a file named for the chip, one that is not,
    // a missing one.
    void Run87J60(bool update, service::ServiceContext& context) {
        service::TIdTrivialFTP ftp(link_.context, reporter_);
        const std::string stream = Stream();
        std::string path;
        switch ((variant_ >> 2) & 0x03) {
            case 0:
            case 1:
                path = scratch_.Write("fw_87j60.hex", stream);
                break;
            case 2:
                path = scratch_.Write("fw_4620.hex", stream);
                break;
            default:
                path = scratch_.Missing("fw_87j60.hex");
                break;
        }
        if (update) {
            CheckTftpOutcome(service::Update87J60(context, ftp, path), stream.size());
            return;
        }
        std::vector<bool> shown;
        const bool done = service::Load87J60Direct(
            context, ftp, path, [&shown](bool visible) { shown.push_back(visible); });
        CheckTftpOutcome(done, stream.size());
        Require(shown == std::vector<bool>{true, false}, "\"Прервать\" not shown, then hidden");
    }

    // The awaited code is the variant byte; the wait 0..3 ms.
    void RunWaitReply(service::ServiceContext& context) {
        const bool abortBefore = link_.service.AbortFlag.load() != 0;
        link_.service.AwaitedReply.store(variant_);
        const bool answered =
            service::WaitReply(context, std::chrono::milliseconds((switches_ >> 5) & 0x03));
        if (answered) {
            Require(!abortBefore, "an answer after \"Прервать\"");
            Require(variant_ == 0 || Got().endedAWait, "an answer that never came");
        } else {
            Require(variant_ != 0 || abortBefore, "no answer awaited, yet none taken");
        }
    }

    const Delivered& Got() const { return feed_.delivered; }

    NullNotifier notifier_;
    PanelLink link_;
    AnswerFeed feed_;
    FeedReporter reporter_;
    ScratchFolder scratch_;
    std::vector<DeviceRecord> initial_;
    std::uint8_t switches_ = 0;
    std::uint8_t variant_ = 0;
    std::string_view text_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Harness harness;
    harness.Run(data, size);
    return 0;
}
