/*
 * Checks radio answers for shape and length and unpacks the state answer's 32 slots. RadioAnswerOk
 * adds a length floor from RadioAnswerNeeds to the service layer's frame check. ReadRadioStates
 * reads only answers that pass it.
 */
#include "configurator/radio_tables.h"

#include "service/service_codes.h"
#include "service/service_frame.h"

namespace kv::configurator {

namespace {
// L counts the data bytes and three more (L itself, 55 and the command).
constexpr std::size_t LengthOverhead = 3;
}  // namespace

// The three tables give 100, 97 and 33 bytes, and the state answer 3 × 32 = 96.
std::size_t RadioAnswerNeeds(std::uint8_t command) {
    switch (command) {
        case service::CmdRadioReadSensors:
            return RadioSensorBytes{}.size();
        case service::CmdRadioReadZones:
            return RadioZoneBytes{}.size();
        case service::CmdRadioReadOwners:
            return RadioOwnerBytes{}.size();
        case service::CmdRadioReadState:
            return 3 * RadioSlotCount;
        case service::CmdReadVersions:
            return 2;
        default:
            return 0;
    }
}

// Byte 1 is L. With the three bytes of overhead, a state answer needs L ≥ 99.
bool RadioAnswerOk(const Frame& answer, std::uint8_t command) {
    return service::GoodServiceAnswer(answer, MarkerPlain, command) &&
           answer[1] >= RadioAnswerNeeds(command) + LengthOverhead;
}

std::optional<RadioStates> ReadRadioStates(const Frame& answer) {
    if (!RadioAnswerOk(answer, service::CmdRadioReadState)) return std::nullopt;
    RadioStates states{};
    for (std::size_t slot = 0; slot < RadioSlotCount; ++slot) {
        // Data begins at byte 4, after EF, L, 55 and the command; slot 31 takes bytes 97..99.
        const std::size_t at = 4 + 3 * slot;
        states[slot] = {answer[at], answer[at + 1], answer[at + 2]};
    }
    return states;
}

}  // namespace kv::configurator
