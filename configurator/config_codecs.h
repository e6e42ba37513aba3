#pragma once
// Conversions between image bytes and the texts the configuration window shows and takes. Pure
// functions: they neither read nor write an image.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv::configurator {

// A user code: four decimal digits as nibbles, digit 1 in the low nibble of the first byte,
// digit 2 in its high nibble, digits 3 and 4 likewise in the second byte. Both bytes 0 = no code.
using CodeBytes = std::array<std::uint8_t, 2>;

// The code's four characters ('0' + nibble, so a nibble above 9 shows as the character after
// '9'); empty for no code.
std::string CodeText(CodeBytes code);

// A code cell's text as the two bytes. Characters count one by one, at most four are used; a
// non-digit is skipped but counted and leaves its nibble 0. A cell of fewer than four
// characters stores no code, so a half-typed code never reaches the panel.
CodeBytes CodeFromText(std::string_view text);

// A code cell as the grid takes it: empty is no code, four characters or more a code; one to
// three characters are no code at all, and nullopt (the cell is refused, the stored code stays).
std::optional<CodeBytes> CodeFromCell(std::string_view text);

// A key's bytes as a key cell shows them: two upper-case hex digits per byte, the image's last
// byte first; empty when every byte is 0.
std::string KeyText(const std::uint8_t* keyBytes, std::size_t size);

// A key cell's text as eight bytes b0..b7, two hex digits per byte, high nibble first. Up to 16
// characters are read; missing ones give 0; a character that is not a hex digit repeats the
// previous nibble.
std::array<std::uint8_t, 8> KeyFromText(std::string_view text);

// The text a read key (the eight bytes of the last key answer or of the key entry) is stored as:
// bytes 3..6 for the four-byte keys of types 0xFA/0xFC, all eight for type 0xFB.
std::string KeyEntryText(const std::array<std::uint8_t, 8>& keyBytes, std::uint8_t deviceType);

// An edit's text as a byte: empty is 0, a decimal integer is kept to its low 8 bits. nullopt for
// text that is not an integer (the byte keeps its old value).
std::optional<std::uint8_t> ByteFromText(std::string_view text);

// The label beside an output's on-time and whether the time is shown: type 1 (a lamp) has no
// on-time; types 3 and 4 count in sixteenths of a second.
struct OnTimeUnit {
    bool shown;
    std::string_view label;
};
OnTimeUnit OnTimeUnitOf(std::uint8_t outputType);

}  // namespace kv::configurator
