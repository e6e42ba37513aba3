#include "core/device_index.h"

#include <algorithm>
#include <bit>

#include "core/device_table.h"

namespace kv {

DeviceIndex::DeviceIndex()
    : touched_(MaxTableLength, 0),
      usedBits_((MaxTableLength + 63) / 64, 0),
      numbers_(MaxTableLength, 0) {}

void DeviceIndex::Reset() {
    std::fill(usedBits_.begin(), usedBits_.end(), 0);
    slotsByNumber_.clear();
    stale_ = true;
}

void DeviceIndex::Forget(std::size_t length) {
    for (std::size_t slot = length; slot < MaxTableLength; ++slot) {
        if (usedBits_[slot / 64] == 0) {
            slot |= 63;  // nothing in use in this word
            continue;
        }
        if (Used(slot)) Drop(slot);
    }
}

void DeviceIndex::SetUsed(std::size_t slot, bool used) {
    const std::uint64_t bit = std::uint64_t{1} << (slot % 64);
    if (used) {
        usedBits_[slot / 64] |= bit;
    } else {
        usedBits_[slot / 64] &= ~bit;
    }
}

void DeviceIndex::Drop(std::size_t slot) {
    const auto found = slotsByNumber_.find(numbers_[slot]);
    if (found != slotsByNumber_.end()) {
        auto& slots = found->second;
        slots.erase(std::remove(slots.begin(), slots.end(), static_cast<std::uint16_t>(slot)),
                    slots.end());
        if (slots.empty()) slotsByNumber_.erase(found);
    }
    SetUsed(slot, false);
}

void DeviceIndex::Reconcile(std::size_t slot, const DeviceRecord& record) {
    const bool used = record.C_Used != 0;
    const std::uint32_t number = Key(record.C_Num);
    const bool wasUsed = Used(slot);
    if (used == wasUsed && (!used || numbers_[slot] == number)) return;
    if (wasUsed) Drop(slot);
    numbers_[slot] = number;
    if (!used) return;
    SetUsed(slot, true);
    auto& slots = slotsByNumber_[number];
    const auto where = std::lower_bound(slots.begin(), slots.end(), slot);
    slots.insert(where, static_cast<std::uint16_t>(slot));
}

void DeviceIndex::Sync(std::span<const DeviceRecord> records) {
    if (stale_ || wholeTableOut_) {
        for (std::size_t slot = 0; slot < records.size(); ++slot) Reconcile(slot, records[slot]);
        stale_ = false;
        return;
    }
    // Marks stay until the access ends: a reference taken before this lookup may still write.
    for (const std::uint16_t slot : touchedSlots_) {
        if (slot < records.size()) Reconcile(slot, records[slot]);
    }
}

void DeviceIndex::EndAccess(std::span<const DeviceRecord> records) {
    if (wholeTableOut_) {
        stale_ = true;
        wholeTableOut_ = false;
    } else if (!stale_) {
        for (const std::uint16_t slot : touchedSlots_) {
            if (slot < records.size()) Reconcile(slot, records[slot]);
        }
    }
    for (const std::uint16_t slot : touchedSlots_) touched_[slot] = 0;
    touchedSlots_.clear();
}

std::size_t DeviceIndex::LowestFree(std::size_t length) const {
    const std::size_t words = (length + 63) / 64;
    for (std::size_t word = 0; word < words; ++word) {
        if (usedBits_[word] == ~std::uint64_t{0}) continue;
        const std::size_t slot =
            word * 64 + static_cast<std::size_t>(std::countr_one(usedBits_[word]));
        return std::min(slot, length);
    }
    return length;
}

std::span<const std::uint16_t> DeviceIndex::SlotsNumbered(const std::uint8_t* number) const {
    const auto found = slotsByNumber_.find(Key(number));
    if (found == slotsByNumber_.end()) return {};
    return found->second;
}

}  // namespace kv
