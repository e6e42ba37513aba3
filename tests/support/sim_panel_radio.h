#pragma once
// The simulated panel's radio extension, of either kind: it holds the sensor list (100 bytes),
// the zone map (97) and the owner codes (33) and answers the server's plain radio frames
// (FE L 55 command data CRC) as an extension does: F1, F5 and F9 with their table, F6 and F2
// store the table they carry and are echoed, F0 binds (the given sensor into the first empty
// slot), deletes one slot or all of them and is acknowledged by F0, F4 gets the states of all
// slots, EE is stored and not answered, F3 is only recorded. Every frame that reaches it is
// recorded. The version answer is the panel's service side's (PanelServiceState::versions),
// which the role sets to versions that pass. Its own reading and building of the frames, apart
// from the server's.
//
// On request an answer is left out (an unacknowledged F0 too), cut one byte short of what its
// reader needs, carries another command code, or is held back until the next radio frame
// arrives (a late answer).
//
// It plays its part through the panel (SimPanel::TakeRole) and is used on the thread that serves
// the panel: through SimPanelRunner::With when a runner serves it.

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "tests/support/sim_panel.h"

namespace kv::test {

enum class RadioAnswerFault {
    None,
    Silent,     // no answer
    Short,      // one data byte fewer than its command needs, CRC made to match
    WrongCode,  // the command byte is `wrongCode`, CRC made to match
    Late,       // sent just before the next radio frame is served
};

struct RadioRequest {
    using Clock = std::chrono::steady_clock;
    ByteString bytes;   // as received
    std::string why;    // set when it failed a check; it was then not answered
    ByteString answer;  // the datagram sent or held back (empty when none)
    Clock::time_point received;
    Clock::time_point answered;  // when the answer went (held ones: when released)

    std::uint8_t Command() const { return bytes.size() > 3 ? bytes[3] : 0; }
};

class SimPanelRadioRole final : public SimPanelRole {
public:
    explicit SimPanelRadioRole(SimPanel& panel);
    ~SimPanelRadioRole() override;
    SimPanelRadioRole(const SimPanelRadioRole&) = delete;
    SimPanelRadioRole& operator=(const SimPanelRadioRole&) = delete;

    ByteString sensors = ByteString(100, 0);
    ByteString zones = ByteString(97, 0);
    ByteString owners = ByteString(33, 0);
    ByteString states = ByteString(96, 0);  // three bytes a slot: count, flags, level
    ByteString netParams;                   // the data of the last EE frame
    // What a bind puts into the first empty slot: the sensor code (class high, type low) and
    // its channel.
    std::uint16_t sensorToBind = 0x1141;
    std::uint8_t channelToBind = 1;
    std::uint8_t wrongCode = 0xF5;

    // The version answer's two bytes: main controller and radio firmware.
    void SetVersions(std::uint8_t main, std::uint8_t radio);

    // Faults for the next answers, one each in the order they come; after them, `faultAlways`.
    void PlanFaults(std::vector<RadioAnswerFault> faults) {
        planned_.assign(faults.begin(), faults.end());
    }
    RadioAnswerFault faultAlways = RadioAnswerFault::None;

    const std::vector<RadioRequest>& Requests() const { return requests_; }
    void ClearRequests() { requests_.clear(); }

    // A radio answer of this panel: EF L 55 code data CRC.
    static ByteString Answer(std::uint8_t code, const ByteString& data = {});

    bool Serve(const RawDatagram& in) override;

private:
    ByteString Respond(const ByteString& request);
    ByteString Control(const ByteString& data);
    ByteString Faulty(ByteString answer, RadioAnswerFault fault) const;

    SimPanel& panel_;
    std::deque<RadioAnswerFault> planned_;
    std::vector<RadioRequest> requests_;
    std::vector<std::size_t> held_;  // requests whose answers wait for the next frame
};

}  // namespace kv::test
