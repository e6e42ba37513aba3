/*
 * Keeps a queued event or servicing notice given to an output until the output is done with it.
 * FinishOfferedEvent takes the event out of its queue and only then moves the device's sequences
 * on; RaiseServiceNotice puts a notice back. SurGardInFlight tracks what the Sur-Gard output holds
 * by token, with an index by slot. Apply routes the output's report to Finish or Return, after
 * FollowGeneration has returned everything belonging to an earlier output.
 */
#include "station/offered_event.h"

#include <cstring>
#include <utility>

#include "core/station_queue.h"

namespace kv::station {

std::uint8_t OfferedStationSeq(const DeviceRecord& record) {
    // The sum is computed as an int and narrowed, so C_SeqArm 255 gives 0.
    return static_cast<std::uint8_t>(record.C_SeqArm + 1);
}

bool FinishOfferedEvent(TableAccess& table, const OfferedEvent& offered) {
    // When RemoveStationEvent returns false, the sequences stay as they were.
    if (!RemoveStationEvent(table, offered.slot, offered.index, offered.queued)) return false;
    DeviceRecord& record = table[offered.slot];
    record.C_SeqArm = offered.stationSeq;
    if (!offered.keepsEventSeq) record.C_EventSeq = offered.panelSeq;
    return true;
}

void RaiseServiceNotice(TableAccess& table, const ServiceNotice& notice) {
    if (!table.Contains(notice.slot)) return;
    const DeviceRecord& seen = std::as_const(table)[notice.slot];
    // The three-byte device number tells whether the slot still holds the same device the notice
    // came from.
    if (seen.C_Used == 0 || std::memcmp(seen.C_Num, notice.number.data(), 3) != 0) return;
    // A notice raised since (the window opened or closed again) is the later news and stays.
    if (seen.PendingProgEvent != 0) return;
    table[notice.slot].PendingProgEvent = notice.value;
}

std::uint64_t SurGardInFlight::Add(const OfferedEvent& offered) {
    return Add(Handed{offered, {}});
}

std::uint64_t SurGardInFlight::AddServiceNotice(const ServiceNotice& notice) {
    Handed handed;
    handed.event.slot = notice.slot;
    handed.notice = notice;
    return Add(std::move(handed));
}

// The counter is incremented before use, so the first token is 1. bySlot_ keeps the newest token
// for a slot.
std::uint64_t SurGardInFlight::Add(Handed handed) {
    const std::uint64_t token = ++nextToken_;
    bySlot_[handed.event.slot] = token;
    byToken_.emplace(token, std::move(handed));
    return token;
}

std::optional<SurGardInFlight::Handed> SurGardInFlight::Take(std::uint64_t token) {
    const auto found = byToken_.find(token);
    if (found == byToken_.end()) return std::nullopt;
    Handed handed = std::move(found->second);
    byToken_.erase(found);
    const auto slot = bySlot_.find(handed.event.slot);
    // The slot entry is erased only while it still names this token, so a later hand-over for the
    // same slot keeps the slot busy.
    if (slot != bySlot_.end() && slot->second == token) bySlot_.erase(slot);
    return handed;
}

std::size_t SurGardInFlight::AcknowledgedLines(const OfferedEvent& offered) {
    const auto found = acknowledged_.find(offered.slot);
    if (found == acknowledged_.end()) return 0;
    const PartlyAcknowledged& kept = found->second;
    if (kept.index == offered.index && kept.queued == offered.queued) return kept.lines;
    // Another event is at the head now: the one kept is gone.
    acknowledged_.erase(found);
    return 0;
}

void SurGardInFlight::Finish(TableAccess& table, std::uint64_t token) {
    const std::optional<Handed> handed = Take(token);
    // A delivered notice has reached the receiver and is dropped; only a queued event leaves its
    // queue.
    if (!handed || handed->notice.value != 0) return;
    FinishOfferedEvent(table, handed->event);
    acknowledged_.erase(handed->event.slot);
}

void SurGardInFlight::Return(TableAccess& table, std::uint64_t token,
                             std::size_t acknowledgedLines) {
    const std::optional<Handed> handed = Take(token);
    if (!handed) return;
    const OfferedEvent& event = handed->event;
    if (handed->notice.value != 0) {
        RaiseServiceNotice(table, handed->notice);
    } else if (acknowledgedLines != 0) {
        acknowledged_[event.slot] = {event.index, event.queued, acknowledgedLines};
    } else {
        acknowledged_.erase(event.slot);
    }
}

void SurGardInFlight::FollowGeneration(TableAccess& table, std::uint64_t generation) {
    if (generation == generation_) return;
    Clear(table);
    generation_ = generation;
}

void SurGardInFlight::Clear(TableAccess& table) {
    // Queued events need nothing here, since they stayed at their queue heads. acknowledged_ is
    // left as it is, because the receiver keeps those lines.
    for (const auto& [token, handed] : byToken_) {
        if (handed.notice.value != 0) RaiseServiceNotice(table, handed.notice);
    }
    byToken_.clear();
    bySlot_.clear();
}

void SurGardInFlight::Apply(TableAccess& table, std::uint64_t generation,
                            const std::vector<std::uint64_t>& delivered,
                            const std::vector<SurGardReturned>& returned) {
    // The generation is followed first. Tokens from an output replaced before this report are then
    // unknown, and Finish and Return ignore them.
    FollowGeneration(table, generation);
    for (const std::uint64_t token : delivered) Finish(table, token);
    for (const SurGardReturned& event : returned) {
        Return(table, event.token, event.acknowledgedLines);
    }
}

}  // namespace kv::station
