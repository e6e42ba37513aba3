#include "core/station_queue.h"

#include <cstring>

#include "core/device_cipher.h"

namespace kv {

namespace {

std::uint8_t NextIndex(std::uint8_t index) {
    return index < QueueFrames - 1 ? static_cast<std::uint8_t>(index + 1) : 0;
}

void UpdatePendAny(DeviceRecord& record) {
    record.C_PendAny = 0;
    for (int k = 0; k < QueueFrames; ++k) {
        if (record.C_PendTry[k] != 0) record.C_PendAny = 1;
    }
}

}  // namespace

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
    DeviceRecord& record = table[slot];
    if (record.C_QFull) {
        if (link.options.InstallerEdition.load()) return QueueStored;
        link.log.LogMessage("Переполнение Буфера, нет связи с АРМ(ом)!");
        return QueueRefused;
    }
    std::memcpy(record.StationQueue[record.C_QWr], frame.data(), FrameSize);
    record.C_QWr = NextIndex(record.C_QWr);
    if (record.C_QWr == record.C_QRd) record.C_QFull = 1;
    return QueueStored;
}

bool GetStationEvent(TableAccess& table, std::uint16_t slot, Frame& frame) {
    if (!table.Contains(slot)) return true;
    DeviceRecord& record = table[slot];
    if (!record.C_QFull && record.C_QRd == record.C_QWr) return true;
    std::memcpy(frame.data(), record.StationQueue[record.C_QRd], FrameSize);
    record.C_QRd = NextIndex(record.C_QRd);
    record.C_QFull = 0;
    return false;
}

bool AddPendingRequest(LinkContext& link, TableAccess& table, std::uint16_t slot,
                       const Frame& frame) {
    if (!link.options.RepeatRequests.load() || !table.Contains(slot)) return false;
    DeviceRecord& record = table[slot];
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
    for (DeviceRecord& record : table.Records()) {
        if (!record.C_PendAny) continue;
        for (int k = 0; k < QueueFrames; ++k) {
            if (record.C_PendTry[k] == 0) continue;
            if (record.C_PendTick[k] < period) {
                ++record.C_PendTick[k];
                continue;
            }
            record.C_PendTick[k] = 0;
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
            const std::uint8_t size = EncryptPacket(frame, record);
            if (size == 0) continue;
            link.sender.SendBufferViaCard(record.C_Card, ip, record.C_Port, frame.data(), size);
            link.trace.TraceEthernFrame(frame, ip, record.C_Port, true, true, true);
        }
        UpdatePendAny(record);
    }
}

void FreePendingRequests(DeviceRecord& record) {
    std::memset(record.C_PendTry, 0, sizeof record.C_PendTry);
    std::memset(record.C_PendTick, 0, sizeof record.C_PendTick);
    record.C_PendAny = 0;
}

void SetRepeatRequests(LinkOptions& options, TBuffClient& table, bool on) {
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
