/*
 * Stores the device table and answers lookups by checking the index's answer against the records.
 * Each lookup syncs the DeviceIndex, takes its answer and checks it against the record it names.
 * On a disagreement it resets the index and answers from a plain scan or from a fresh full sync.
 * The GUI commands change records inside a TableAccess scope and notify only after that scope
 * ends, so Lock is free before the window is called.
 */
#include "core/device_table.h"

#include <algorithm>
#include <cstring>

#include "core/link_options.h"

namespace kv {

namespace {

DeviceRecord ZeroRecord() {
    DeviceRecord record;
    // Covers every byte of the packed record, the reserved ones included.
    std::memset(&record, 0, sizeof record);
    return record;
}

void Unregister(DeviceRecord& record) {
    // Only these three bytes are cleared; number, address, key and queues stay in the slot.
    record.C_Busy = 0;
    record.C_Used = 0;
    record.NonPaymentOff = 0;
}

}  // namespace

TBuffClient::TBuffClient() {
    BuffClient.assign(InitialTableLength, ZeroRecord());
}

TBuffClient::~TBuffClient() {
    // Taking Lock makes the clear wait for any access still alive on another thread.
    std::lock_guard guard(Lock);
    BuffClient.clear();
}

TableAccess TBuffClient::Access() {
    return TableAccess(*this);
}

void TBuffClient::TrimDeviceTable(Notifier& notifier) {
    {
        TableAccess table = Access();
        std::size_t length = TrimHeadroom;
        // Walks down from the top to the last in-use slot. Last in use at slot 9 gives length 13,
        // none in use gives 4, and the result is capped at 65534.
        for (std::size_t slot = table.Length(); slot-- > 0;) {
            if (table[slot].C_Used != 0) {
                length = slot + TrimHeadroom;
                break;
            }
        }
        table.Resize(std::min(length, MaxTableLength));
    }
    notifier.DeviceTableReloaded(false);
}

void TBuffClient::UnregisterAll(Notifier& notifier) {
    {
        TableAccess table = Access();
        // Records() marks the whole table as handed out, so the index reads every slot again at
        // the next lookup.
        for (DeviceRecord& record : table.Records()) Unregister(record);
    }
    notifier.DeviceTableReloaded(false);
}

void TBuffClient::UnregisterDevice(std::uint16_t slot, Notifier& notifier) {
    {
        TableAccess table = Access();
        // An out-of-range slot returns here, without a notification.
        if (!table.Contains(slot)) return;
        Unregister(table[slot]);
    }
    notifier.DeviceTableReloaded(true);
}

std::uint16_t TableAccess::FindFreeSlot() {
    auto& records = owner_->BuffClient;
    DeviceIndex& index = owner_->Index;
    index.Sync(records);
    std::size_t slot = index.LowestFree(records.size());
    // The index's answer is checked against the record it names before it is used.
    if (slot < records.size() && records[slot].C_Used != 0) {
        // The index disagrees with the records it mirrors: it reads them all again at the next
        // lookup, and this one scans them.
        index.Reset();
        slot = 0;
        while (slot < records.size() && records[slot].C_Used != 0) ++slot;
    }
    if (slot < records.size()) {
        owner_->FreeSlot = static_cast<std::uint16_t>(slot);
        return owner_->FreeSlot;
    }
    // With no free slot, the table grows. For example, 40 slots all in use grow to 60 and slot 40
    // is returned; at 65534 the result is NoSlot.
    const std::size_t oldLength = records.size();
    if (oldLength >= MaxTableLength) return NoSlot;
    Resize(std::min(oldLength + TableGrowth, MaxTableLength));
    owner_->FreeSlot = static_cast<std::uint16_t>(oldLength);
    return owner_->FreeSlot;
}

std::uint16_t TableAccess::FirstUsedNumbered(const std::uint8_t* number, std::size_t skip) {
    const auto& records = owner_->BuffClient;
    const auto holds = [&](std::size_t slot) {
        return slot != skip && slot < records.size() && records[slot].C_Used != 0 &&
               NumberEquals(records[slot], number);
    };
    DeviceIndex& index = owner_->Index;
    index.Sync(records);
    bool agrees = true;
    // Only the first listed slot other than `skip` is checked. An empty list, or one holding only
    // `skip`, is trusted as none.
    for (const std::uint16_t slot : index.SlotsNumbered(number)) {
        if (slot == skip) continue;
        if (holds(slot)) return slot;
        agrees = false;
        break;
    }
    if (agrees) return NoSlot;
    // The index disagrees with the records it mirrors: it reads them all again at the next
    // lookup, and this one scans them.
    index.Reset();
    for (std::size_t slot = 0; slot < records.size(); ++slot) {
        if (holds(slot)) return static_cast<std::uint16_t>(slot);
    }
    return NoSlot;
}

std::size_t TableAccess::NextReportableOfAddress(std::uint8_t address, std::size_t from,
                                                 bool& passed) {
    const auto& records = owner_->BuffClient;
    DeviceIndex& index = owner_->Index;
    index.Sync(records);
    bool passedHere = false;
    const std::size_t slot =
        index.NextReportableOfAddress(address, from, records.size(), passedHere);
    // The slot found must still be reportable and still belong to `address` in its record.
    if (slot == records.size() ||
        (DeviceIndex::Reportable(records[slot]) && records[slot].C_Num[0] == address)) {
        passed = passed || passedHere;
        return slot;
    }
    // The index disagrees with the records it mirrors: it reads them all again.
    index.Reset();
    index.Sync(records);
    passedHere = false;
    const std::size_t again =
        index.NextReportableOfAddress(address, from, records.size(), passedHere);
    // OR keeps a true that the caller passed in.
    passed = passed || passedHere;
    return again;
}

void TableAccess::Resize(std::size_t length) {
    // Shrinking drops the index and key cache entries above `length` first. Slots added again
    // later then start clear, matching their zero-filled records.
    if (length < owner_->BuffClient.size()) {
        owner_->Index.Forget(length);
        owner_->WorkKeys.Forget(length);
    }
    owner_->BuffClient.resize(length, ZeroRecord());
}

void CloseRegistration(LinkOptions& options, TBuffClient& table) {
    options.RegistrationActive.store(0);
    // The registration flag is cleared first, then the table is marked changed so that a save
    // follows.
    table.SetTableChanged();
}

}  // namespace kv
