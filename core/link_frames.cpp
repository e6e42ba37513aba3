#include "core/link_frames.h"

#include <cstring>

#include "core/answer_path.h"
#include "core/station_queue.h"

namespace kv {

namespace {

// EA L 55 code N1 N2 N3 seq: the head of every answer to a link frame.
void PutReplyHead(Frame& frame, std::uint8_t length, std::uint8_t code, const DeviceRecord& record,
                  std::uint8_t seq) {
    frame[0] = MarkerLink;
    frame[1] = length;
    frame[2] = ServiceTag;
    frame[3] = code;
    std::memcpy(&frame[4], record.C_Num, 3);
    frame[7] = seq;
}

}  // namespace

void PutDateTime(Frame& frame, const LocalTime& time) {
    frame[8] = static_cast<std::uint8_t>(time.year - 2000);
    frame[9] = static_cast<std::uint8_t>(time.month);
    frame[10] = static_cast<std::uint8_t>(time.day);
    frame[11] = static_cast<std::uint8_t>(time.hour);
    frame[12] = static_cast<std::uint8_t>(time.minute);
    frame[13] = static_cast<std::uint8_t>(time.second);
}

std::uint8_t NextDeviceSeq(TableAccess& table, std::uint16_t slot) {
    DeviceRecord& record = table[slot];
    return ++record.C_SeqArm;
}

void Contact(DeviceRecord& record) {
    record.C_Miss = 0;
    if (record.C_Link == LinkLossReported) record.C_Link = LinkRestored;
}

void HandleKeepAlive(LinkContext& link, TableAccess& table, UdpEntry& entry, std::uint16_t slot) {
    DeviceRecord& record = table[slot];
    const std::uint8_t seq = entry.data[7];
    if (seq != record.C_AliveSeq) {
        Contact(record);
        if (link.options.SurGardStarted.load()) {
            // A test event per fresh keep-alive lets the receiver see the panel alive.
            PutStationEvent(link, table, slot, EvtKeepAliveTest(record));
        }
    }
    record.C_PodmCnt2 = 0;
    record.C_AliveSeq = seq;
    const bool ban = link.options.BanEventsAfterAvaria.load() != 0;
    PutReplyHead(entry.data, ban ? 8 : 7, CmdKeepAlive, record, seq);
    if (ban) entry.data[8] = 0x01;
    PutCrc(entry.data);
    SendAnswer(link, table, entry, slot);
}

void HandleTimeRequest(LinkContext& link, TableAccess& table, UdpEntry& entry, std::uint16_t slot) {
    const DeviceRecord& record = table[slot];
    PutReplyHead(entry.data, 0x0D, CmdGetTime, record, entry.data[7]);
    PutDateTime(entry.data, link.timing.now());
    PutCrc(entry.data);
    SendAnswer(link, table, entry, slot);
}

void HandlePanelEvent(LinkContext& link, TableAccess& table, UdpEntry& entry, std::uint16_t slot) {
    Contact(table[slot]);
    bool taken =
        link.hooks.DescribeGsmReply && link.hooks.DescribeGsmReply(table, slot, entry.data);
    std::uint8_t stored = QueueStored;
    if (!taken) {
        stored = PutStationEvent(link, table, slot, entry.data);
        taken = stored == QueueStored;
    }
    // An answer that no queue can hold never reaches the station: the request it names stays
    // pending. One refused for a full queue frees it, and the panel repeats the answer later.
    if (stored != QueueInvalid) RemovePendingRequest(link, table, slot, entry.data);
    if (!taken) return;  // not taken over: the panel repeats the event later

    DeviceRecord& record = table[slot];
    record.C_PodmCnt2 = 0;
    PutReplyHead(entry.data, 0x07, CmdEventAck, record, entry.data[7]);
    PutCrc(entry.data);
    SendAnswer(link, table, entry, slot);
}

}  // namespace kv
