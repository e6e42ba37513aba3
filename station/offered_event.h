#pragma once
// An event given to an output from the head of its device's station queue. It stays at the head
// of the queue, and so in the device file, until the output is done with it: the station
// acknowledged it (or had it four times and gave no acknowledgement), or the Sur-Gard receiver
// acknowledged every line made from it. A stop, a crash after the next save or a switch of the
// output before that offers it again, as the same event: its station sequence and the repeat
// test's record are written only when it is done with.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/device_table.h"
#include "core/frame.h"
#include "station/surgard_outcome.h"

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

// The device's notice that servicing was opened (value 1) or closed (2), with the number of the
// device it is about.
struct ServiceNotice {
    std::uint16_t slot = NoSlot;
    std::uint8_t value = 0;
    std::array<std::uint8_t, 3> number{};
};

// The notice did not reach the output it was prepared for: PendingProgEvent holds it again,
// unless the device is gone (its slot is free, or holds another device now) or a later notice
// waits there already.
void RaiseServiceNotice(TableAccess& table, const ServiceNotice& notice);

// Events handed to the Sur-Gard output that its receiver has not acknowledged yet, at most one a
// device (a device with an event on its way is not offered again until that event is done). An
// event is the head of its device's queue, or the device's notice that servicing was opened or
// closed (PendingProgEvent's value, which the station side clears when it hands the notice over).
// Each is known by the token it was handed over with; the output reports the token back when
// the receiver has acknowledged the event's last line, or when it dropped the lines before the
// receiver had them all. A returned queued event is offered again, and how many of its first
// lines the receiver has is kept, so that they are not sent to it again; a returned notice is
// raised again. The output names itself with a generation: a new converter has none of the old
// one's events, so they all count as returned. Used with Lock held only.
class SurGardInFlight {
public:
    bool Busy(std::uint16_t slot) const { return bySlot_.count(slot) != 0; }
    std::size_t Size() const { return byToken_.size(); }

    std::uint64_t Add(const OfferedEvent& offered);
    std::uint64_t AddServiceNotice(const ServiceNotice& notice);

    // The first lines of `offered` that the receiver has acknowledged: 0 unless an earlier
    // hand-over of this very event (the same slot, queue index and frame) came back with some.
    std::size_t AcknowledgedLines(const OfferedEvent& offered);
    // The event at the head of the slot's queue is gone (the station had it, or it was dropped):
    // what the receiver had of it is forgotten.
    void ForgetAcknowledgedLines(std::uint16_t slot) { acknowledged_.erase(slot); }

    // The output is done with the event of `token`: a queued event leaves its queue. Unknown
    // tokens are ignored.
    void Finish(TableAccess& table, std::uint64_t token);
    // The output dropped the event of `token` with its first `acknowledgedLines` lines
    // acknowledged: a queued event is offered again, a notice raised again. Unknown tokens are
    // ignored.
    void Return(TableAccess& table, std::uint64_t token, std::size_t acknowledgedLines);
    // The output now running is `generation` (0: none runs): a change returns every event.
    void FollowGeneration(TableAccess& table, std::uint64_t generation);
    // Every event counts as returned (the output stopped, or was made anew).
    void Clear(TableAccess& table);

    // Applies what the output reported: each delivered event is finished, each returned one is
    // offered or raised again.
    void Apply(TableAccess& table, std::uint64_t generation,
               const std::vector<std::uint64_t>& delivered,
               const std::vector<SurGardReturned>& returned);

private:
    struct Handed {
        OfferedEvent event;    // a notice uses only its slot
        ServiceNotice notice;  // value not 0: the servicing notice, not a queued event
    };
    // The event of a queue that came back with some of its lines acknowledged.
    struct PartlyAcknowledged {
        std::uint8_t index = 0;
        Frame queued{};
        std::size_t lines = 0;
    };

    std::uint64_t Add(Handed handed);
    std::optional<Handed> Take(std::uint64_t token);

    std::uint64_t generation_ = 0;
    std::uint64_t nextToken_ = 0;
    std::unordered_map<std::uint64_t, Handed> byToken_;
    std::unordered_map<std::uint16_t, std::uint64_t> bySlot_;
    // Kept across converters: it is the receiver that has these lines.
    std::unordered_map<std::uint16_t, PartlyAcknowledged> acknowledged_;
};

}  // namespace kv::station
