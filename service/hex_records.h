#pragma once
// Reading an Intel HEX file the way the main controller's loaders take it: each record is ASCII
// text, ':' LL AAAA TT data CC (2 * LL + 11 characters), followed by CR LF. The records go to the
// panel as text, so only their length and their checksum characters are read here; the loader
// on the panel checks the rest. Nothing is read past the end of the file: a record the file cuts
// short is reported as missing, never as a read error.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kv::service {

// ':' and the two length characters.
inline constexpr std::size_t RecordHeadChars = 3;

// One length character's digit: from 'A' upward its code - 'A' + 10, below 'A' its code, taken
// modulo 16. That reads hex digits of either case; other characters still give some digit.
std::uint8_t LengthDigit(char c);

// The data bytes a record announces in its two length characters.
std::uint8_t RecordDataBytes(char high, char low);

// Characters of a record, ':' to checksum, with that many data bytes.
constexpr std::size_t RecordChars(std::uint8_t dataBytes) {
    return 2 * static_cast<std::size_t>(dataBytes) + 11;
}

// One checksum character's digit: hex digits of either case; any other character from 'A'
// upward its code - 'A' + 10, else its code - '0' (in 8 bits).
std::uint8_t ChecksumDigit(char c);

// The byte two checksum characters stand for: the first digit four bits up, OR the second, in
// 8 bits.
std::uint8_t ChecksumByte(char high, char low);

// The checksum a loader must acknowledge for a packet: its last two characters as a byte; 0 for
// a text shorter than that.
std::uint8_t PacketChecksum(std::string_view packet);

// The head of the record at the reading position.
struct RecordHead {
    bool colon = false;          // the first character is ':'
    std::uint8_t dataBytes = 0;  // LL as read from characters 2 and 3
    std::size_t chars = 0;       // RecordChars(dataBytes)
};

// The file's text and a reading position in it. The text is not copied: it must outlive the
// reader.
class HexFileReader {
public:
    explicit HexFileReader(std::string_view text) : text_(text) {}

    std::size_t Position() const { return position_; }
    std::size_t Size() const { return text_.size(); }
    bool AtEnd() const { return position_ >= text_.size(); }

    // The head of the record here, without moving on; nothing when fewer than three characters
    // are left.
    std::optional<RecordHead> PeekHead() const;

    // The next `count` characters, moving on past them; nothing, without moving, when fewer are
    // left.
    std::optional<std::string_view> Take(std::size_t count);

    // True when CR LF follows the next `count` characters.
    bool LineEndAfter(std::size_t count) const;

    // Takes the next two characters; true when they were CR LF. False when anything else or the
    // end of the file came.
    bool TakeLineEnd();

private:
    std::string_view text_;
    std::size_t position_ = 0;
};

}  // namespace kv::service
