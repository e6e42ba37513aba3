/*
 * Builds the radio extension's service frames, each marked MarkerStation, with their short fixed
 * bodies. It also turns the network dialogs' texts into the three parameter bytes. Each field is
 * parsed with NumberIn against its range, and a field that fails falls back to the matching byte
 * of the sensor list last read. Only the first failing field is named.
 */
#include "configurator/radio_frames.h"

#include <charconv>
#include <optional>

#include "service/service_codes.h"
#include "service/service_frame.h"

namespace kv::configurator {

namespace {

// A whole decimal number within [low, high], spaces around it allowed.
std::optional<int> NumberIn(const std::string& text, int low, int high) {
    // Only spaces are trimmed. An empty or all-space text gives nullopt.
    std::size_t begin = text.find_first_not_of(' ');
    std::size_t end = text.find_last_not_of(' ');
    if (begin == std::string::npos) return std::nullopt;
    int value = 0;
    const char* first = text.data() + begin;
    const char* last = text.data() + end + 1;
    const auto [stop, error] = std::from_chars(first, last, value);
    // The whole trimmed text must be the number: "12a" fails, and so does "+5", since from_chars
    // takes no plus sign. "-3" parses but is below any low bound used here.
    if (error != std::errc{} || stop != last || value < low || value > high) return std::nullopt;
    return value;
}

// The combo's items are indexes 0..5. The index goes into the low nibble of the third byte.
constexpr int SessionPeriodItems = 6;
constexpr std::uint8_t NewProtocolBit = 0x10;

}  // namespace

Frame RadioFrame(std::uint8_t command, std::span<const std::uint8_t> data) {
    return service::ServiceFrame(MarkerStation, command, data);
}

Frame RadioBindFrame(std::uint8_t tag) {
    const std::uint8_t data[] = {0x00, tag};
    return RadioFrame(service::CmdRadioControl, data);
}

// `index` counts from 1, so index 1 is sent as 0x00.
Frame RadioDeleteFrame(int index) {
    const std::uint8_t data[] = {static_cast<std::uint8_t>(index - 1)};
    return RadioFrame(service::CmdRadioControl, data);
}

Frame RadioDeleteAllFrame() {
    const std::uint8_t data[] = {0x9A, 0xFF};
    return RadioFrame(service::CmdRadioControl, data);
}

Frame RadioStateFrame() {
    const std::uint8_t data[] = {0x00};
    return RadioFrame(service::CmdRadioReadState, data);
}

Frame RadioSignalFrame(std::uint8_t row) {
    const std::uint8_t data[] = {row};
    return RadioFrame(service::CmdRadioReadSignal, data);
}

Frame RadioNetParamsFrame(std::uint8_t b4, std::uint8_t b5, std::uint8_t b6) {
    const std::uint8_t data[] = {b4, b5, b6};
    return RadioFrame(service::CmdRadioNetParams, data);
}

RadioNetParams BuildRadioNetParams(RadioKind kind, const RadioNetInput& input,
                                   const RadioSensorBytes& lastRead) {
    RadioNetParams out;
    // Only the first failing field number is kept. A failing field returns its fallback byte.
    auto field = [&](int number, const std::optional<int>& value, std::uint8_t fallback) {
        if (!value && out.badField == 0) out.badField = number;
        return value ? static_cast<std::uint8_t>(*value) : fallback;
    };
    const std::uint8_t netRead = lastRead[RadioNetNumberAt];
    const std::uint8_t literaRead = lastRead[RadioLiteraAt];
    const std::uint8_t periodRead = lastRead[RadioPeriodAt];
    if (kind == RadioKind::Rielta) {
        out.bytes[0] = field(1, NumberIn(input.edit1, 1, 126), netRead);
        // The litera fallback keeps only the low nibble of the byte read. The protocol bit always
        // comes from the checkbox. For example, litera 3 with the new protocol gives 0x13.
        const std::uint8_t litera = field(2, NumberIn(input.edit2, 1, 4), literaRead & 0x0F);
        out.bytes[1] =
            static_cast<std::uint8_t>((litera & 0x0F) | (input.newProtocol ? NewProtocolBit : 0));
        // A period index the combo could not show stays as it was read.
        const std::uint8_t period = input.comboIndex >= 0 && input.comboIndex < SessionPeriodItems
                                        ? static_cast<std::uint8_t>(input.comboIndex)
                                        : static_cast<std::uint8_t>(periodRead & 0x0F);
        // The missed-sessions count takes the high nibble. For example, index 2 with 4 missed
        // sessions gives 2 | 4 << 4 = 0x42.
        const std::uint8_t missed = field(3, NumberIn(input.edit3, 1, 15), periodRead >> 4);
        out.bytes[2] = static_cast<std::uint8_t>(period | missed << 4);
    } else {
        // For the second kind the edits swap roles. edit2 is the litera (1..3) and is reported as
        // field 1, and edit1 is the period (18..240), reported as field 2.
        out.bytes[0] = field(1, NumberIn(input.edit2, 1, 3), literaRead);
        out.bytes[1] = field(2, NumberIn(input.edit1, 18, 240), periodRead);
        out.bytes[2] = 0;
    }
    return out;
}

}  // namespace kv::configurator
