#pragma once
// A mirror of each slot's C_Used and C_Num, so that a registration finds the lowest free slot
// and the in-use slots of a number without reading every record of a table of tens of thousands;
// and of what each in-use slot has for the station (a link change, a servicing change, a queued
// event), so that the station's polls find the devices with something to report, and the
// devices of one station address, without reading the others.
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
    // next lookup). True when a slot may have got something for the station in this access.
    bool EndAccess(std::span<const DeviceRecord> records);

    // The lowest slot below `length` whose C_Used is 0 in the mirror; `length` when none.
    std::size_t LowestFree(std::size_t length) const;
    // The in-use slots with this number in the mirror, lowest first.
    std::span<const std::uint16_t> SlotsNumbered(const std::uint8_t* number) const;
    // The lowest slot in [from, end) that has something for the station in the mirror and that
    // `skip` does not refuse; `end` when none.
    template <class Skip>
    std::size_t NextReportable(std::size_t from, std::size_t end, Skip skip) const {
        while (from < end) {
            from = NextBit(reportBits_, from, end);
            if (from >= end || !skip(from)) return from;
            ++from;
        }
        return end;
    }
    // The lowest in-use slot of station address `address` in [from, end) that has something for
    // the station in the mirror; `end` when none. `passed` is set when an in-use slot of that
    // address with nothing for the station lies before it.
    std::size_t NextReportableOfAddress(std::uint8_t address, std::size_t from, std::size_t end,
                                        bool& passed) const;

    // What a slot has for the station, read from its record: a link change to report, a
    // servicing change, or a queued event.
    static bool Reportable(const DeviceRecord& record);

private:
    static std::uint32_t Key(const std::uint8_t* number) {
        return static_cast<std::uint32_t>(number[0]) << 16 |
               static_cast<std::uint32_t>(number[1]) << 8 | number[2];
    }
    static bool Bit(const std::vector<std::uint64_t>& bits, std::size_t slot) {
        return (bits[slot / 64] >> (slot % 64)) & 1U;
    }
    static void SetBit(std::vector<std::uint64_t>& bits, std::size_t slot, bool on);
    // The lowest set bit in [from, end); `end` when none.
    static std::size_t NextBit(const std::vector<std::uint64_t>& bits, std::size_t from,
                               std::size_t end);
    bool Used(std::size_t slot) const { return Bit(usedBits_, slot); }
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
    // In-use slots with something for the station, and the in-use slots of each station address
    // (the first number byte; made when the address is first used).
    std::vector<std::uint64_t> reportBits_;
    std::vector<std::vector<std::uint64_t>> addressBits_;
    // A slot got something for the station (or may have) since the last EndAccess.
    bool reportRaised_ = false;
};

}  // namespace kv
