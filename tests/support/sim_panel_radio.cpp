// The simulated panel's radio extension: its tables, the answers an extension gives to the
// radio frames, and the faults it commits on request. Its own codes and checks, apart from the
// server's configurator code.

#include "tests/support/sim_panel_radio.h"

#include <algorithm>
#include <utility>

#include "core/frame.h"

namespace kv::test {

namespace {

constexpr std::uint8_t RequestMarker = 0xFE;
constexpr std::uint8_t AnswerMarker = 0xEF;
constexpr std::uint8_t Tag = 0x55;

constexpr std::uint8_t CodeControl = 0xF0;
constexpr std::uint8_t CodeReadSensors = 0xF1;
constexpr std::uint8_t CodeWriteOwners = 0xF2;
constexpr std::uint8_t CodeSignal = 0xF3;
constexpr std::uint8_t CodeState = 0xF4;
constexpr std::uint8_t CodeReadZones = 0xF5;
constexpr std::uint8_t CodeWriteZones = 0xF6;
constexpr std::uint8_t CodeReadOwners = 0xF9;
constexpr std::uint8_t CodeNetParams = 0xEE;

// Sensor slots, each three bytes long, following the first byte of `sensors`.
constexpr std::size_t Slots = 32;

// FE frames with code 55 but any other command are not this role's; Serve returns false for them.
bool IsRadioCode(std::uint8_t code) {
    switch (code) {
        case CodeControl:
        case CodeReadSensors:
        case CodeWriteOwners:
        case CodeSignal:
        case CodeState:
        case CodeReadZones:
        case CodeWriteZones:
        case CodeReadOwners:
        case CodeNetParams:
            return true;
        default:
            return false;
    }
}

// Data bytes the server reads from an answer with this code.
std::size_t NeededData(std::uint8_t code) {
    switch (code) {
        case CodeReadSensors:
            return 100;
        case CodeReadZones:
            return 97;
        case CodeReadOwners:
            return 33;
        case CodeState:
            return 96;
        default:
            return 0;
    }
}

}  // namespace

SimPanelRadioRole::SimPanelRadioRole(SimPanel& panel) : panel_(panel) {
    // The versions go into the panel's service state before the role is taken.
    SetVersions(77, 51);
    panel_.TakeRole(this);
}

SimPanelRadioRole::~SimPanelRadioRole() {
    panel_.LeaveRole(this);
}

void SimPanelRadioRole::SetVersions(std::uint8_t main, std::uint8_t radio) {
    panel_.Service().versions = {main, radio};
}

ByteString SimPanelRadioRole::Answer(std::uint8_t code, const ByteString& data) {
    ByteString frame = {AnswerMarker, 0, Tag, code};
    frame.insert(frame.end(), data.begin(), data.end());
    return WithLengthAndCrc(std::move(frame));
}

bool SimPanelRadioRole::Serve(const RawDatagram& in) {
    const ByteString& bytes = in.bytes;
    if (in.ip != panel_.Config().serverIp || in.port != panel_.Config().serverPort) return false;
    if (bytes.size() < 4 || bytes[0] != RequestMarker || bytes[2] != Tag ||
        !IsRadioCode(bytes[3])) {
        return false;
    }
    // Held answers go out before the frame that releases them is served.
    for (std::size_t index : std::exchange(held_, {})) {
        panel_.SendRaw(requests_[index].answer);
        requests_[index].answered = RadioRequest::Clock::now();
    }

    RadioRequest request;
    request.bytes = bytes;
    request.received = RadioRequest::Clock::now();
    const std::size_t length = bytes[1];
    // L must equal the datagram's size minus 2 and be at least 3: FE 03 55 F1 CRC is five bytes
    // with L = 3.
    if (bytes.size() != length + 2 || length < 3) {
        request.why = "length byte does not match the datagram";
    } else if (Crc8Bytes(bytes.data(), length + 1) != bytes[length + 1]) {
        request.why = "CRC wrong";
    } else {
        ByteString answer = Respond(bytes);
        // An empty answer means the frame is not answered; such a request uses no planned fault.
        if (!answer.empty()) {
            RadioAnswerFault fault = faultAlways;
            if (!planned_.empty()) {
                fault = planned_.front();
                planned_.pop_front();
            }
            if (fault == RadioAnswerFault::Silent) {
                answer.clear();
            } else {
                answer = Faulty(std::move(answer), fault);
                if (fault == RadioAnswerFault::Late) {
                    // The index this request will have once it is pushed below; the answer leaves
                    // when the next radio frame arrives, and `answered` stays unset until then.
                    held_.push_back(requests_.size());
                } else {
                    panel_.SendRaw(answer);
                    request.answered = RadioRequest::Clock::now();
                }
            }
            // The late answer is recorded at once; a silent one is recorded as empty.
            request.answer = answer;
        }
    }
    requests_.push_back(std::move(request));
    return true;
}

ByteString SimPanelRadioRole::Faulty(ByteString answer, RadioAnswerFault fault) const {
    if (fault == RadioAnswerFault::Short) {
        // Marker, L, 55, code and one data byte fewer than needed (none when none are).
        const std::size_t keep = 4 + (NeededData(answer[3]) > 0 ? NeededData(answer[3]) - 1 : 0);
        answer.resize(std::min(keep, answer.size() - 1));
        return WithLengthAndCrc(std::move(answer));
    }
    if (fault == RadioAnswerFault::WrongCode) {
        // The old CRC is dropped, the code is replaced, and the frame is built again with a
        // matching CRC.
        answer.pop_back();
        answer[3] = wrongCode;
        return WithLengthAndCrc(std::move(answer));
    }
    return answer;
}

ByteString SimPanelRadioRole::Respond(const ByteString& request) {
    const std::uint8_t code = request[3];
    // The data lies between the code byte and the CRC.
    const ByteString data(request.begin() + 4, request.end() - 1);
    // A write is echoed as it came, under the answer's marker.
    auto echo = [&] {
        ByteString frame(request.begin(), request.end() - 1);
        frame[0] = AnswerMarker;
        return WithLengthAndCrc(std::move(frame));
    };
    switch (code) {
        case CodeReadSensors:
            return Answer(code, sensors);
        case CodeReadZones:
            return Answer(code, zones);
        case CodeReadOwners:
            return Answer(code, owners);
        case CodeState:
            return Answer(code, states);
        case CodeWriteZones:
            // A write of the wrong size changes nothing and gets no answer.
            if (data.size() != zones.size()) return {};
            zones = data;
            return echo();
        case CodeWriteOwners:
            if (data.size() != owners.size()) return {};
            owners = data;
            return echo();
        case CodeControl:
            return Control(data);
        case CodeNetParams:
            // Network parameters are stored whatever their size and never answered.
            netParams = data;
            return {};
        default:
            return {};
    }
}

ByteString SimPanelRadioRole::Control(const ByteString& data) {
    const ByteString ack = Answer(CodeControl, {0x00});
    // 9A FF empties the three bytes of each of the 32 slots, leaving the first byte of `sensors`
    // as it was.
    if (data.size() == 2 && data[0] == 0x9A && data[1] == 0xFF) {
        std::fill(sensors.begin() + 1, sensors.begin() + 1 + 3 * Slots, 0);
        return ack;
    }
    if (data.size() == 2 && data[0] == 0x00) {
        // 00 03 or 00 43 binds sensorToBind, low byte first, then channelToBind, into the first
        // slot whose id bytes are both zero. With no free slot, nothing is bound, yet it is still
        // acknowledged, as is any other 00 xx.
        if (data[1] == 0x03 || data[1] == 0x43) {
            for (std::size_t slot = 0; slot < Slots; ++slot) {
                const std::size_t at = 1 + 3 * slot;
                if (sensors[at] != 0 || sensors[at + 1] != 0) continue;
                sensors[at] = static_cast<std::uint8_t>(sensorToBind & 0xFF);
                sensors[at + 1] = static_cast<std::uint8_t>(sensorToBind >> 8);
                sensors[at + 2] = channelToBind;
                break;
            }
        }
        return ack;
    }
    // A lone slot number below 32 empties that slot: 5 clears bytes 16 to 18.
    if (data.size() == 1 && data[0] < Slots) {
        const std::size_t at = 1 + 3 * std::size_t{data[0]};
        std::fill(sensors.begin() + static_cast<std::ptrdiff_t>(at),
                  sensors.begin() + static_cast<std::ptrdiff_t>(at + 3), 0);
        return ack;
    }
    // Any other control data gets no answer.
    return {};
}

}  // namespace kv::test
