#include "service/hex_records.h"

namespace kv::service {

namespace {

constexpr std::uint8_t TypeData = 0x00;
constexpr std::uint8_t TypeEndOfFile = 0x01;
constexpr std::uint8_t TypeStartAddress = 0x05;

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The bytes a record's type carries: -1 for any count (data).
int DataBytesOfType(std::uint8_t type) {
    switch (type) {
        case TypeData:
            return -1;
        case TypeEndOfFile:
            return 0;
        case 0x02:  // extended segment address
        case 0x04:  // extended linear address
            return 2;
        case 0x03:  // start segment address
        case TypeStartAddress:
            return 4;
        default:
            return -2;  // no such type
    }
}

// The line without the blanks, tabs and CR at its end.
std::string_view Trimmed(std::string_view line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    return line;
}

// True for a sound record of at most `maxDataBytes` data bytes; `type` is set to its type.
bool SoundRecord(std::string_view record, std::uint8_t maxDataBytes, std::uint8_t& type) {
    if (record.size() < RecordChars(0) || record[0] != ':') return false;
    unsigned sum = 0;
    std::uint8_t bytes[4] = {};  // length, address high, address low, type
    for (std::size_t at = 1; at < record.size(); at += 2) {
        if (at + 1 >= record.size()) return false;
        const int high = HexDigit(record[at]);
        const int low = HexDigit(record[at + 1]);
        if (high < 0 || low < 0) return false;
        const auto byte = static_cast<std::uint8_t>(high << 4 | low);
        if (at / 2 < 4) bytes[at / 2] = byte;
        sum += byte;
    }
    const std::uint8_t dataBytes = bytes[0];
    type = bytes[3];
    const int wanted = DataBytesOfType(type);
    return record.size() == RecordChars(dataBytes) && (sum & 0xFF) == 0 &&
           dataBytes <= maxDataBytes && (wanted == -1 || wanted == dataBytes);
}

}  // namespace

std::uint8_t ChecksumDigit(char c) {
    const auto code = static_cast<unsigned char>(c);
    // Lower-case letters are hex digits too: a file written in lower case must load.
    if (code >= 'a' && code <= 'f') return static_cast<std::uint8_t>(code - 'a' + 10);
    if (code >= 'A') return static_cast<std::uint8_t>(code - 'A' + 10);
    return static_cast<std::uint8_t>(code - '0');
}

std::uint8_t ChecksumByte(char high, char low) {
    return static_cast<std::uint8_t>((ChecksumDigit(high) << 4) | ChecksumDigit(low));
}

std::uint8_t PacketChecksum(std::string_view packet) {
    if (packet.size() < 2) return 0;
    return ChecksumByte(packet[packet.size() - 2], packet[packet.size() - 1]);
}

std::optional<std::vector<HexRecordLine>> CheckHexFile(std::string_view text,
                                                       std::uint8_t maxDataBytes) {
    std::vector<HexRecordLine> records;
    bool ended = false;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t newline = text.find('\n', at);
        const std::size_t next = newline == std::string_view::npos ? text.size() : newline + 1;
        const std::string_view line = Trimmed(
            text.substr(at, (newline == std::string_view::npos ? text.size() : newline) - at));
        at = next;
        if (line.empty()) continue;
        std::uint8_t type = 0;
        // Nothing may follow the end of the file.
        if (ended || !SoundRecord(line, maxDataBytes, type)) return std::nullopt;
        ended = type == TypeEndOfFile;
        records.push_back(HexRecordLine{line, next});
    }
    if (!ended) return std::nullopt;
    records.back().end = text.size();
    return records;
}

}  // namespace kv::service
