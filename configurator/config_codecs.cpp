/*
 * Converts between configuration-image bytes and cell or edit texts: user codes as four decimal
 * nibbles, keys as upper-case hex, bytes as decimal, plus the on-time label per output type. Texts
 * are first split into UTF-8 characters, so a multi-byte letter counts as one position in every
 * length check.
 */
#include "configurator/config_codecs.h"

#include <charconv>
#include <cstdint>
#include <vector>

#include "configurator/config_image.h"

namespace kv::configurator {

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

// The cell's characters one by one (UTF-8 code points), so that a typed letter of any script
// counts as one character, as the window counts it.
std::vector<std::string_view> Characters(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t length = 1;
        // The lead byte alone sets the length; a stray continuation byte counts as one character,
        // and a sequence cut off at the end is clipped to what remains.
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead >= 0xF0) {
            length = 4;
        } else if (lead >= 0xE0) {
            length = 3;
        } else if (lead >= 0xC0) {
            length = 2;
        }
        if (i + length > text.size()) length = text.size() - i;
        out.push_back(text.substr(i, length));
        i += length;
    }
    return out;
}

std::optional<std::uint8_t> HexValue(std::string_view character) {
    if (character.size() != 1) return std::nullopt;
    const char c = character[0];
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

}  // namespace

std::string CodeText(CodeBytes code) {
    if (code[0] == 0 && code[1] == 0) return {};
    std::string text;
    for (const std::uint8_t byte : code) {
        // Low nibble first, so the bytes {0x21, 0x43} give "1234".
        text += static_cast<char>('0' + (byte & 0x0F));
        text += static_cast<char>('0' + (byte >> 4));
    }
    return text;
}

CodeBytes CodeFromText(std::string_view text) {
    const std::vector<std::string_view> characters = Characters(text);
    if (characters.size() < 4) return {0, 0};
    std::array<std::uint8_t, 4> digits{};
    for (std::size_t i = 0; i < digits.size(); ++i) {
        const std::string_view c = characters[i];
        // A non-digit leaves its nibble 0, so "12a4" gives {0x21, 0x40}; characters after the
        // fourth are ignored.
        if (c.size() == 1 && c[0] >= '0' && c[0] <= '9') {
            digits[i] = static_cast<std::uint8_t>(c[0] - '0');
        }
    }
    return {static_cast<std::uint8_t>(digits[0] | digits[1] << 4),
            static_cast<std::uint8_t>(digits[2] | digits[3] << 4)};
}

std::optional<CodeBytes> CodeFromCell(std::string_view text) {
    const std::size_t characters = Characters(text).size();
    // Empty text falls through to CodeFromText, which yields {0, 0}, the stored form of no code.
    if (characters > 0 && characters < 4) return std::nullopt;
    return CodeFromText(text);
}

std::string KeyText(const std::uint8_t* keyBytes, std::size_t size) {
    bool any = false;
    for (std::size_t i = 0; i < size; ++i) any = any || keyBytes[i] != 0;
    if (!any) return {};
    std::string text;
    // Walks from the last byte down: the bytes {0x12, 0xAB} show as "AB12".
    for (std::size_t i = size; i-- > 0;) {
        text += HexDigits[keyBytes[i] >> 4];
        text += HexDigits[keyBytes[i] & 0x0F];
    }
    return text;
}

std::array<std::uint8_t, 8> KeyFromText(std::string_view text) {
    const std::vector<std::string_view> characters = Characters(text);
    std::array<std::uint8_t, 8> bytes{};
    std::uint8_t previous = 0;
    for (std::size_t i = 0; i < characters.size() && i < 2 * bytes.size(); ++i) {
        // bytes starts zeroed, so OR-ing each nibble in is enough; in "1G" the G repeats the 1,
        // giving 0x11 in byte 0.
        const std::uint8_t nibble = HexValue(characters[i]).value_or(previous);
        previous = nibble;
        bytes[i / 2] |= static_cast<std::uint8_t>(i % 2 == 0 ? nibble << 4 : nibble);
    }
    return bytes;
}

std::string KeyEntryText(const std::array<std::uint8_t, 8>& keyBytes, std::uint8_t deviceType) {
    const std::size_t first = deviceType == DeviceTypeGsm ? 0 : 3;
    const std::size_t count = deviceType == DeviceTypeGsm ? 8 : 4;
    std::string text;
    for (std::size_t i = first; i < first + count; ++i) {
        text += HexDigits[keyBytes[i] >> 4];
        text += HexDigits[keyBytes[i] & 0x0F];
    }
    return text;
}

std::optional<std::uint8_t> ByteFromText(std::string_view text) {
    if (text.empty()) return 0;
    // from_chars takes no plus sign, so one is stripped here, and "+-5" is refused.
    if (text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() == '-') return std::nullopt;
    }
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // Text beyond the int32 range fails in from_chars; other values keep their low byte, so "300"
    // gives 44 and "-1" wraps to 255.
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) & 0xFF);
}

OnTimeUnit OnTimeUnitOf(std::uint8_t outputType) {
    if (outputType == 1) return {false, " "};
    // Every type from 3 up counts in sixteenths; types 0 and 2 use the plain "c" label.
    if (outputType >= 3) return {true, "c/16"};
    return {true, "c"};
}

}  // namespace kv::configurator
