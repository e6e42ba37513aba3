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
// Every datagram the packers send is checked with this file's own reading of the file: lines
// ending with LF or the end of the file, blanks, tabs and CR at their ends ignored, empty lines
// passed over, every other line a record with its own checksum, a known type, and the end record
// last. For a file that fails that reading, or holds a record too long for the loader, nothing
// may be sent at all. Otherwise a command is one of the three loader commands byte for byte; a
// packet goes only after an answered clear, fits the loader's buffer, and is the file's records
// in order: the same packet again, or the records right after the last packet, as many as fit
// below 512 characters (the old loader: one). The run aborts on anything else. Nothing leaves the
// process: the datagrams go to this file's loader, never to a socket.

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
#include "fuzz/own_crc8.h"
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
constexpr std::size_t NewLoaderMaxData = 250;
constexpr std::size_t OldLoaderMaxData = 58;

[[noreturn]] void Broken(const char* what) {
    std::fprintf(stderr, "hex_fuzz: %s\n", what);
    std::abort();
}

using fuzz::OwnCrc8;

std::vector<std::uint8_t> Sealed(std::vector<std::uint8_t> frame) {
    frame[1] = static_cast<std::uint8_t>(frame.size() - 1);
    frame.push_back(OwnCrc8(frame.data(), frame.size()));
    return frame;
}

int OwnHexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A record of Intel HEX: ':' and pairs of hex digits, as many as its length byte says, a byte
// sum of 0, a known type with the data count that type takes, at most `maxData` data bytes.
bool OwnSoundRecord(std::string_view line, std::size_t maxData, bool& endRecord) {
    if (line.size() < 11 || line[0] != ':' || line.size() % 2 == 0) return false;
    std::vector<int> bytes;
    for (std::size_t i = 1; i < line.size(); i += 2) {
        const int high = OwnHexDigit(line[i]);
        const int low = OwnHexDigit(line[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes.push_back(high * 16 + low);
    }
    int sum = 0;
    for (const int byte : bytes) sum += byte;
    const auto count = static_cast<std::size_t>(bytes[0]);
    if (bytes.size() != count + 5 || sum % 256 != 0 || count > maxData) return false;
    const int type = bytes[3];
    endRecord = type == 1;
    switch (type) {
        case 0:
            return true;
        case 1:
            return count == 0;
        case 2:
        case 4:
            return count == 2;
        case 3:
        case 5:
            return count == 4;
        default:
            return false;
    }
}

// The file's records when the whole file is sound; nothing otherwise.
std::optional<std::vector<std::string_view>> OwnRecords(std::string_view file,
                                                        std::size_t maxData) {
    std::vector<std::string_view> records;
    bool ended = false;
    std::size_t at = 0;
    while (at < file.size()) {
        std::size_t end = file.find('\n', at);
        if (end == std::string_view::npos) end = file.size();
        std::string_view line = file.substr(at, end - at);
        at = end + 1;
        while (!line.empty() &&
               (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
            line.remove_suffix(1);
        }
        if (line.empty()) continue;
        bool endRecord = false;
        if (ended || !OwnSoundRecord(line, maxData, endRecord)) return std::nullopt;
        ended = endRecord;
        records.push_back(line);
    }
    if (!ended) return std::nullopt;
    return records;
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
        : harness_(harness),
          switches_(switches),
          records_(OwnRecords(file, NewLoader() ? NewLoaderMaxData : OldLoaderMaxData)) {}

    // The file is sound for this loader: only then may anything be sent.
    bool Sound() const { return records_.has_value(); }

    void Receive(std::span<const std::uint8_t> datagram) {
        if (!Sound()) Broken("the panel touched for a file that fails");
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
        // A repeat of the last packet, or the records right after it, as the loader packs them.
        // Records may repeat in a file, so every place the last packet may have lain is kept.
        const std::vector<std::string_view>& records = *records_;
        std::vector<Span> next;
        for (const Span& last : last_) {
            for (const std::size_t start : {last.start, last.end}) {
                std::size_t end = start;
                std::string expected;
                while (end < records.size() &&
                       (end == start ||
                        (NewLoader() && expected.size() + records[end].size() < NewLoaderLimit))) {
                    expected.append(records[end]);
                    ++end;
                }
                const Span span{start, end};
                if (end > start && packet == expected &&
                    std::find(next.begin(), next.end(), span) == next.end()) {
                    next.push_back(span);
                }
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
    std::optional<std::vector<std::string_view>> records_;
    // Where the records of the last packet may lie: [start, end).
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
    if (done && !loader.Sound()) Broken("success for a file that fails");
    return 0;
}
