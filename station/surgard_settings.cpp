/*
 * Compares serial settings and shortens text settings. Port names compare without regard to ASCII
 * letter case. Port and host names are cut on a UTF-8 character boundary.
 */
#include "station/surgard_settings.h"

#include <algorithm>

namespace kv::station {

namespace {

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

// Passing both ranges makes std::equal compare lengths as well: "COM1" equals "com1" but not
// "COM10".
bool SameComSettings(const SurGardComSettings& a, const SurGardComSettings& b) {
    const bool sameName =
        std::equal(a.portName.begin(), a.portName.end(), b.portName.begin(), b.portName.end(),
                   [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
    return sameName && a.baudRate == b.baudRate && a.dataBits == b.dataBits &&
           a.parity == b.parity && a.stopBits == b.stopBits && a.flowControl == b.flowControl;
}

// text[end] is the first byte dropped, and it exists because the text is longer than the limit. If
// it is a continuation byte (10xxxxxx), a character started before it would be split. Example: a
// lead byte at 126 with its continuation at 127 gives end 126, so 126 bytes are kept.
std::string CutSurGardText(std::string_view text) {
    if (text.size() <= SurGardMaxTextLength) return std::string(text);
    std::size_t end = SurGardMaxTextLength;
    // Back off continuation bytes so the last character stays whole.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

}  // namespace kv::station
