// Arbitrary reads from the station's serial link into the station thread's read handler, with a
// small table of panels that have things to report.
//
// An input's first byte sets the switches for the whole run (see SetSwitches). Then come the
// reads, each led by a header byte h:
//   h <= 128   a read of the next h bytes (fewer when the input ends);
//   129..253   the next byte m is the number of bytes put into the buffer (at most 128), which
//              follow it, but the handler is told only m * (h - 129) / 125 of them came;
//   254        not a read: the Internet check changes its verdict (next byte: bit 0 set for
//              online), setting the flags as the check does;
//   255        not a read: an event a panel sent, queued for the station as the dispatcher queues
//              it (next bytes: slot, length, type, then the body from byte 6; the marker, the
//              slot's number and the CRC are put by the harness). The queue refuses one whose
//              type puts its sequence byte outside it; the harness then writes it into the queue
//              as a table damaged in memory would hold it, so the poll's own guard meets every
//              type.
// With the injected switch every second read is a request the server itself hands over instead:
// the handler gets it as the station thread takes it from its queue, and it is offered again
// until the handler has taken it.
//
// Whatever the station sends, the server must answer with well-formed frames only: every write
// is checked here with this file's own copy of the frame format, and the run aborts on a frame
// that is not whole, and on a device table that no longer holds together.
//
// While the Sur-Gard output runs, the harness plays its converter: every third event handed over
// with a token comes back returned, with one more of its lines acknowledged than it was handed
// with as long as one is left unacknowledged, the others delivered; either is reported from the
// next read on. The run aborts when a device gets an event while one of its events is on its way,
// when an event is handed over again without exactly the lines its receiver acknowledged, when a
// servicing notice is handed over without a token, and when a returned one is neither handed
// over again nor raised again.
//
// The thread is never started and the cards never bound: commands forwarded to a panel are
// enciphered and handed to a card that has no socket, so nothing leaves the machine.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/device_cipher.h"
#include "core/notifier.h"
#include "core/panel_link.h"
#include "core/station_queue.h"
#include "fuzz/own_crc8.h"
#include "station/com_thread.h"
#include "station/station_frames.h"
#include "station/station_hooks.h"
#include "station/station_port.h"
#include "station/surgard_conversion.h"

namespace {

using namespace kv;

constexpr std::size_t SlotCount = 7;
// Slots 0..5 hold devices; the last one is free.
constexpr std::size_t UsedSlots = 6;
constexpr std::uint16_t UnusedSlot = 6;
constexpr std::uint8_t StationMarker = 0xFE;
constexpr std::uint8_t LongestLength = 126;  // the CRC at [L+1] must fit 128 bytes
constexpr std::uint8_t PanelEventHeader = 255;
constexpr std::uint8_t InternetHeader = 254;
constexpr std::uint8_t ShortReadBase = 129;
constexpr std::size_t ShortReadSteps = InternetHeader - ShortReadBase;
constexpr unsigned QueueDepth = 8;

[[noreturn]] void Broken(const char* what) {
    std::fprintf(stderr, "station_read_fuzz: %s\n", what);
    std::abort();
}

using fuzz::OwnCrc8;

// A frame towards the station: FE, L, ..., CRC of [0..L] at [L+1], exactly L + 2 bytes.
void CheckStationFrame(const std::uint8_t* data, std::size_t size, const char* where) {
    if (size < 3 || size > FrameSize) Broken(where);
    if (data[0] != StationMarker) Broken(where);
    const std::size_t length = data[1];
    if (length > LongestLength || length + 2 != size) Broken(where);
    if (OwnCrc8(data, length + 1) != data[length + 1]) Broken(where);
}

class RecordingPort final : public station::StationPortIo {
public:
    std::optional<std::size_t> Read(std::uint8_t*, std::size_t,
                                    std::chrono::milliseconds) override {
        return std::nullopt;  // the thread is never started
    }
    bool Write(const std::uint8_t* data, std::size_t size) override {
        CheckStationFrame(data, size, "a malformed frame was written to the station port");
        written.emplace_back(data, data + size);
        return true;
    }
    void Purge() override { ++purges; }

    std::vector<std::vector<std::uint8_t>> written;
    std::size_t purges = 0;
};

Timing FuzzTiming() {
    Timing timing;
    timing.now = [] { return LocalTime{}; };
    timing.stationResendPause = std::chrono::milliseconds(0);
    timing.stationPassPause = std::chrono::milliseconds(0);
    return timing;
}

struct Device {
    std::uint8_t number[3];
    std::uint8_t used;
    std::uint8_t link;
    std::uint8_t progEvent;
    std::uint8_t nonPayment;
    std::uint8_t eventSeq;
};

// Three devices share the first number byte 5, so one poll walks all of them.
constexpr Device Devices[SlotCount] = {
    {{5, 1, 1}, 1, LinkOk, 0, 0, 0x00},  // nothing to report
    {{5, 1, 2}, 1, LinkOk, 0, 0, 0x10},  // events queued
    // The loss is to be reported, then a service-mode value the station is not told about.
    {{5, 2, 7}, 1, LinkLost, 3, 0, 0x00},
    // The return is to be reported, then the end of the service mode, then an event.
    {{6, 0, 1}, 1, LinkRestored, 2, 0, 0x00},
    {{7, 3, 3}, 1, LinkOk, 1, 0, 0x00},    // the service mode was opened
    {{8, 0, 8}, 1, LinkOk, 0, 1, 0x00},    // switched off for non-payment, nothing to report
    {{5, 1, 2}, 0, LinkLost, 2, 1, 0x00},  // a free slot that keeps an old number
};

Frame PanelEvent(const std::uint8_t* number, std::uint8_t length, std::uint8_t type,
                 std::initializer_list<std::uint8_t> fromByte6) {
    Frame frame{};
    frame[0] = StationMarker;
    frame[1] = length;
    frame[2] = type;
    std::memcpy(&frame[3], number, 3);
    std::size_t at = 6;
    for (std::uint8_t byte : fromByte6) frame[at++] = byte;
    frame[length + 1] = OwnCrc8(frame.data(), std::size_t{length} + 1);
    return frame;
}

class Harness {
public:
    Harness()
        : timing_(FuzzTiming()),
          link_(notifier_, timing_),
          thread_(std::in_place, link_.context, link_.comInject, port_, hooks_, internet_) {
        hooks_.SurGardSend = [this](const Frame& frame, std::size_t length, std::uint64_t token,
                                    std::size_t acknowledgedLines) {
            return SurGardSend(frame, length, token, acknowledgedLines);
        };
        hooks_.SurGardTakeOutcomes = [this](station::SurGardOutcomes& outcomes) {
            // Each run is a converter of its own: nothing of an earlier run is in flight.
            outcomes.generation = runs_;
            for (const Outcome& outcome : reportable_) {
                if (outcome.returned) {
                    outcomes.returned.push_back({outcome.token, outcome.acknowledgedLines});
                    if (outcome.notice) owedNotices_[outcome.number] = outcome.bytes;
                } else {
                    outcomes.delivered.push_back(outcome.token);
                }
                onTheirWay_.erase(outcome.number);
            }
            reportable_.clear();
        };
        BuildTable();
    }

    void Run(const std::uint8_t* data, std::size_t size) {
        if (size == 0) return;
        Reset();
        SetSwitches(data[0]);
        std::size_t at = 1;
        std::size_t reads = 0;
        while (at < size) {
            const std::uint8_t header = data[at++];
            if (header == PanelEventHeader) {
                QueuePanelEvent(data, size, at);
                continue;
            }
            if (header == InternetHeader) {
                if (at >= size) break;
                InternetVerdict((data[at++] & 0x01) != 0);
                continue;
            }
            std::size_t present = header;
            if (header >= ShortReadBase) {
                if (at >= size) break;
                present = std::min<std::size_t>(data[at++], FrameSize);
            }
            present = std::min(present, size - at);
            const std::uint8_t* bytes = data + at;
            at += present;
            std::size_t count = present;
            if (header >= ShortReadBase) {
                count = present * (header - ShortReadBase) / ShortReadSteps;
            }

            // What the converter did with the events of earlier reads is told from now on.
            reportable_.insert(reportable_.end(), outcomes_.begin(), outcomes_.end());
            outcomes_.clear();
            if (injectEverySecond_ && reads % 2 == 1) {
                Inject(bytes, present);
            } else {
                thread_->StationInBuf.fill(0);
                std::memcpy(thread_->StationInBuf.data(), bytes, present);
                thread_->HandlerCOMRead(count);
            }
            ++reads;
            CheckAfterRead();
        }
    }

private:
    void BuildTable() {
        std::vector<DeviceRecord> records(SlotCount);
        for (std::size_t slot = 0; slot < SlotCount; ++slot) {
            DeviceRecord& record = records[slot];
            const Device& device = Devices[slot];
            std::memset(&record, 0, sizeof record);
            record.C_Used = device.used;
            std::memcpy(record.C_Num, device.number, 3);
            record.C_Link = device.link;
            record.PendingProgEvent = device.progEvent;
            record.NonPaymentOff = device.nonPayment;
            record.C_EventSeq = device.eventSeq;
            record.C_Card = 0;
            record.C_Port = static_cast<std::uint16_t>(41000 + slot);
            SetIpText(record, "127.0.0.1");
            const std::uint8_t keyIn4[4] = {0x5A, 0x11, 0x22, static_cast<std::uint8_t>(slot)};
            const std::uint8_t keyIn6[6] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA};
            GenerateDeviceKey(record, keyIn4, keyIn6);
        }
        TableAccess table = link_.table.Access();
        table.Replace(std::move(records));

        const std::uint8_t* n1 = Devices[1].number;
        const Frame events[] = {
            PanelEvent(n1, 8, 0x03, {0x00, 0x11, 0x01}),  // an alarm
            PanelEvent(n1, 8, 0x03, {0x00, 0x12, 0x09}),  // a panic button
            PanelEvent(n1, 8, 0x03, {0x00, 0x12, 0x10}),  // substitution: passes a repeated seq
            PanelEvent(n1, 8, 0x03, {0x00, 0x12, 0xD2}),  // the keep-alive test event
            PanelEvent(n1, 7, 0x01, {0x13, 0x33}),        // a link-type event, seq at [5]
            PanelEvent(n1, 8, 0x7F, {0x00, 0x14, 0x01}),  // its sequence byte lies outside it
            PanelEvent(n1, 32, 0x03, {0x00, 0x15, 0x22, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}),
        };
        for (const Frame& event : events) Queue(table, 1, event);
        PutStationEvent(link_.context, table, 3,
                        PanelEvent(Devices[3].number, 8, 0x03, {0x00, 0x21, 0x03}));
        initial_.assign(table.Records().begin(), table.Records().end());
    }

    void Reset() {
        link_.table.Access().Replace(std::vector<DeviceRecord>(initial_));
        link_.table.TableChanged = 0;
        // A station thread of its own for each run: nothing it keeps (the events in flight, the
        // lines a receiver has) carries over into the next.
        thread_.reset();
        thread_.emplace(link_.context, link_.comInject, port_, hooks_, internet_);
        port_.written.clear();
        port_.purges = 0;
        surGardSends_ = 0;
        surGardTokens_ = 0;
        outcomes_.clear();
        reportable_.clear();
        owedNotices_.clear();
        onTheirWay_.clear();
        acknowledgedLines_.clear();
        ++runs_;
    }

    // Bit 0: MultiKTS; 1: the Sur-Gard output runs; 2: the installer edition; 3: every second
    // read is injected; 4, 5: the Internet went online, offline (not reported yet); 6: the pay
    // commands' GSM requests are built; 7: the traffic view and the resending of requests are on.
    void SetSwitches(std::uint8_t bits) {
        LinkOptions& o = link_.options;
        o.MultiKTS = bits & 0x01;
        o.SurGardStarted = (bits >> 1) & 0x01;
        // The converter's filter: its keep-alive test event passes even when it repeats the last
        // sequence.
        if (o.SurGardStarted.load() != 0) {
            hooks_.SurGardEventFilter = [](std::uint8_t code) { return code == 0xD2; };
        } else {
            hooks_.SurGardEventFilter = nullptr;
        }
        o.InstallerEdition = (bits >> 2) & 0x01;
        injectEverySecond_ = (bits >> 3) & 0x01;
        // Changes not reported yet; with both, the later one was to offline.
        internet_.FWentOnline = (bits >> 4) & 0x01;
        internet_.FWentOffline = (bits >> 5) & 0x01;
        internet_.FOffline = internet_.FWentOffline.load();
        internet_.FOnline = internet_.FWentOnline.load() != 0 && internet_.FOffline.load() == 0;
        if ((bits >> 6) & 0x01) {
            hooks_.BuildGsmRequest = [](TableAccess& table, std::uint16_t slot, std::uint8_t kind) {
                if (!table.Contains(slot) || table[slot].C_Used == 0) {
                    Broken("a GSM request for a slot without a device");
                }
                if (kind != station::GsmKindPayOff && kind != station::GsmKindPayOn) {
                    Broken("a GSM request of an unknown kind");
                }
                // The grid shows the mark the panel is being told about.
                if (table[slot].NonPaymentOff != (kind == station::GsmKindPayOff ? 1 : 0)) {
                    Broken("a GSM pay request that disagrees with the device's mark");
                }
            };
        } else {
            hooks_.BuildGsmRequest = nullptr;
        }
        // The traffic view and the resending of forwarded commands.
        const std::uint8_t verbose = (bits >> 7) & 0x01;
        o.TrafficOn = verbose;
        o.OutCom = verbose;
        o.OutEthern = verbose;
        o.OutCryptTlg = verbose;
        o.DebugMode = verbose;
        o.RepeatRequests = verbose;
    }

    // An event as the dispatcher queues it: marker FE, the device's number at [3..5], CRC right.
    void QueuePanelEvent(const std::uint8_t* data, std::size_t size, std::size_t& at) {
        if (at + 3 > size) {
            at = size;
            return;
        }
        const auto slot = static_cast<std::uint16_t>(data[at] % UsedSlots);
        const auto length = static_cast<std::uint8_t>(5 + data[at + 1] % (LongestLength - 4));
        Frame event{};
        event[0] = StationMarker;
        event[1] = length;
        event[2] = data[at + 2];
        at += 3;
        const std::size_t body = std::min<std::size_t>(length - 5u, size - at);
        std::memcpy(&event[6], data + at, body);
        at += body;
        TableAccess table = link_.table.Access();
        std::memcpy(&event[3], table[slot].C_Num, 3);
        event[length + 1] = OwnCrc8(event.data(), std::size_t{length} + 1);
        Queue(table, slot, event);
    }

    // Queues a whole event whose length fits; one the queue refuses for its type is written in
    // behind the queue's back, as a table damaged in memory holds it.
    void Queue(TableAccess& table, std::uint16_t slot, const Frame& event) {
        const std::uint8_t length = event[1];
        const bool seqInside = event[2] + 4u <= length;
        const std::uint8_t result = PutStationEvent(link_.context, table, slot, event);
        if ((result == QueueInvalid) == seqInside) {
            Broken(seqInside ? "a sound event was refused"
                             : "an event with its sequence byte outside it was queued");
        }
        if (seqInside) return;
        Frame sound = event;
        sound[2] = 0x00;
        sound[length + 1] = OwnCrc8(sound.data(), std::size_t{length} + 1);
        const std::uint8_t at = table[slot].C_QWr;
        const int before = StationQueueCount(table[slot]);
        PutStationEvent(link_.context, table, slot, sound);
        if (StationQueueCount(table[slot]) == before) return;  // the queue is full
        std::memcpy(table[slot].StationQueue[at], event.data(), FrameSize);
    }

    // The Internet check between two reads: a verdict that differs from the present state sets
    // the change flag and leaves the other one as it is.
    void InternetVerdict(bool online) {
        if (online && internet_.FOnline.load() == 0) {
            internet_.FOnline = 1;
            internet_.FOffline = 0;
            internet_.FWentOnline = 1;
        } else if (!online && internet_.FOffline.load() == 0) {
            internet_.FOffline = 1;
            internet_.FOnline = 0;
            internet_.FWentOffline = 1;
        }
    }

    // As the station thread takes a request from its queue: the frame's own length decides how
    // many bytes are handed over, and a request not taken yet is offered on the next pass.
    void Inject(const std::uint8_t* bytes, std::size_t present) {
        Frame request{};
        std::memcpy(request.data(), bytes, present);
        const std::size_t count = std::min<std::size_t>(std::size_t{request[1]} + 2, FrameSize);
        // Each refusal counts as a foreign frame, and the last of them gives the awaited one up.
        for (int offer = 0; offer <= station::MaxStationResends; ++offer) {
            thread_->StationInBuf.fill(0);
            std::memcpy(thread_->StationInBuf.data(), request.data(), count);
            if (thread_->HandlerCOMRead(count, station::TCOMThread::FrameSource::Injected)) return;
        }
        Broken("an injected request was still refused after the awaited frame was given up");
    }

    // A queued event leaves its queue only when the station is done with it: while the station
    // owes the acknowledgement of a device event that is not one of the server's own, that event
    // is still the oldest in its device's queue (the sequence byte, byte 6 and the CRC are the
    // station link's; a panic code may have become an alarm).
    void CheckAwaitedEventStillQueued(const TableAccess& table) const {
        const Frame& sent = thread_->StationOutBuf;
        if (thread_->StationAckAwaited.load() == 0 || sent[2] != 0x03) return;
        static constexpr std::uint8_t ServerCodes[] = {0x07, 0x08, 0x16, 0x17, 0x2E, 0x2F};
        for (const std::uint8_t code : ServerCodes) {
            if (sent[8] == code) return;
        }
        for (std::size_t slot = 0; slot < SlotCount; ++slot) {
            const DeviceRecord& record = table[slot];
            if (record.C_Used == 0 || std::memcmp(record.C_Num, &sent[3], 3) != 0) continue;
            if (StationQueueCount(record) == 0) Broken("an awaited event left its queue");
            const std::uint8_t* head = record.StationQueue[record.C_QRd];
            const std::size_t length = head[1];
            if (length != sent[1]) Broken("an awaited event is not the oldest in its queue");
            for (std::size_t i = 0; i <= length; ++i) {
                if (i == 6 || i == 7) continue;  // the group byte and the sequence byte
                const bool panicAsAlarm = i == 8 && head[i] == 0x09 && sent[i] == 0x01 &&
                                          link_.options.MultiKTS.load() != 0;
                if (head[i] != sent[i] && !panicAsAlarm) {
                    Broken("an awaited event is not the oldest in its queue");
                }
            }
            return;
        }
        Broken("an awaited event belongs to no device");
    }

    // The Sur-Gard converter the harness plays (see the head comment).
    station::SurGardHandOver SurGardSend(const Frame& frame, std::size_t length,
                                         std::uint64_t token, std::size_t acknowledgedLines) {
        CheckStationFrame(frame.data(), length, "a malformed frame went to the Sur-Gard output");
        ++surGardSends_;
        const std::string number(reinterpret_cast<const char*>(&frame[3]), 3);
        const std::string bytes(reinterpret_cast<const char*>(frame.data()), length);
        const std::size_t lines =
            station::BuildSurGardLines(std::span<const std::uint8_t>(frame.data(), length), 99, 1)
                .size();
        // A queued event can look the same; it always comes with a token.
        const bool notice = length == 10 && (frame[8] == 0x2E || frame[8] == 0x2F);
        if (onTheirWay_.count(number) != 0) {
            Broken("a device got an event while one of its events was on its way");
        }
        const auto kept = acknowledgedLines_.find(bytes);
        if (acknowledgedLines != (kept == acknowledgedLines_.end() ? 0 : kept->second)) {
            Broken("an event was handed over again without the lines its receiver acknowledged");
        }
        if (notice) owedNotices_.erase(number);
        if (token == 0) {
            if (notice) Broken("a servicing notice was handed over without a token");
            return station::SurGardHandOver::Queued;
        }
        if (lines <= acknowledgedLines) {
            acknowledgedLines_.erase(bytes);
            return station::SurGardHandOver::NoLines;
        }
        onTheirWay_.insert(number);
        Outcome outcome{token, number, bytes, notice};
        if (++surGardTokens_ % 3 != 0) {
            acknowledgedLines_.erase(bytes);
        } else {
            // A channel returns only what its receiver has not had whole.
            outcome.returned = true;
            outcome.acknowledgedLines = std::min(acknowledgedLines + 1, lines - 1);
            if (outcome.acknowledgedLines != 0) {
                acknowledgedLines_[bytes] = outcome.acknowledgedLines;
            }
        }
        outcomes_.push_back(std::move(outcome));
        return station::SurGardHandOver::Queued;
    }

    // A servicing notice that came back is raised again until it is handed over again (unless
    // what came back was a queued event that looks like one: it is still at the head of its
    // queue).
    void CheckReturnedNoticesRaised(const TableAccess& table) const {
        for (const auto& [number, sent] : owedNotices_) {
            bool kept = false;
            for (std::size_t slot = 0; slot < SlotCount && !kept; ++slot) {
                const DeviceRecord& record = table[slot];
                if (record.C_Used == 0 || std::memcmp(record.C_Num, number.data(), 3) != 0) {
                    continue;
                }
                kept = record.PendingProgEvent != 0;
                if (!kept && StationQueueCount(record) != 0) {
                    const std::uint8_t* head = record.StationQueue[record.C_QRd];
                    kept = std::memcmp(head, sent.data(), 7) == 0 &&
                           head[8] == static_cast<std::uint8_t>(sent[8]);
                }
            }
            if (!kept) Broken("a returned servicing notice was lost");
        }
    }

    void CheckAfterRead() {
        {
            TableAccess table = link_.table.Access();
            if (table.Length() != SlotCount) Broken("the table length changed");
            for (std::size_t slot = 0; slot < SlotCount; ++slot) {
                const DeviceRecord& record = table[slot];
                if (record.C_QRd >= QueueDepth || record.C_QWr >= QueueDepth) {
                    Broken("a station queue index left the queue");
                }
                if (record.C_QFull != 0 && record.C_QRd != record.C_QWr) {
                    Broken("a station queue is marked full but its indexes differ");
                }
                if (record.C_Link > LinkRestored) Broken("C_Link out of range");
            }
            if (std::memcmp(&table[UnusedSlot], &initial_[UnusedSlot], sizeof(DeviceRecord)) != 0) {
                Broken("a free slot was changed");
            }
            CheckAwaitedEventStillQueued(table);
            CheckReturnedNoticesRaised(table);
        }
        if (thread_->StationAckAwaited.load() > 1) Broken("StationAckAwaited out of range");
        if (thread_->AckResendCount > station::MaxStationResends) Broken("too many resends");

        const LinkOptions& o = link_.options;
        if (o.InstallerEdition.load() != 0 && (!port_.written.empty() || surGardSends_ != 0)) {
            Broken("the installer edition sent something to the station");
        }
        if (o.SurGardStarted.load() != 0 && !port_.written.empty()) {
            Broken("the station port was written while the Sur-Gard output runs");
        }
        if (o.SurGardStarted.load() == 0 && surGardSends_ != 0) {
            Broken("the Sur-Gard output got a frame while it was stopped");
        }
    }

    NullNotifier notifier_;
    Timing timing_;
    PanelLink link_;
    RecordingPort port_;
    station::StationHooks hooks_;
    station::InternetChange internet_;
    std::optional<station::TCOMThread> thread_;
    std::vector<DeviceRecord> initial_;
    bool injectEverySecond_ = false;
    std::size_t surGardSends_ = 0;
    // What the converter the harness plays did with an event handed over with a token.
    struct Outcome {
        std::uint64_t token = 0;
        std::string number;  // the device's three number bytes
        std::string bytes;   // the frame as handed over
        bool notice = false;
        bool returned = false;
        std::size_t acknowledgedLines = 0;
    };
    // Hand-overs with a token so far; the outcomes of this read, and those told at the next
    // settling; the devices (by number) whose events are on their way; the returned notices (the
    // frame as handed over, by device number) not handed over again; the lines acknowledged of
    // each returned event (by its bytes).
    std::size_t surGardTokens_ = 0;
    std::vector<Outcome> outcomes_;
    std::vector<Outcome> reportable_;
    std::set<std::string> onTheirWay_;
    std::map<std::string, std::string> owedNotices_;
    std::map<std::string, std::size_t> acknowledgedLines_;
    std::uint64_t runs_ = 1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Harness harness;
    harness.Run(data, size);
    return 0;
}
