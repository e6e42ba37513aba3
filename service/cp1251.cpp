/*
 * Converts text between UTF-8 and code page 1251 one character at a time. ToCp1251 decodes code
 * points with NextCodePoint and maps each one to a byte with ByteOf. FromCp1251 maps each byte to
 * a code point and encodes it with AppendUtf8. ASCII passes through both ways, bytes 0xC0..0xFF
 * are computed from CyrillicA, and only 0x80..0xBF go through the UpperHalf table.
 */
#include "service/cp1251.h"

#include <array>
#include <cstdint>

namespace kv::service {

namespace {

// Characters of bytes 0x80..0xBF; 0 marks the unassigned 0x98. From 0xC0 on the bytes are
// А..я in order (U+0410..U+044F).
constexpr std::array<char32_t, 64> UpperHalf = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};

constexpr char32_t CyrillicA = 0x0410;
constexpr char32_t CyrillicYaSmall = 0x044F;
constexpr char32_t Invalid = 0xFFFFFFFF;

// For example, U+042F falls in the range branch and gives 0xC0 + 0x1F = 0xDF. A code point in
// neither the range nor the table, such as a four-byte one, becomes '?'.
std::uint8_t ByteOf(char32_t c) {
    if (c < 0x80) return static_cast<std::uint8_t>(c);
    if (c >= CyrillicA && c <= CyrillicYaSmall)
        return static_cast<std::uint8_t>(0xC0 + (c - CyrillicA));
    for (std::size_t i = 0; i < UpperHalf.size(); ++i) {
        if (UpperHalf[i] != 0 && UpperHalf[i] == c) return static_cast<std::uint8_t>(0x80 + i);
    }
    return '?';
}

// Reads one code point at `at` and moves past it; a broken sequence gives Invalid and moves
// one byte on.
char32_t NextCodePoint(std::string_view text, std::size_t& at) {
    // The caller keeps at below text.size(). at moves one byte here, so any early Invalid leaves
    // it just past the lead byte.
    const auto lead = static_cast<std::uint8_t>(text[at++]);
    if (lead < 0x80) return lead;
    int extra;
    char32_t c;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        c = lead & 0x07;
    } else {
        return Invalid;
    }
    // For example, D0 AF gives 0x10, then 0x10 << 6 | 0x2F = 0x42F.
    std::size_t next = at;
    for (int i = 0; i < extra; ++i, ++next) {
        if (next >= text.size()) return Invalid;
        const auto byte = static_cast<std::uint8_t>(text[next]);
        if ((byte & 0xC0) != 0x80) return Invalid;
        c = c << 6 | (byte & 0x3F);
    }
    // at skips the whole sequence only once all its continuation bytes are present, so an overlong
    // C0 80 is passed over in one step and yields a single Invalid.
    at = next;
    // An overlong form would smuggle in characters such as a zero byte.
    constexpr char32_t Smallest[] = {0, 0x80, 0x800, 0x10000};
    return c < Smallest[extra] ? Invalid : c;
}

// Only the one- to three-byte forms are written, which covers every code point FromCp1251
// produces; for example, 0x0410 becomes D0 90.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::vector<std::uint8_t> ToCp1251(std::string_view utf8) {
    std::vector<std::uint8_t> out;
    // Each code point consumes at least one input byte and yields exactly one output byte, so the
    // input size bounds the output.
    out.reserve(utf8.size());
    std::size_t at = 0;
    while (at < utf8.size()) {
        const char32_t c = NextCodePoint(utf8, at);
        out.push_back(c == Invalid ? '?' : ByteOf(c));
    }
    return out;
}

std::string FromCp1251(const std::uint8_t* bytes, std::size_t size) {
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t byte = bytes[i];
        char32_t c;
        if (byte < 0x80) {
            c = byte;
        } else if (byte >= 0xC0) {
            c = CyrillicA + (byte - 0xC0);
        } else {
            c = UpperHalf[byte - 0x80];
            if (c == 0) c = '?';
        }
        AppendUtf8(out, c);
    }
    return out;
}

}  // namespace kv::service
