/*
 * Keeps two structures inside each device record: a ring of frames queued for the station, and a
 * set of requests that are resent until answered. The ring's read and write indexes are equal both
 * when it is empty and when it is full, so C_QFull tells the two apart. In a request slot,
 * C_PendTry holds the tries left, and 0 marks a free slot. C_PendTick counts resend passes, and
 * C_PendAny lets a pass skip records with nothing pending.
 */
#include "core/station_queue.h"

#include <cstring>
#include <string>
#include <utility>

#include "core/device_cipher.h"

namespace kv {

namespace {

// Wraps from QueueFrames - 1 back to 0.
std::uint8_t NextIndex(std::uint8_t index) {
    return index < QueueFrames - 1 ? static_cast<std::uint8_t>(index + 1) : 0;
}

// Rebuilt from every slot, since clearing one slot says nothing about the others.
void UpdatePendAny(DeviceRecord& record) {
    record.C_PendAny = 0;
    for (int k = 0; k < QueueFrames; ++k) {
        if (record.C_PendTry[k] != 0) record.C_PendAny = 1;
    }
}

}  // namespace

// Fills bytes 0..8, copies the record's three-byte number into 3..5, and leaves the rest zero
// before the CRC is added.
Frame ServerStationEvent(const DeviceRecord& record, std::uint8_t byte6, std::uint8_t code) {
    Frame event{};
    event[0] = MarkerStation;
    event[1] = 0x08;
    event[2] = 0x03;
    std::memcpy(&event[3], record.C_Num, 3);
    event[6] = byte6;
    event[7] = 0x00;
    event[8] = code;
    PutCrc(event);
    return event;
}

std::uint8_t PutStationEvent(LinkContext& link, TableAccess& table, std::uint16_t slot,
                             const Frame& frame) {
    if (!table.Contains(slot)) return QueueRefused;
    if (!StationQueueFrameValid(frame.data())) {
        if (link.options.DebugMode.load()) {
            link.log.LogTrace("Событие не принято: неверный формат. Пульт.N=" +
                              NumberText(std::as_const(table)[slot]) + " Тип=" +
                              std::to_string(frame[2]) + " L=" + std::to_string(frame[1]));
        }
        return QueueInvalid;
    }
    DeviceRecord& record = table[slot];
    // In the installer edition a full ring reports QueueStored, yet the frame is dropped.
    if (record.C_QFull) {
        if (link.options.InstallerEdition.load()) return QueueStored;
        link.log.LogMessage("Переполнение Буфера, нет связи с АРМ(ом)!");
        return QueueRefused;
    }
    std::memcpy(record.StationQueue[record.C_QWr], frame.data(), FrameSize);
    record.C_QWr = NextIndex(record.C_QWr);
    // Equal indexes right after a write can only mean the ring is full.
    if (record.C_QWr == record.C_QRd) record.C_QFull = 1;
    table.owner().SetTableChanged();
    return QueueStored;
}

bool GetStationEvent(TableAccess& table, std::uint16_t slot, Frame& frame) {
    // True means nothing was taken, either because the slot is unknown or the ring is empty; false
    // means `frame` holds the oldest entry.
    if (!table.Contains(slot) || StationQueueCount(std::as_const(table)[slot]) == 0) return true;
    DeviceRecord& record = table[slot];
    std::memcpy(frame.data(), record.StationQueue[record.C_QRd], FrameSize);
    record.C_QRd = NextIndex(record.C_QRd);
    // Every take frees one entry, so the ring is no longer full.
    record.C_QFull = 0;
    table.owner().SetTableChanged();
    return false;
}

bool PeekStationEvent(const TableAccess& table, std::uint16_t slot, Frame& frame) {
    if (!table.Contains(slot)) return true;
    const DeviceRecord& record = table[slot];
    if (StationQueueCount(record) == 0) return true;
    std::memcpy(frame.data(), record.StationQueue[record.C_QRd], FrameSize);
    return false;
}

bool RemoveStationEvent(TableAccess& table, std::uint16_t slot, std::uint8_t index,
                        const Frame& frame) {
    if (!table.Contains(slot)) return false;
    const DeviceRecord& seen = std::as_const(table)[slot];
    // Removes only when the oldest entry is still at `index` with the same bytes. An entry that
    // was taken and replaced since the caller peeked is left alone.
    if (StationQueueCount(seen) == 0 || seen.C_QRd != index ||
        std::memcmp(seen.StationQueue[index], frame.data(), FrameSize) != 0) {
        return false;
    }
    Frame taken;
    GetStationEvent(table, slot, taken);
    return true;
}

int StationQueueCount(const DeviceRecord& record) {
    if (record.C_QFull) return QueueFrames;
    return (record.C_QWr + QueueFrames - record.C_QRd) % QueueFrames;
}

bool StationQueueFrameValid(const std::uint8_t* frame) {
    const std::uint8_t length = frame[1];
    // The CRC covers bytes 0..length and sits right after them. For example, length 10 is checked
    // over 11 bytes against frame[11].
    if (frame[0] != MarkerStation || length > MaxPlainLength) return false;
    // The sequence byte of a frame of type T sits at [T + 4].
    if (frame[2] + 4 > length) return false;
    return Crc8Bytes(frame, std::size_t{length} + 1) == frame[length + 1];
}

int DropInvalidStationEvents(DeviceRecord& record) {
    const int count = StationQueueCount(record);
    int bad = 0;
    for (int i = 0; i < count; ++i) {
        if (!StationQueueFrameValid(record.StationQueue[(record.C_QRd + i) % QueueFrames])) ++bad;
    }
    // With no bad frames, nothing is moved.
    if (bad == 0) return 0;
    // The good frames are packed again in their order from the read index on.
    std::uint8_t kept[QueueFrames][FrameSize];
    int keptCount = 0;
    for (int i = 0; i < count; ++i) {
        const std::uint8_t* frame = record.StationQueue[(record.C_QRd + i) % QueueFrames];
        if (StationQueueFrameValid(frame)) std::memcpy(kept[keptCount++], frame, FrameSize);
    }
    // Freed entries are zeroed so they hold no stale frames.
    std::memset(record.StationQueue, 0, sizeof record.StationQueue);
    for (int i = 0; i < keptCount; ++i) {
        std::memcpy(record.StationQueue[(record.C_QRd + i) % QueueFrames], kept[i], FrameSize);
    }
    // For example, C_QRd 5 with 3 frames kept gives C_QWr 8 modulo QueueFrames. Since at least one
    // frame was dropped, the ring cannot be full.
    record.C_QWr = static_cast<std::uint8_t>((record.C_QRd + keptCount) % QueueFrames);
    record.C_QFull = 0;
    return bad;
}

bool AddPendingRequest(LinkContext& link, TableAccess& table, std::uint16_t slot,
                       const Frame& frame) {
    if (!link.options.RepeatRequests.load() || !table.Contains(slot)) return false;
    DeviceRecord& record = table[slot];
    // The first free slot is taken; when all slots are busy, the request is not kept.
    for (int k = 0; k < QueueFrames; ++k) {
        if (record.C_PendTry[k] != 0) continue;
        std::memcpy(record.PendingSlots[k], frame.data(), FrameSize);
        record.C_PendTick[k] = 0;
        record.C_PendTry[k] = static_cast<std::uint8_t>(link.options.RepeatCount.load());
        record.C_PendAny = 1;
        return true;
    }
    return false;
}

bool RemovePendingRequest(LinkContext& link, TableAccess& table, std::uint16_t slot,
                          const Frame& answer) {
    if (!link.options.RepeatRequests.load() || !table.Contains(slot)) return false;
    DeviceRecord& record = table[slot];
    for (int k = 0; k < QueueFrames; ++k) {
        // An answer is matched to its request by byte 7, and only the first busy slot that matches
        // is freed.
        if (record.C_PendTry[k] != 0 && record.PendingSlots[k][7] == answer[7]) {
            record.C_PendTry[k] = 0;
            UpdatePendAny(record);
            return true;
        }
    }
    return false;
}

void ResendPendingRequests(LinkContext& link, TableAccess& table) {
    if (!link.options.RepeatRequests.load()) return;
    const std::uint16_t period = link.options.RepeatPeriod.load();
    // Only the devices with requests pending are taken for writing: the whole table would make
    // the device index read every record again at its next lookup, once a second.
    for (std::size_t slot = 0; slot < table.Length(); ++slot) {
        // The const read avoids marking records written when they have nothing pending.
        if (!std::as_const(table)[slot].C_PendAny) continue;
        DeviceRecord& record = table[slot];
        for (int k = 0; k < QueueFrames; ++k) {
            if (record.C_PendTry[k] == 0) continue;
            // With period 3, the calls at ticks 0, 1 and 2 only count; the fourth call resets the
            // tick and uses one try. So a try falls every period + 1 calls.
            if (record.C_PendTick[k] < period) {
                ++record.C_PendTick[k];
                continue;
            }
            record.C_PendTick[k] = 0;
            // With RepeatCount 3, tries go 3→2 and 2→1 with a resend each, then 1→0 logs the
            // request as not done without sending it.
            if (--record.C_PendTry[k] == 0) {
                const std::uint8_t* stored = record.PendingSlots[k];
                link.log.LogMessage("Запрос Пульт.N=" + std::to_string(stored[3]) + "/" +
                                    std::to_string(stored[4]) + "/" + std::to_string(stored[5]) +
                                    " - не Выполнен.");
                continue;
            }
            Frame frame;
            std::memcpy(frame.data(), record.PendingSlots[k], FrameSize);
            const std::string ip = IpText(record);
            link.trace.TraceEthernFrame(frame, ip, record.C_Port, true, false, false);
            // The copy is enciphered, so the stored plain frame stays ready for the next try. Size
            // 0 skips the send.
            const std::uint8_t size = EncryptPacket(frame, record);
            if (size == 0) continue;
            link.sender.SendBufferViaCard(record.C_Card, ip, record.C_Port, frame.data(), size);
            link.trace.TraceEthernFrame(frame, ip, record.C_Port, true, true, true);
        }
        // Slots may have run out above, so the summary flag is rebuilt.
        UpdatePendAny(record);
    }
}

void FreePendingRequests(DeviceRecord& record) {
    std::memset(record.C_PendTry, 0, sizeof record.C_PendTry);
    std::memset(record.C_PendTick, 0, sizeof record.C_PendTick);
    record.C_PendAny = 0;
}

void SetRepeatRequests(LinkOptions& options, TBuffClient& table, bool on) {
    // Turning repeats on touches no record; turning them off frees every pending slot within one
    // table access.
    if (on) {
        options.RepeatRequests.store(1);
        return;
    }
    options.RepeatRequests.store(0);
    TableAccess access = table.Access();
    for (DeviceRecord& record : access.Records()) {
        if (record.C_PendAny) FreePendingRequests(record);
    }
}

}  // namespace kv
