#pragma once
// Reading an Intel HEX file the way the main controller's loaders take it: each record is ASCII
// text, ':' LL AAAA TT data CC (2 * LL + 11 characters) on a line of its own. The records go to
// the panel as text, so the whole file is read and checked before the first command leaves: a
// panel whose program was cleared for a file that then fails halfway is left without one.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kv::service {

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

// One record of a checked file.
struct HexRecordLine {
    std::string_view text;  // ':' to checksum, as it stands in the file
    std::size_t end = 0;    // where its line ends in the file, line end included; the file's
                            // size for the last record
};

// The records of a whole file, in order, when every one of them is sound; nothing otherwise.
// Sound means: each line holds one record, or nothing (empty lines are passed over; blanks, tabs
// and CR at the end of a line belong to no record; a line ends with LF or with the file); a
// record is ':' and hex digits (either case), exactly as many as its length field says; its
// checksum makes the sum of its bytes 0; its type is one of 00 (data, at most `maxDataBytes`),
// 01 (end of file, no data), 02 and 04 (two bytes of address), 03 and 05 (four bytes of start
// address); the end-of-file record is there, once, and last.
std::optional<std::vector<HexRecordLine>> CheckHexFile(std::string_view text,
                                                       std::uint8_t maxDataBytes);

}  // namespace kv::service
