/*
 * Converts one station device-event frame into Sur-Gard lines without keeping any state.
 * BuildSurGardMessage checks the frame's marker, length and type, then reads mask bytes, a number,
 * or neither, depending on the event code. It looks the code up in EventTable to get the
 * qualifier, event code and zone rule, and derives the account from bytes 4 and 5 and the group.
 * BuildSurGardLines then formats one line per zone, and returns nothing when the frame is refused.
 */
#include "station/surgard_conversion.h"

#include <algorithm>
#include <array>

#include "core/frame.h"

namespace kv::station {

namespace {

// Each rule yields exactly one zone, except Mask, which yields one zone per set bit and so none
// when every mask bit is clear.
enum class ZoneRule {
    Mask,    // the zones of the mask bytes
    Number,  // the one zone given by the number byte
    Zero,    // zone 0
    None,    // no zone: the field stays blank
};

struct EventRow {
    std::uint8_t code;
    char qualifier;
    std::uint16_t event;
    ZoneRule zones;
};

// A code that is absent here refuses the frame, even when its layout passed every check.
constexpr std::array<EventRow, 30> EventTable{{
    {0x01, 'E', 130, ZoneRule::Mask},   {0x02, 'E', 373, ZoneRule::Mask},
    {0x04, 'E', 110, ZoneRule::Mask},   {0x06, 'E', 345, ZoneRule::Mask},
    {0x09, 'E', 122, ZoneRule::Mask},   {0x10, 'E', 431, ZoneRule::None},
    {0x11, 'E', 422, ZoneRule::None},   {0x12, 'E', 461, ZoneRule::None},
    {0x13, 'E', 121, ZoneRule::Number}, {0x19, 'E', 305, ZoneRule::None},
    {0x1E, 'E', 137, ZoneRule::None},   {0x1F, 'R', 137, ZoneRule::None},
    {0x22, 'R', 401, ZoneRule::Number}, {0x23, 'E', 401, ZoneRule::Number},
    {0x24, 'E', 301, ZoneRule::None},   {0x25, 'R', 301, ZoneRule::None},
    {0x26, 'E', 302, ZoneRule::None},   {0x27, 'R', 302, ZoneRule::None},
    {0x2A, 'E', 384, ZoneRule::Mask},   {0x2E, 'E', 627, ZoneRule::None},
    {0x2F, 'E', 628, ZoneRule::None},   {0x30, 'R', 353, ZoneRule::None},
    {0x31, 'R', 337, ZoneRule::None},   {0xD2, 'R', 602, ZoneRule::None},
    {0xD3, 'R', 345, ZoneRule::Number}, {0xD4, 'R', 373, ZoneRule::Number},
    {0xD5, 'R', 384, ZoneRule::Number}, {0xD6, 'R', 122, ZoneRule::Zero},
    {0xD7, 'R', 370, ZoneRule::Zero},   {0xD8, 'E', 456, ZoneRule::Zero},
}};

// Linear search; if a code were listed twice, its first row would win.
const EventRow* FindEvent(std::uint8_t code) {
    const auto found = std::find_if(EventTable.begin(), EventTable.end(),
                                    [code](const EventRow& row) { return row.code == code; });
    return found == EventTable.end() ? nullptr : &*found;
}

// Frame layout.
constexpr std::size_t MinEventLength = 10;
constexpr std::size_t GroupAt = 6;
constexpr std::size_t CodeAt = 8;
constexpr std::size_t MaskCountAt = 9;
constexpr std::size_t FirstMaskAt = 10;
// In codes that carry both a mask and a number, the number sits between the first mask byte and
// the remaining mask bytes.
constexpr std::size_t MaskNumberAt = 11;  // the number of a masked event that carries one
constexpr std::size_t NumberAt = 9;       // the number of an event without a mask
constexpr std::uint8_t MaxMaskBytes = 4;

// Events that carry a zone mask; of these, 34 and 35 also carry a number after the first mask
// byte.
bool HasMask(std::uint8_t code) {
    // Codes here are decimal, while the table uses hex. 34 and 35 are rows 0x22 and 0x23, whose
    // rule is Number, so their mask is read and checked but only the number becomes a zone.
    switch (code) {
        case 1:
        case 2:
        case 4:
        case 6:
        case 9:
        case 34:
        case 35:
        case 42:
            return true;
        default:
            return false;
    }
}

bool MaskWithNumber(std::uint8_t code) {
    return code == 34 || code == 35;
}

// Of these, 0x19 (25) has rule None, so the number it reads is not used. Codes that are neither
// masked nor listed here keep number 0.
bool NumberOnly(std::uint8_t code) {
    switch (code) {
        case 19:
        case 25:
        case 211:
        case 212:
        case 213:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Example: n2=12, n3=34, group 5 gives 1234 + 5000 = 6234. With group 10, the group is ignored and
// the result is 1234. Even at the maximum of 255, 255, 9 the sum is 34755, which fits in 16 bits.
std::uint16_t GetSurGardAccount(std::uint8_t n2, std::uint8_t n3, std::uint8_t group) {
    auto account = static_cast<std::uint16_t>(n2 * 100 + n3);
    if (group <= 9) account = static_cast<std::uint16_t>(account + group * 1000);
    return account;
}

// Byte i, bit b gives zone i*8+b+1. Bytes are walked last to first, so {0x01, 0x80} yields zone 16
// first and then zone 1.
TSurGardMessageZones MaskToZones(std::span<const std::uint8_t> maskBytes) {
    TSurGardMessageZones zones;
    for (std::size_t i = maskBytes.size(); i-- > 0;) {
        for (int bit = 0; bit < 8; ++bit) {
            if (maskBytes[i] & (1u << bit)) {
                zones.push_back(
                    static_cast<std::int16_t>(i * 8 + static_cast<std::size_t>(bit) + 1));
            }
        }
    }
    return zones;
}

std::optional<TSurGardMessage> BuildSurGardMessage(std::span<const std::uint8_t> frame,
                                                   std::uint8_t receiver, std::uint8_t line) {
    const std::size_t length = frame.size();
    if (length < MinEventLength || frame[0] != MarkerStation ||
        length != static_cast<std::size_t>(frame[1]) + 2 || frame[2] != 3) {
        return std::nullopt;
    }
    const std::uint8_t code = frame[CodeAt];

    std::vector<std::uint8_t> mask;
    std::uint8_t number = 0;
    if (HasMask(code)) {
        if (length < 11) return std::nullopt;
        const std::uint8_t countByte = frame[MaskCountAt];
        const std::uint8_t count = countByte & 0x7F;
        // The count byte's top bit must be set, and its low seven bits must give 1 to 4 mask
        // bytes.
        if (!(countByte & 0x80) || count < 1 || count > MaxMaskBytes) return std::nullopt;
        const bool withNumber = MaskWithNumber(code);
        // The limit includes the trailing CRC byte. For example, count 2 with a number puts masks
        // at 10 and 12, the number at 11 and the CRC at 13, so the frame needs 14 bytes.
        if (length < count + (withNumber ? 12u : 11u)) return std::nullopt;
        mask.push_back(frame[FirstMaskAt]);
        for (std::size_t i = 1; i < count; ++i) {
            mask.push_back(frame[FirstMaskAt + i + (withNumber ? 1 : 0)]);
        }
        if (withNumber) number = frame[MaskNumberAt];
    } else if (NumberOnly(code)) {
        if (length < 11) return std::nullopt;
        number = frame[NumberAt];
    }

    const EventRow* row = FindEvent(code);
    if (row == nullptr) return std::nullopt;

    TSurGardMessage message;
    message.receiver = receiver;
    message.line = line;
    message.group = frame[GroupAt];
    // The group byte both sets the message's group and raises the account.
    message.account = GetSurGardAccount(frame[4], frame[5], message.group);
    message.qualifier = row->qualifier;
    message.eventCode = row->event;
    switch (row->zones) {
        case ZoneRule::Mask:
            message.zones = MaskToZones(mask);
            break;
        case ZoneRule::Number:
            message.zones = {number};
            break;
        case ZoneRule::Zero:
            message.zones = {0};
            break;
        case ZoneRule::None:
            // NoZone stands for the blank zone field, so the event still makes one line.
            message.zones = {NoZone};
            break;
    }
    return message;
}

// Returns an empty vector for a refused frame or for an all-zero mask. AddLines then adds nothing,
// because an acknowledged count of 0 is not below 0 lines.
std::vector<std::string> BuildSurGardLines(std::span<const std::uint8_t> frame,
                                           std::uint8_t receiver, std::uint8_t line) {
    std::vector<std::string> lines;
    const auto message = BuildSurGardMessage(frame, receiver, line);
    if (!message) return lines;
    for (const std::int16_t zone : message->zones) {
        lines.push_back(FormatSurGardLine(*message, zone));
    }
    return lines;
}

}  // namespace kv::station
