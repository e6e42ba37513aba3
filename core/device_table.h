#pragma once
// The device table: one DeviceRecord per slot, guarded by one mutex, `Lock`.
//
// Records are reached only through a TableAccess, which holds `Lock` for as long as it lives,
// so no thread can read or change the table without it. Nothing that waits (file I/O, sleeps,
// window calls) may happen while a TableAccess is alive.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "core/device_index.h"
#include "core/device_record.h"
#include "core/notifier.h"
#include "core/wake_signal.h"
#include "core/work_key_cache.h"

namespace kv {

inline constexpr std::size_t InitialTableLength = 20;
inline constexpr std::size_t TableGrowth = 20;
inline constexpr std::size_t MaxTableLength = 65534;
inline constexpr std::uint16_t NoSlot = 0xFFFF;
// Slots kept free above the last used one when the table is trimmed.
inline constexpr std::size_t TrimHeadroom = 4;

class TableAccess;

// The device table: slot i is element i.
using TRecArray = std::vector<DeviceRecord>;

class TBuffClient {
public:
    TBuffClient();   // TBuffClient.Create: 20 free slots
    ~TBuffClient();  // TBuffClient.Destroy: the table is emptied

    TBuffClient(const TBuffClient&) = delete;
    TBuffClient& operator=(const TBuffClient&) = delete;

    // Takes Lock until the returned access is destroyed.
    TableAccess Access();

    // GUI-side commands; each takes Lock itself and tells the notifier that the grid is to be
    // refilled.
    void TrimDeviceTable(Notifier& notifier);
    void UnregisterAll(Notifier& notifier);
    void UnregisterDevice(std::uint16_t slot, Notifier& notifier);

    // The table changed and a save is due; polled and cleared by the main window.
    void SetTableChanged() { TableChanged.store(1); }
    std::atomic<std::uint8_t> TableChanged{0};

    // Notified when an access ends in which a slot may have got something for the station (a
    // queued event, a link or servicing change), so that a station thread waiting for work
    // looks again; a notification while nobody waits is kept.
    WakeSignal StationWork;

private:
    friend class TableAccess;
    std::mutex Lock;
    TRecArray BuffClient;
    std::uint16_t FreeSlot = 0;
    DeviceIndex Index;
    WorkKeyCache WorkKeys;
};

class TableAccess {
public:
    explicit TableAccess(TBuffClient& owner) : owner_(&owner), lock_(owner.Lock) {}
    ~TableAccess() {
        if (!lock_.owns_lock()) return;
        const bool raised = owner_->Index.EndAccess(owner_->BuffClient);
        lock_.unlock();
        // After Lock is released: the thread woken goes straight for it.
        if (raised) owner_->StationWork.Notify();
    }

    std::size_t Length() const { return owner_->BuffClient.size(); }
    bool Contains(std::size_t slot) const { return slot < Length(); }
    // Writable records are reported to the index, which reads them again before it answers.
    DeviceRecord& operator[](std::size_t slot) {
        owner_->Index.Touch(slot);
        return owner_->BuffClient[slot];
    }
    const DeviceRecord& operator[](std::size_t slot) const { return owner_->BuffClient[slot]; }
    std::span<DeviceRecord> Records() {
        owner_->Index.TouchAll();
        return owner_->BuffClient;
    }
    std::span<const DeviceRecord> Records() const { return owner_->BuffClient; }

    // First slot with C_Used = 0, growing the table by 20 (up to 65534) when none is free;
    // NoSlot when all 65534 are in use.
    std::uint16_t FindFreeSlot();
    std::uint16_t FreeSlot() const { return owner_->FreeSlot; }
    // The first in-use slot from 0 upward, other than `skip`, whose C_Num is `number`;
    // NoSlot when none.
    std::uint16_t FirstUsedNumbered(const std::uint8_t* number, std::size_t skip = NoSlot);

    // The lowest in-use slot in [from, end) that has something for the station (a link change
    // to report, a servicing change, a queued event) and that `skip` does not refuse; `end`
    // when none.
    template <class Skip>
    std::size_t NextReportable(std::size_t from, std::size_t end, Skip skip) {
        const auto& records = owner_->BuffClient;
        DeviceIndex& index = owner_->Index;
        end = std::min(end, records.size());
        index.Sync(records);
        const std::size_t slot = index.NextReportable(from, end, skip);
        if (slot == end || DeviceIndex::Reportable(records[slot])) return slot;
        // The index disagrees with the records it mirrors: it reads them all again.
        index.Reset();
        index.Sync(records);
        return index.NextReportable(from, end, skip);
    }
    // The lowest in-use slot of station address `address` (the first number byte) from `from`
    // on that has something for the station; Length() when none. `passed` is set when an
    // in-use slot of that address with nothing for the station lies before it.
    std::size_t NextReportableOfAddress(std::uint8_t address, std::size_t from, bool& passed);

    // Replaces the whole table (device file load). New records keep their bytes.
    void Replace(std::vector<DeviceRecord>&& records) {
        owner_->BuffClient = std::move(records);
        owner_->Index.Reset();
        owner_->WorkKeys.Clear();
    }
    // Sets the length; new slots are zero-filled.
    void Resize(std::size_t length);

    // The expanded schedule of the slot's working key `key` (WorkKeyOf its record), kept beside
    // the table and expanded again only when that key changes.
    const SubKeys& ExpandedWorkKey(std::size_t slot, const Rc6Key& key) {
        return owner_->WorkKeys.Expanded(slot, Length(), key);
    }

    TBuffClient& owner() { return *owner_; }

private:
    TBuffClient* owner_;
    std::unique_lock<std::mutex> lock_;
};

// CloseRegistration: registration ends and a save is due.
struct LinkOptions;
void CloseRegistration(LinkOptions& options, TBuffClient& table);

}  // namespace kv
