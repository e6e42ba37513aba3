/*
 * Keeps bit sets and a number map in step with the device records, so that lookups need not scan
 * the table. TableAccess marks slots with Touch or TouchAll as it hands out writable records.
 * Sync, before each lookup, and EndAccess, when an access ends, then call Reconcile on those
 * slots, or on every slot when the table was replaced or handed out whole. Reconcile moves a slot
 * into or out of the used, per-number, per-address and report sets, and Drop takes it out of all
 * of them.
 */
#include "core/device_index.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "core/device_table.h"

namespace kv {

// Each bit vector has one bit per possible slot: (65534 + 63) / 64 = 1024 words. The 256
// per-address vectors start empty; SetUsed fills one when its address first gets an in-use slot.
DeviceIndex::DeviceIndex()
    : touched_(MaxTableLength, 0),
      usedBits_((MaxTableLength + 63) / 64, 0),
      numbers_(MaxTableLength, 0),
      reportBits_((MaxTableLength + 63) / 64, 0),
      addressBits_(256) {}

bool DeviceIndex::Reportable(const DeviceRecord& record) {
    if (record.C_Used == 0) return false;
    // Only the two states not yet reported count here; LinkOk and LinkLossReported do not.
    if (record.C_Link == LinkLost || record.C_Link == LinkRestored) return true;
    if (record.PendingProgEvent != 0) return true;
    // The queue counts as holding events when C_QFull is set or the read and write positions
    // differ. Equal positions with C_QFull clear mean the queue is empty.
    return record.C_QFull != 0 || record.C_QRd != record.C_QWr;
}

void DeviceIndex::Reset() {
    // numbers_ is left untouched: with stale_ set, Reconcile rewrites it as each slot is read
    // again. The address vectors keep their allocation and are only zeroed.
    std::fill(usedBits_.begin(), usedBits_.end(), 0);
    std::fill(reportBits_.begin(), reportBits_.end(), 0);
    for (auto& bits : addressBits_) std::fill(bits.begin(), bits.end(), 0);
    slotsByNumber_.clear();
    stale_ = true;
    // Whatever the new records hold is seen only at the next lookup: a waiting station thread
    // must look.
    reportRaised_ = true;
}

void DeviceIndex::Forget(std::size_t length) {
    for (std::size_t slot = length; slot < MaxTableLength; ++slot) {
        if (usedBits_[slot / 64] == 0) {
            // slot |= 63 moves to the word's last bit, and the loop's ++slot then moves to the
            // next word. For example, slot 70 becomes 127, then 128.
            slot |= 63;  // nothing in use in this word
            continue;
        }
        if (Used(slot)) Drop(slot);
    }
}

void DeviceIndex::SetBit(std::vector<std::uint64_t>& bits, std::size_t slot, bool on) {
    const std::uint64_t bit = std::uint64_t{1} << (slot % 64);
    if (on) {
        bits[slot / 64] |= bit;
    } else {
        bits[slot / 64] &= ~bit;
    }
}

std::size_t DeviceIndex::NextBit(const std::vector<std::uint64_t>& bits, std::size_t from,
                                 std::size_t end) {
    if (from >= end) return end;
    std::size_t word = from / 64;
    // Clears the bits below `from` in the first word. For example, from 70 keeps bits 6 and up of
    // word 1.
    std::uint64_t w = bits[word] & (~std::uint64_t{0} << (from % 64));
    const std::size_t lastWord = (end - 1) / 64;
    while (w == 0) {
        if (++word > lastWord) return end;
        w = bits[word];
    }
    // The last word may hold set bits at or past `end`, so a hit there is clamped to `end`.
    return std::min(word * 64 + static_cast<std::size_t>(std::countr_zero(w)), end);
}

void DeviceIndex::SetUsed(std::size_t slot, bool used) {
    SetBit(usedBits_, slot, used);
    // The address is the key's top byte, C_Num[0], read from numbers_. Reconcile therefore drops a
    // slot before changing its number and stores the new number before marking it used.
    auto& address = addressBits_[numbers_[slot] >> 16];
    if (used && address.empty()) address.assign((MaxTableLength + 63) / 64, 0);
    if (!address.empty()) SetBit(address, slot, used);
}

std::size_t DeviceIndex::NextReportableOfAddress(std::uint8_t address, std::size_t from,
                                                 std::size_t end, bool& passed) const {
    const auto& slots = addressBits_[address];
    if (slots.empty()) return end;
    while (from < end) {
        const std::size_t word = from / 64;
        // The mask keeps only [from, wordEnd) of this word. For example, from 70 and end 100 give
        // word 1, bits 6 to 35. The upper cut is made only for a partial word, where wordEnd % 64
        // lies between 1 and 63, so the shift never reaches 64.
        std::uint64_t mask = ~std::uint64_t{0} << (from % 64);
        const std::size_t wordEnd = std::min(word * 64 + 64, end);
        if (wordEnd < word * 64 + 64) mask &= (std::uint64_t{1} << (wordEnd % 64)) - 1;
        const std::uint64_t here = slots[word] & mask;
        const std::uint64_t reporting = here & reportBits_[word];
        if (reporting != 0) {
            const auto bit = static_cast<std::size_t>(std::countr_zero(reporting));
            // Set when an in-use slot of the address lies in the scanned range below the slot
            // found.
            if ((here & ((std::uint64_t{1} << bit) - 1)) != 0) passed = true;
            return word * 64 + bit;
        }
        if (here != 0) passed = true;
        from = wordEnd;
    }
    return end;
}

void DeviceIndex::Drop(std::size_t slot) {
    // Must run while numbers_ still holds the slot's old number, so that the right list and
    // address vector are cleared.
    const auto found = slotsByNumber_.find(numbers_[slot]);
    if (found != slotsByNumber_.end()) {
        auto& slots = found->second;
        slots.erase(std::remove(slots.begin(), slots.end(), static_cast<std::uint16_t>(slot)),
                    slots.end());
        // An emptied list is removed from the map, so SlotsNumbered then returns an empty span.
        if (slots.empty()) slotsByNumber_.erase(found);
    }
    SetUsed(slot, false);
    SetBit(reportBits_, slot, false);
}

void DeviceIndex::Reconcile(std::size_t slot, const DeviceRecord& record) {
    const bool used = record.C_Used != 0;
    const std::uint32_t number = Key(record.C_Num);
    const bool wasUsed = Used(slot);
    // Membership changes only when C_Used flips or an in-use slot's number changes; otherwise the
    // slot keeps its place.
    if (used != wasUsed || (used && numbers_[slot] != number)) {
        if (wasUsed) Drop(slot);
        numbers_[slot] = number;
        if (used) {
            SetUsed(slot, true);
            auto& slots = slotsByNumber_[number];
            // The sorted insert keeps each list lowest first.
            const auto where = std::lower_bound(slots.begin(), slots.end(), slot);
            slots.insert(where, static_cast<std::uint16_t>(slot));
        }
    }
    const bool reportable = Reportable(record);
    if (reportable != Bit(reportBits_, slot)) {
        SetBit(reportBits_, slot, reportable);
        // Only a rise raises the flag; a slot that stops having something just clears its bit.
        if (reportable) reportRaised_ = true;
    }
}

void DeviceIndex::Sync(std::span<const DeviceRecord> records) {
    // wholeTableOut_ is not cleared here, so every lookup while the whole table is out reads all
    // slots again.
    if (stale_ || wholeTableOut_) {
        for (std::size_t slot = 0; slot < records.size(); ++slot) Reconcile(slot, records[slot]);
        stale_ = false;
        return;
    }
    // Marks stay until the access ends: a reference taken before this lookup may still write.
    for (const std::uint16_t slot : touchedSlots_) {
        // The bound check covers slots touched before a Resize shrank the table.
        if (slot < records.size()) Reconcile(slot, records[slot]);
    }
}

bool DeviceIndex::EndAccess(std::span<const DeviceRecord> records) {
    if (wholeTableOut_) {
        // The full read is left to the next lookup, and a wake is raised because any slot may have
        // changed.
        stale_ = true;
        wholeTableOut_ = false;
        reportRaised_ = true;
    } else if (!stale_) {
        for (const std::uint16_t slot : touchedSlots_) {
            if (slot < records.size()) Reconcile(slot, records[slot]);
        }
    }
    for (const std::uint16_t slot : touchedSlots_) touched_[slot] = 0;
    touchedSlots_.clear();
    // Returns the flag and clears it in one step.
    return std::exchange(reportRaised_, false);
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
    // The span points into the map's vector and holds only until the mirror next changes.
    const auto found = slotsByNumber_.find(Key(number));
    if (found == slotsByNumber_.end()) return {};
    return found->second;
}

}  // namespace kv
