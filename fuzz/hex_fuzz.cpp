// Arbitrary bytes as an Intel HEX file through both packers of the main controller's update, the
// loader answering at once through the service hand-off as the dispatcher would put its answer.
//
// An input's first byte sets the switches for the run:
//   bit 0       the new loader (several records per datagram); clear: the old one
//   bit 1       the go-to-loader command before each clear
//   bits 2..3   how packets are answered: 0 with their checksum, 1 with a checksum one off,
//               2 not at all, 3 with their checksum except every third packet, which is refused
//   bit 4       the clear command is never answered
//   bit 5       "Прервать" is pressed at the fifth packet
// The rest is the file.
//
// Every datagram the packers send is checked with this file's own reading: a command is one of
// the three loader commands byte for byte; a packet goes only after an answered clear, fits the
// loader's buffer, and is whole records of the file (each followed by CR LF there), taken in
// order: the same packet again, or the records right after the last packet (the old loader: one
// record, after any short lines it passes over). The run aborts on anything else. Nothing leaves
// the process: the datagrams go to this file's loader, never to a socket.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/device_table.h"
#include "core/link_log.h"
#include "core/link_options.h"
#include "core/link_sender.h"
#include "core/notifier.h"
#include "core/service_handoff.h"
#include "core/timing.h"
#include "service/hex_loader.h"
#include "service/service_context.h"
#include "service/service_reporter.h"

namespace {

using namespace kv;

constexpr std::uint8_t AnswerMarker = 0xEF;
constexpr std::uint8_t Tag = 0x55;
constexpr std::uint8_t CodeClear = 0x12;
constexpr std::uint8_t CodePacket = 0x13;
constexpr std::size_t NewLoaderLimit = 512;
constexpr std::size_t OldLoaderLimit = 127;  // 58 data bytes

[[noreturn]] void Broken(const char* what) {
    std::fprintf(stderr, "hex_fuzz: %s\n", what);
    std::abort();
}

// Dallas/Maxim 1-Wire CRC-8 (reflected polynomial 0x8C, start 0), kept apart from the server's.
std::uint8_t OwnCrc8(const std::uint8_t* data, std::size_t size) {
    std::uint8_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x01) ? static_cast<std::uint8_t>((crc >> 1) ^ 0x8C)
                               : static_cast<std::uint8_t>(crc >> 1);
        }
    }
    return crc;
}

std::vector<std::uint8_t> Sealed(std::vector<std::uint8_t> frame) {
    frame[1] = static_cast<std::uint8_t>(frame.size() - 1);
    frame.push_back(OwnCrc8(frame.data(), frame.size()));
    return frame;
}

// A length character's digit as the loaders read it: from 'A' upward code - 'A' + 10, below 'A'
// the code, modulo 16.
std::size_t OwnLengthDigit(char c) {
    const auto code = static_cast<unsigned char>(c);
    return (code >= 'A' ? code - 'A' + 10u : code) % 16;
}

// Where the records of `packet` end in `file` when they start at `at` (behind their CR LF);
// nothing when the packet is not those records.
std::optional<std::size_t> RecordsEnd(std::string_view file, std::size_t at,
                                      std::string_view packet, bool oldLoader) {
    std::size_t used = 0;
    while (used < packet.size()) {
        if (oldLoader) {
            while (at + 5 <= file.size() && file[at] != ':' && file.substr(at + 3, 2) == "\r\n") {
                at += 5;
            }
        }
        if (at + 3 > file.size() || file[at] != ':') return std::nullopt;
        const std::size_t chars =
            2 * (16 * OwnLengthDigit(file[at + 1]) + OwnLengthDigit(file[at + 2])) + 11;
        if (file.size() - at < chars + 2 || file.substr(at, chars) != packet.substr(used, chars) ||
            file.substr(at + chars, 2) != "\r\n") {
            return std::nullopt;
        }
        at += chars + 2;
        used += chars;
        if (oldLoader) break;
    }
    if (used != packet.size()) return std::nullopt;
    return at;
}

int OwnHexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

class QuietReporter final : public service::ServiceReporter {
public:
    void AddLine(const std::string&) override { ++lines; }
    void SetProgress1Max(int) override {}
    void SetProgress1(int position) override { progress = position; }
    int Progress1() const override { return progress; }
    void SetProgress2Max(int) override {}
    void SetProgress2(int) override {}
    void ProcessMessages() override {}
    bool DebugMode() const override { return false; }

    std::size_t lines = 0;
    int progress = 0;
};

// The server's side without its sockets: the sender has no card, nothing is ever sent by it.
struct Harness {
    Harness() { timing.hexLoaderPause = timing.hexClearWait = timing.hexPacketWait = {}; }

    LinkOptions options;
    NullNotifier notifier;
    Timing timing;
    LinkLog log{options, notifier, timing};
    LinkSender sender{{nullptr, nullptr, nullptr}, log};
    TBuffClient table;
    ServiceHandoff handoff;
    QuietReporter reporter;
    service::ServiceContext context{table, sender, handoff, timing, reporter};
};

// This file's loader: checks each datagram and answers through the hand-off.
class FakeLoader {
public:
    FakeLoader(Harness& harness, std::uint8_t switches, std::string_view file)
        : harness_(harness), switches_(switches), file_(file) {}

    void Receive(std::span<const std::uint8_t> datagram) {
        if (datagram.empty()) Broken("empty datagram");
        if (datagram[0] == ':') {
            Packet(
                std::string_view(reinterpret_cast<const char*>(datagram.data()), datagram.size()));
        } else {
            Command(std::vector<std::uint8_t>(datagram.begin(), datagram.end()));
        }
    }

private:
    bool NewLoader() const { return (switches_ & 0x01) != 0; }
    bool WithLoader() const { return (switches_ & 0x02) != 0; }
    int AnswerMode() const { return (switches_ >> 2) & 0x03; }
    bool ClearUnanswered() const { return (switches_ & 0x10) != 0; }
    bool PressAbort() const { return (switches_ & 0x20) != 0; }

    void Command(const std::vector<std::uint8_t>& frame) {
        const std::vector<std::uint8_t> goToLoader =
            Sealed({0xFE, 0, 0x01, 0x7F, 0x00, 0x00, 0xD9});
        const std::vector<std::uint8_t> clear =
            Sealed({0xFE, 0, Tag, WithLoader() ? CodePacket : CodeClear});
        if (frame == goToLoader) {
            if (!WithLoader()) Broken("go-to-loader command without the loader");
            return;
        }
        if (frame != clear) Broken("a command that is none of the loader's");
        if (ClearUnanswered()) return;
        cleared_ = true;
        Answer(Sealed({AnswerMarker, 0, Tag, CodeClear}), CodeClear);
    }

    void Packet(std::string_view packet) {
        if (!cleared_) Broken("records before an answered clear");
        if (packet.size() >= (NewLoader() ? NewLoaderLimit : OldLoaderLimit + 1)) {
            Broken("packet too long for the loader");
        }
        // Where the last packet may have lain: a repeat starts where it started, a new packet
        // where it ended.
        std::vector<Span> next;
        for (const Span& last : last_) {
            for (const std::size_t start : {last.start, last.end}) {
                const auto end = RecordsEnd(file_, start, packet, !NewLoader());
                if (!end) continue;
                const Span span{start, *end};
                if (std::find(next.begin(), next.end(), span) == next.end()) next.push_back(span);
            }
        }
        if (next.empty()) Broken("packet that is not the next records of the file");
        last_ = std::move(next);
        ++packets_;
        if (PressAbort() && packets_ == 5) harness_.handoff.AbortFlag.store(1);

        const int high = OwnHexDigit(packet[packet.size() - 2]);
        const int low = OwnHexDigit(packet[packet.size() - 1]);
        auto checksum = static_cast<std::uint8_t>(high < 0 || low < 0 ? 0 : high << 4 | low);
        std::uint8_t status = 0;
        switch (AnswerMode()) {
            case 1:
                ++checksum;
                break;
            case 2:
                return;
            case 3:
                if (packets_ % 3 == 0) status = 1;
                break;
            default:
                break;
        }
        Answer(Sealed({AnswerMarker, 0, Tag, CodePacket, status, checksum}), CodePacket);
    }

    void Answer(const std::vector<std::uint8_t>& answer, std::uint8_t code) {
        Frame frame{};
        std::copy(answer.begin(), answer.end(), frame.begin());
        harness_.handoff.PutReplyFrame(frame, code);
    }

    Harness& harness_;
    std::uint8_t switches_;
    std::string_view file_;
    struct Span {
        std::size_t start = 0;
        std::size_t end = 0;
        bool operator==(const Span&) const = default;
    };
    std::vector<Span> last_{Span{}};
    bool cleared_ = false;
    int packets_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Harness harness;
    if (size == 0) return 0;
    const std::uint8_t switches = data[0];
    const std::string_view file(reinterpret_cast<const char*>(data + 1), size - 1);
    harness.handoff.AbortFlag.store(0);
    harness.handoff.AwaitedReply.store(0);
    harness.reporter.lines = 0;
    harness.reporter.progress = 0;

    FakeLoader loader(harness, switches, file);
    const service::LoaderSend send = [&loader](std::span<const std::uint8_t> datagram) {
        loader.Receive(datagram);
    };
    const bool withLoader = (switches & 0x02) != 0;
    const bool done = (switches & 0x01) != 0
                          ? service::LoadHexNewLoader(harness.context, file, withLoader, send)
                          : service::LoadHexOldLoader(harness.context, file, withLoader, send);
    if (harness.reporter.progress > static_cast<int>(file.size())) {
        Broken("progress beyond the file");
    }
    if (done && (switches & 0x01) != 0 &&
        harness.reporter.progress != static_cast<int>(file.size())) {
        Broken("success before the end of the file");
    }
    if (harness.reporter.lines == 0) Broken("an update without a line");
    return 0;
}
