/*
 * Formats a Contact ID message as fixed-width decimal fields and can make that line readable for
 * debug output.
 */
#include "station/surgard_message.h"

namespace kv::station {

// Examples: value 7, width 3 gives "007"; 1234 at width 2 gives "12"; -1 at width 3 gives three
// blanks.
std::string FormatSurGardField(int value, std::size_t width) {
    if (value < 0) return std::string(width, ' ');
    std::string digits = std::to_string(value);
    if (digits.size() >= width) return digits.substr(0, width);
    return std::string(width - digits.size(), '0') + digits;
}

// Field widths 1+2+1+1+2+4+1+3+2+3+1 add up to SurGardLineLength, 21. A zone of NoZone leaves
// three blanks.
std::string FormatSurGardLine(const TSurGardMessage& message, std::int16_t zone) {
    std::string line;
    line.reserve(SurGardLineLength);
    line += FormatSurGardField(message.messageType, 1);
    line += FormatSurGardField(message.receiver, 2);
    line += FormatSurGardField(message.line, 1);
    line += ' ';
    line += FormatSurGardField(message.protocol, 2);
    line += FormatSurGardField(message.account, 4);
    line += message.qualifier;
    line += FormatSurGardField(message.eventCode, 3);
    line += FormatSurGardField(message.group, 2);
    line += FormatSurGardField(zone, 3);
    line += SurGardLineEnd;
    return line;
}

// Each replacement grows the text by 5 bytes, so the reserve is only an estimate.
std::string MakePrintable(const std::string& line) {
    std::string out;
    out.reserve(line.size() + 16);
    for (const char c : line) {
        if (c == SurGardLineEnd) {
            out += "[0x14]";
        } else if (c == ' ') {
            out += "[0x20]";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace kv::station
