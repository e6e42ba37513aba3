#include "station/offered_event.h"

#include <utility>

#include "core/station_queue.h"

namespace kv::station {

std::uint8_t OfferedStationSeq(const DeviceRecord& record) {
    return static_cast<std::uint8_t>(record.C_SeqArm + 1);
}

bool FinishOfferedEvent(TableAccess& table, const OfferedEvent& offered) {
    if (!RemoveStationEvent(table, offered.slot, offered.index, offered.queued)) return false;
    DeviceRecord& record = table[offered.slot];
    record.C_SeqArm = offered.stationSeq;
    if (!offered.keepsEventSeq) record.C_EventSeq = offered.panelSeq;
    return true;
}

std::uint64_t SurGardInFlight::Add(const OfferedEvent& offered) {
    const std::uint64_t token = ++nextToken_;
    byToken_.emplace(token, offered);
    bySlot_[offered.slot] = token;
    return token;
}

std::optional<OfferedEvent> SurGardInFlight::Take(std::uint64_t token) {
    const auto found = byToken_.find(token);
    if (found == byToken_.end()) return std::nullopt;
    OfferedEvent offered = std::move(found->second);
    byToken_.erase(found);
    const auto slot = bySlot_.find(offered.slot);
    if (slot != bySlot_.end() && slot->second == token) bySlot_.erase(slot);
    return offered;
}

void SurGardInFlight::FollowGeneration(std::uint64_t generation) {
    if (generation == generation_) return;
    Clear();
    generation_ = generation;
}

void SurGardInFlight::Clear() {
    byToken_.clear();
    bySlot_.clear();
}

void SurGardInFlight::Apply(TableAccess& table, std::uint64_t generation,
                            const std::vector<std::uint64_t>& delivered,
                            const std::vector<std::uint64_t>& returned) {
    FollowGeneration(generation);
    for (const std::uint64_t token : delivered) {
        if (const std::optional<OfferedEvent> offered = Take(token)) {
            FinishOfferedEvent(table, *offered);
        }
    }
    for (const std::uint64_t token : returned) Take(token);
}

}  // namespace kv::station
