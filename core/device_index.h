#pragma once
// A mirror of each slot's C_Used and C_Num, so that a registration finds the lowest free slot
// and the in-use slots of a number without reading every record of a table of tens of thousands.
//
// The mirror never answers from stale bytes: TableAccess reports every slot it hands out for
// writing (and the whole table when it hands out all records or replaces them), and those
// slots are read again from the records before each lookup and when the access ends. Only
// TableAccess talks to it, with Lock held.

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/device_record.h"

namespace kv {

class DeviceIndex {
public:
    DeviceIndex();

    // A writable reference to the slot went out in the current access.
    void Touch(std::size_t slot) {
        if (wholeTableOut_ || slot >= touched_.size() || touched_[slot]) return;
        touched_[slot] = 1;
        touchedSlots_.push_back(static_cast<std::uint16_t>(slot));
    }
    // Every record may be written in the current access.
    void TouchAll() { wholeTableOut_ = true; }
    // The table was replaced: everything is read again at the next lookup.
    void Reset();
    // The table shrinks to `length`: the slots above are gone.
    void Forget(std::size_t length);

    // Brings the mirror up to date with the records before a lookup.
    void Sync(std::span<const DeviceRecord> records);
    // The access ends: what it may have written is read again (the whole table lazily, at the
    // next lookup).
    void EndAccess(std::span<const DeviceRecord> records);

    // The lowest slot below `length` whose C_Used is 0 in the mirror; `length` when none.
    std::size_t LowestFree(std::size_t length) const;
    // The in-use slots with this number in the mirror, lowest first.
    std::span<const std::uint16_t> SlotsNumbered(const std::uint8_t* number) const;

private:
    static std::uint32_t Key(const std::uint8_t* number) {
        return static_cast<std::uint32_t>(number[0]) << 16 |
               static_cast<std::uint32_t>(number[1]) << 8 | number[2];
    }
    bool Used(std::size_t slot) const { return (usedBits_[slot / 64] >> (slot % 64)) & 1U; }
    void SetUsed(std::size_t slot, bool used);
    void Reconcile(std::size_t slot, const DeviceRecord& record);
    void Drop(std::size_t slot);

    // Marks of the current access.
    std::vector<std::uint8_t> touched_;
    std::vector<std::uint16_t> touchedSlots_;
    bool wholeTableOut_ = false;
    // Nothing of the mirror can be trusted until every record has been read again.
    bool stale_ = false;

    // The mirror: C_Used as bits, C_Num as a number key, and the in-use slots of each number.
    std::vector<std::uint64_t> usedBits_;
    std::vector<std::uint32_t> numbers_;
    std::unordered_map<std::uint32_t, std::vector<std::uint16_t>> slotsByNumber_;
};

}  // namespace kv
