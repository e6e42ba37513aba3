#include "service/hex_records.h"

namespace kv::service {

std::uint8_t LengthDigit(char c) {
    const auto code = static_cast<unsigned char>(c);
    const unsigned digit = code >= 'A' ? code - 'A' + 10u : code;
    return static_cast<std::uint8_t>(digit % 16);
}

std::uint8_t RecordDataBytes(char high, char low) {
    return static_cast<std::uint8_t>(16 * LengthDigit(high) + LengthDigit(low));
}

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

std::optional<RecordHead> HexFileReader::PeekHead() const {
    if (text_.size() - position_ < RecordHeadChars) return std::nullopt;
    RecordHead head;
    head.colon = text_[position_] == ':';
    head.dataBytes = RecordDataBytes(text_[position_ + 1], text_[position_ + 2]);
    head.chars = RecordChars(head.dataBytes);
    return head;
}

std::optional<std::string_view> HexFileReader::Take(std::size_t count) {
    if (text_.size() - position_ < count) return std::nullopt;
    const std::string_view taken = text_.substr(position_, count);
    position_ += count;
    return taken;
}

bool HexFileReader::LineEndAfter(std::size_t count) const {
    const std::size_t left = text_.size() - position_;
    return left >= 2 && count <= left - 2 && text_.substr(position_ + count, 2) == "\r\n";
}

bool HexFileReader::TakeLineEnd() {
    const std::optional<std::string_view> end = Take(2);
    return end && *end == "\r\n";
}

}  // namespace kv::service
