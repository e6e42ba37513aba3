#pragma once
// An event given to an output from the head of its device's station queue. It stays at the head
// of the queue, and so in the device file, until the output is done with it: the station
// acknowledged it (or had it four times and gave no acknowledgement), or the Sur-Gard receiver
// acknowledged every line made from it. A stop, a crash after the next save or a switch of the
// output before that offers it again, as the same event: its station sequence and the repeat
// test's record are written only when it is done with.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/device_table.h"
#include "core/frame.h"

namespace kv::station {

struct OfferedEvent {
    std::uint16_t slot = NoSlot;
    std::uint8_t index = 0;  // C_QRd when it was offered
    Frame queued{};          // the frame as it stands in the queue
    std::uint8_t panelSeq = 0;
    std::uint8_t stationSeq = 0;
    // Passed without the repeat test (a substitution, the Sur-Gard output's own codes): the
    // device's record of the last event passed on stays as it is.
    bool keepsEventSeq = false;
};

// The station sequence an event offered now carries. The device's sequence moves on to it only
// when the event is done with, so an event offered again after a restart carries the same one.
std::uint8_t OfferedStationSeq(const DeviceRecord& record);

// The output is done with the event: it leaves its queue, the device's station sequence becomes
// its sequence, and the repeat test records its panel sequence. Nothing changes when the queue
// no longer holds the event where it was offered (the table was loaded again, the device
// registered anew). True when the event was taken out.
bool FinishOfferedEvent(TableAccess& table, const OfferedEvent& offered);

// Events handed to the Sur-Gard output that its receiver has not acknowledged yet, at most one a
// device (a device with an event on its way is not offered again until that event is done).
// Each is known by the token it was handed over with; the output reports the token back when
// the receiver has acknowledged the event's last line, or when it dropped the lines unsent. The
// output names itself with a generation: a new converter has none of the old one's events, so
// they are all forgotten and offered again. Used with Lock held only.
class SurGardInFlight {
public:
    bool Busy(std::uint16_t slot) const { return bySlot_.count(slot) != 0; }
    std::size_t Size() const { return byToken_.size(); }

    std::uint64_t Add(const OfferedEvent& offered);
    // The event handed over with `token`, taken out of the set; none for an unknown token.
    std::optional<OfferedEvent> Take(std::uint64_t token);
    // The output now running is `generation` (0: none runs): a change forgets every event.
    void FollowGeneration(std::uint64_t generation);
    void Clear();

    // Applies what the output reported: each delivered event is finished, each returned one is
    // forgotten so that it is offered again.
    void Apply(TableAccess& table, std::uint64_t generation,
               const std::vector<std::uint64_t>& delivered,
               const std::vector<std::uint64_t>& returned);

private:
    std::uint64_t generation_ = 0;
    std::uint64_t nextToken_ = 0;
    std::unordered_map<std::uint64_t, OfferedEvent> byToken_;
    std::unordered_map<std::uint16_t, std::uint64_t> bySlot_;
};

}  // namespace kv::station
