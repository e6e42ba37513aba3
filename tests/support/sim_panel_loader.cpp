/*
 * Simulates the main controller's HEX loader and records what reaches the network chip. Serve
 * takes only datagrams from the configured server address: text starting with ':' goes to
 * ServePacket, the go-to-loader and clear frames go to ServeCommand, and frames starting with 00,
 * or EF frames with code 11, are only recorded. ServeCommand counts the commands, refuses a 13
 * that does not follow go-to-loader, and answers only the clear whose count equals
 * clearAnsweredOnTry; that clear empties the program and opens the loader to records. ServePacket
 * reads the records, commits their writes only when the whole packet is sound, then answers as
 * TakeAnswer's plan says, at once or through pending_, which Poll sends once due.
 */
#include "tests/support/sim_panel_loader.h"

#include <string_view>
#include <utility>

#include "core/frame.h"

namespace kv::test {

namespace {

constexpr std::uint8_t PlainMarker = 0xEF;
constexpr std::uint8_t LoaderMarker = 0xFE;
constexpr std::uint8_t Tag = 0x55;
constexpr std::uint8_t CodeChipLoader = 0x11;
constexpr std::uint8_t CodeClear = 0x12;
constexpr std::uint8_t CodeClearAfterLoader = 0x13;
// Unlike the other codes, D9 sits at byte 6 of a configuration frame, not at byte 3.
constexpr std::uint8_t CodeGoToLoader = 0xD9;
// The loader reads a datagram of records into a buffer of this size.
constexpr std::size_t PacketLimit = 512;

// Record types of the HEX format: data, extended segment address, extended linear address.
constexpr std::uint8_t RecordData = 0x00;
constexpr std::uint8_t RecordSegment = 0x02;
constexpr std::uint8_t RecordLinear = 0x04;

// L is frame[1], and the frame must be exactly L + 2 bytes long, with the CRC over the first L + 1
// bytes in the last byte; FE 06 01 7F seq 00 D9 CRC is 8 bytes and its CRC covers 7.
bool CrcMatches(const ByteString& frame) {
    return frame.size() >= 3 && frame[1] + 2u == frame.size() &&
           Crc8Bytes(frame.data(), frame[1] + 1u) == frame.back();
}

// FE 06 01 7F seq 00 D9 CRC: the configuration frame that starts the loader.
bool IsGoToLoader(const ByteString& bytes) {
    return bytes.size() >= 7 && bytes[0] == LoaderMarker && bytes[1] == 0x06 && bytes[2] == 0x01 &&
           bytes[3] == 0x7F && bytes[6] == CodeGoToLoader;
}

// The length is not checked here: ServeCommand's CrcMatches refuses a frame whose L does not fit.
bool IsClear(const ByteString& bytes) {
    return bytes.size() >= 4 && bytes[0] == LoaderMarker && bytes[2] == Tag &&
           (bytes[3] == CodeClear || bytes[3] == CodeClearAfterLoader);
}

std::optional<std::uint8_t> HexDigit(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    return std::nullopt;
}

// Nothing when fewer than two characters remain; the high nibble comes first, so "3a" gives 0x3A.
std::optional<std::uint8_t> HexByteAt(std::string_view text, std::size_t at) {
    if (at + 2 > text.size()) return std::nullopt;
    const auto high = HexDigit(text[at]);
    const auto low = HexDigit(text[at + 1]);
    if (!high || !low) return std::nullopt;
    return static_cast<std::uint8_t>(*high << 4 | *low);
}

struct Record {
    // The record's whole length in characters, which ServePacket adds to step to the next record.
    std::size_t chars = 0;
    std::uint8_t type = 0;
    std::uint16_t offset = 0;
    ByteString data;
    std::uint8_t given = 0;     // the checksum the record carries
    std::uint8_t computed = 0;  // the one its bytes call for
};

// The record at `at`: ':' LL AAAA TT data CC, all hex digits of either case. Nothing, with
// `why`, when the text there is no whole record.
std::optional<Record> ReadRecord(std::string_view text, std::size_t at, std::string& why) {
    // The caller keeps `at` below the text's size, so this read is in range.
    if (text[at] != ':') {
        why = "no ':' at character " + std::to_string(at);
        return std::nullopt;
    }
    const auto length = HexByteAt(text, at + 1);
    if (!length) {
        why = "no length at character " + std::to_string(at);
        return std::nullopt;
    }
    Record record;
    // Besides the data, a record has 11 characters (':', 2 for LL, 4 for AAAA, 2 for TT, 2 for
    // CC); LL = 0x10 gives 11 + 32 = 43.
    record.chars = 11 + 2u * *length;
    if (at + record.chars > text.size()) {
        why = "record at character " + std::to_string(at) + " cut short";
        return std::nullopt;
    }
    ByteString bytes;  // LL AAAA TT data CC
    // Reads the pairs after ':', so `bytes` holds 5 + LL bytes.
    for (std::size_t i = at + 1; i < at + record.chars; i += 2) {
        const auto byte = HexByteAt(text, i);
        if (!byte) {
            why = "not a hex digit at character " + std::to_string(i);
            return std::nullopt;
        }
        bytes.push_back(*byte);
    }
    record.offset = static_cast<std::uint16_t>(bytes[1] << 8 | bytes[2]);
    record.type = bytes[3];
    record.data.assign(bytes.begin() + 4, bytes.end() - 1);
    record.given = bytes.back();
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) sum += bytes[i];
    // The two's complement of the low byte of the sum of every byte but the checksum; a sum of
    // 0x1A gives 0xE6, and a sum whose low byte is 0 gives 0x100, stored as 0x00.
    record.computed = static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
    return record;
}

}  // namespace

SimPanelLoader::SimPanelLoader(SimPanel& panel) : panel_(panel) {
    panel_.TakeRole(this);
}

SimPanelLoader::~SimPanelLoader() {
    panel_.LeaveRole(this);
}

void SimPanelLoader::Reset() {
    clearAnsweredOnTry = 1;
    packetAnswerAlways = LoaderAnswer{};
    plannedAnswers_.clear();
    received_.clear();
    packets_.clear();
    faults_.clear();
    program_.clear();
    goToLoader_ = 0;
    clears_ = 0;
    afterGoToLoader_ = false;
    cleared_ = false;
    base_ = 0;
    lastPacket_.clear();
    baseBeforeLast_ = 0;
    pending_.clear();
}

bool SimPanelLoader::FromServer(const RawDatagram& in) const {
    // Datagrams from any other address or port are not this role's: Serve returns false for them.
    return in.ip == panel_.Config().serverIp && in.port == panel_.Config().serverPort;
}

bool SimPanelLoader::Serve(const RawDatagram& in) {
    if (in.bytes.empty() || !FromServer(in)) return false;
    const ByteString& bytes = in.bytes;
    if (bytes[0] == ':') {
        received_.push_back(bytes);
        ServePacket(bytes);
        return true;
    }
    if (IsGoToLoader(bytes) || IsClear(bytes)) {
        received_.push_back(bytes);
        ServeCommand(bytes);
        return true;
    }
    // The network chip's side: its go-to-loader command and TFTP, recorded only.
    if (bytes[0] == 0x00 ||
        (bytes.size() >= 4 && bytes[0] == PlainMarker && bytes[3] == CodeChipLoader)) {
        received_.push_back(bytes);
        return true;
    }
    return false;
}

void SimPanelLoader::ServeCommand(const ByteString& frame) {
    // A frame that fails the check also ends the go-to-loader sequence, so a 13 right after it is
    // refused.
    if (!CrcMatches(frame)) {
        faults_.push_back("command with a wrong length or CRC: " + HexString(frame));
        afterGoToLoader_ = false;
        return;
    }
    if (IsGoToLoader(frame)) {
        ++goToLoader_;
        afterGoToLoader_ = true;
        return;
    }
    // Reads and clears the flag at once, so only the command directly after go-to-loader counts as
    // following it.
    const bool afterLoader = std::exchange(afterGoToLoader_, false);
    // Every clear is counted, the refused 13 included. With clearAnsweredOnTry = 2, the first
    // clear is ignored and the second is answered; with 0, none is answered, because the count is
    // at least 1 here.
    ++clears_;
    if (frame[3] == CodeClearAfterLoader && !afterLoader) {
        faults_.push_back("clear 13 without the go-to-loader command before it");
        return;
    }
    if (clears_ != clearAnsweredOnTry) return;
    // A loader erases the program when it clears.
    cleared_ = true;
    program_.clear();
    base_ = 0;
    lastPacket_.clear();
    // The answer carries code 12 whether 12 or 13 came, and goes out at once, whatever the packet
    // plan says.
    ByteString answer = WithLengthAndCrc({PlainMarker, 0, Tag, CodeClear});
    Answer(answer, std::chrono::milliseconds(0));
}

void SimPanelLoader::ServePacket(const ByteString& bytes) {
    LoaderPacket packet;
    packet.text.assign(bytes.begin(), bytes.end());
    // Records before an answered clear are kept as a faulty packet and get no answer.
    if (!cleared_) {
        packet.why = "records before an answered clear";
        faults_.push_back(packet.why);
        packets_.push_back(std::move(packet));
        return;
    }
    // The same packet again (its answer was lost or refused): read it from the same address base.
    if (packet.text == lastPacket_) base_ = baseBeforeLast_;
    baseBeforeLast_ = base_;
    lastPacket_ = packet.text;

    const std::string_view text = packet.text;
    // A local copy, so a refused packet leaves base_ as it was.
    std::uint32_t base = base_;
    std::map<std::uint32_t, std::uint8_t> writes;
    std::uint8_t checksum = 0;
    // A packet at or over the buffer's size is unsound, but its records are still read and
    // counted.
    bool sound = text.size() < PacketLimit;
    if (!sound) packet.why = "packet of " + std::to_string(text.size()) + " characters";
    // Records must follow one another with nothing between them; any other character fails
    // ReadRecord with "no ':'".
    for (std::size_t at = 0; at < text.size();) {
        std::string why;
        const std::optional<Record> record = ReadRecord(text, at, why);
        if (!record) {
            if (packet.why.empty()) packet.why = why;
            sound = false;
            break;
        }
        ++packet.records;
        // Ends as the checksum of the last record read, which is the one the answer carries.
        checksum = record->computed;
        // A checksum mismatch spoils the packet but reading goes on; only the first fault is kept
        // in `why`.
        if (record->given != record->computed && packet.why.empty()) {
            packet.why = "record " + std::to_string(packet.records) + ": checksum " +
                         HexString({record->given}) + ", computed " + HexString({record->computed});
            sound = false;
        }
        if (record->type == RecordData) {
            for (std::size_t i = 0; i < record->data.size(); ++i) {
                // The offset wraps within 64 KiB: offset 0xFFFF with i = 1 writes to base +
                // 0x0000.
                writes[base + ((record->offset + i) & 0xFFFF)] = record->data[i];
            }
        } else if ((record->type == RecordLinear || record->type == RecordSegment) &&
                   record->data.size() == 2) {
            const std::uint32_t value =
                static_cast<std::uint32_t>(record->data[0] << 8 | record->data[1]);
            // Linear 00 01 gives base 0x10000; segment 10 00 gives 0x1000 << 4 = 0x10000. Other
            // types, or address records without exactly two data bytes, leave the base as it is.
            base = record->type == RecordLinear ? value << 16 : value << 4;
        }
        at += record->chars;
    }
    // All or nothing: the program and the base change only when every record of the packet is
    // sound.
    if (sound) {
        base_ = base;
        for (const auto& [address, value] : writes) program_[address] = value;
    }

    // A plan entry is taken for each packet that passed the clear check, sound or not.
    const LoaderAnswer plan = TakeAnswer();
    if (plan.kind != LoaderAnswer::Kind::Silent) {
        std::uint8_t status = sound ? 0x00 : 0x01;
        if (plan.kind == LoaderAnswer::Kind::Failure) status = 0x01;
        // The checksum is one up from the right one, 0xFF wrapping to 0x00; the status stays as
        // soundness set it.
        if (plan.kind == LoaderAnswer::Kind::WrongChecksum) ++checksum;
        packet.answer =
            WithLengthAndCrc({PlainMarker, 0, Tag, CodeClearAfterLoader, status, checksum});
        Answer(packet.answer, plan.delay);
    }
    packets_.push_back(std::move(packet));
}

LoaderAnswer SimPanelLoader::TakeAnswer() {
    // Planned answers go first, one per packet; once they run out, the standing answer serves each
    // packet.
    if (plannedAnswers_.empty()) return packetAnswerAlways;
    const LoaderAnswer answer = plannedAnswers_.front();
    plannedAnswers_.pop_front();
    return answer;
}

void SimPanelLoader::Answer(const ByteString& answer, std::chrono::milliseconds delay) {
    // A zero delay sends at once; otherwise the answer waits in pending_ for Poll.
    if (delay.count() > 0) {
        pending_.push_back({answer, Clock::now() + delay});
        return;
    }
    panel_.SendRaw(answer);
}

void SimPanelLoader::Poll() {
    const Clock::time_point now = Clock::now();
    // Sends every answer whose time has come, in the order they were held, and keeps the rest for
    // a later Poll.
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->due > now) {
            ++it;
            continue;
        }
        panel_.SendRaw(it->datagram);
        it = pending_.erase(it);
    }
}

}  // namespace kv::test
