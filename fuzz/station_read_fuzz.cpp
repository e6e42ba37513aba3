// Arbitrary reads from the station's serial link into the station thread's read handler, with a
// small table of panels that have things to report, while the window switches the Sur-Gard
// output on and off.
//
// An input's first byte sets the switches the run begins with (see SetSwitches). Then come the
// reads, each led by a header byte h:
//   h <= 128   a read of the next h bytes (fewer when the input ends);
//   129..250   the next byte m is the number of bytes put into the buffer (at most 128), which
//              follow it, but the handler is told only m * (h - 129) / 125 of them came (the
//              range once went up to 253; the fraction keeps its denominator, so an input keeps
//              its meaning);
//   251        the thread's own poll (FE 04 01 01 00 65), as it makes one while the Sur-Gard
//              output runs; with the output stopped it stands for a poll made just before the
//              stop;
//   252        not a read: the output stops in the middle of the next read, after the thread
//              decided where that read's frame is answered (next byte: bit 0 set, the stop comes
//              from the event filter and takes the converter away before it reported what became
//              of the events it was handed, as a converter that dies would; clear, it comes from
//              the settling with the converter, after it reported everything, as the window's
//              stop does; bit 1 set, the station port's mode goes back to 0 only after that read,
//              clear, with the stop). A read that never asks either hook stops the output after
//              it;
//   253        not a read: the window switches the output (next byte: bits 0..1 the steps, in
//              their order: 0 on = mode 1, start unless running; 1 off = mode 0, stop; 2 off the
//              other way = stop, mode 0; 3 restart = mode 1, stop, start, a new converter; bits
//              2..3 how many of the steps are taken before the next read, the others after it
//              (0, or as many as there are: all now));
//   254        not a read: the Internet check changes its verdict (next byte: bit 0 set for
//              online), setting the flags as the check does;
//   255        not a read: an event a panel sent, queued for the station as the dispatcher queues
//              it (next bytes: slot, length, type, then the body from byte 6; the marker, the
//              slot's number and the CRC are put by the harness). The queue refuses one whose
//              type puts its sequence byte outside it; the harness then writes it into the queue
//              as a table damaged in memory would hold it, so the poll's own guard meets every
//              type.
// With the injected switch every second station read is a request the server itself hands over
// instead: the handler gets it as the station thread takes it from its queue, and it is offered
// again until the handler has taken it.
//
// Whatever the station sends, the server must answer with well-formed frames only: every write
// is checked here with this file's own copy of the frame format, and the run aborts on a frame
// that is not whole, and on a device table that no longer holds together.
//
// While the Sur-Gard output runs, the harness plays its converter: every third event handed over
// with a token comes back returned, with one more of its lines acknowledged than it was handed
// with as long as one is left unacknowledged, the others delivered; either is reported from the
// next read on. Each start attaches a converter of a new generation; a stop detaches it, and
// nothing may be handed to it after that. The run aborts when a device gets an event while one
// of its events is on its way, when an event is handed over again without exactly the lines its
// receiver acknowledged, when a servicing notice is handed over without a token, and when a
// returned one is neither handed over again nor raised again.
//
// Each output gets only what was decided for it: the run aborts when the station port is
// written during a read whose frames were all decided for the Sur-Gard output, or in answer to
// the thread's own poll, or while its mode says it is closed for the Sur-Gard output; when a
// device event reaches it with the panel's group in byte 6 (only the receiver's frames carry it);
// when the Sur-Gard output is handed a frame while it is stopped, or its filter is asked about a
// frame for the station port; and when an own poll that found the output stopped changes
// anything. Nothing is lost at a switch: a queued event that an output did not take stays at the
// head of its queue (and so does one on its way to the receiver), a servicing notice the station
// did not acknowledge when the output switched to the receiver, or one made for an output that
// did not take it, is raised again or handed over again, and a link change made for a receiver
// that stopped meanwhile is to be reported again.
//
// Nor are the server's own changes lost or reported twice. A link change that no output took (the
// receiver stopped before it had it, or the station port was closing for the receiver when it
// was to be written or sent again), or that the station had not acknowledged when the output
// switched to the receiver, is handed to the receiver or put back to be reported; one that an
// output was done with (the station acknowledged it or had it four times, the receiver took it)
// never goes out again, nor is it put back (the harness never changes a link, so each device
// reports the change it began with once). Whether the station was done with the frame it owed
// the acknowledgement of or had it given back is told by the read's first frame: the look at a
// running output gives it back first; otherwise the acknowledgement, or any frame after the third
// resend, is done with it, and any other frame resends it, to the station or to a closing port.
// The Internet check's changes are followed the same way: each change the check made (its flag
// raised) that the station was not done with has its flag raised, or is in the Internet frame the
// station owes the acknowledgement of; such a frame took every flag raised when it was made, and
// a frame given back raises its changes again.
//
// The thread is never started and the cards never bound: commands forwarded to a panel are
// enciphered and handed to a card that has no socket, so nothing leaves the machine.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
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
using Source = station::TCOMThread::FrameSource;

constexpr std::size_t SlotCount = 7;
// Slots 0..5 hold devices; the last one is free.
constexpr std::size_t UsedSlots = 6;
constexpr std::uint16_t UnusedSlot = 6;
constexpr std::uint8_t StationMarker = 0xFE;
constexpr std::uint8_t LongestLength = 126;  // the CRC at [L+1] must fit 128 bytes
constexpr std::uint8_t PanelEventHeader = 255;
constexpr std::uint8_t InternetHeader = 254;
constexpr std::uint8_t SwitchHeader = 253;
constexpr std::uint8_t MidReadStopHeader = 252;
constexpr std::uint8_t OwnPollHeader = 251;
constexpr std::uint8_t ShortReadBase = 129;
constexpr std::uint8_t ShortReadLast = 250;
constexpr std::size_t ShortReadSteps = 125;
constexpr unsigned QueueDepth = 8;
// A read is the first frame and at most two that follow it, each answered at most once.
constexpr std::size_t FramesPerRead = 3;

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

// The server's own frames, as the station link shapes them (a queued event can look the same).
// FE 08 03 N1 N2 N3 00 seq code CRC with a servicing notice's code:
bool ServerNotice(const std::uint8_t* frame) {
    return frame[1] == 8 && frame[2] == station::StationTypeDevice && frame[6] == 0x00 &&
           (frame[8] == station::EvtServiceOpened || frame[8] == station::EvtServiceClosed);
}
// ... with a link change's code:
bool ServerLinkChange(const std::uint8_t* frame) {
    return frame[1] == 8 && frame[2] == station::StationTypeDevice && frame[6] == 0x00 &&
           (frame[8] == station::EvtLinkLost || frame[8] == station::EvtLinkRestored);
}
// The link state of a change still to be reported, and the one a link change reports.
bool Unreported(std::uint8_t link) {
    return link == LinkLost || link == LinkRestored;
}
std::uint8_t UnreportedBy(const std::uint8_t* linkChange) {
    return linkChange[8] == station::EvtLinkLost ? LinkLost : LinkRestored;
}
// ... with a pay answer's code:
bool ServerPayAnswer(const std::uint8_t* frame) {
    return frame[1] == 8 && frame[2] == station::StationTypeDevice && frame[6] == 0x00 &&
           (frame[8] == station::EvtPayOn || frame[8] == station::EvtPayOff);
}
// The idle answer, the acknowledgement of a command, the Internet state.
bool ServerLinkFrame(const std::uint8_t* frame) {
    return frame[2] == station::StationTypeLink &&
           (frame[1] == 4 || frame[1] == 5 || (frame[1] == 8 && frame[6] == 0x33));
}

// The Internet state: FE 08 01 addr 00 seq 33 state 00 CRC (a queued event of type 1 can look
// the same).
bool ServerInternet(const std::uint8_t* frame) {
    return frame[1] == 8 && frame[2] == station::StationTypeLink &&
           frame[6] == station::EvtInternetState;
}

std::string Bytes(const std::uint8_t* frame) {
    return std::string(reinterpret_cast<const char*>(frame),
                       std::min<std::size_t>(std::size_t{frame[1]} + 2, FrameSize));
}

class RecordingPort final : public station::StationPortIo {
public:
    std::optional<std::size_t> Read(std::uint8_t*, std::size_t,
                                    std::chrono::milliseconds) override {
        return std::nullopt;  // the thread is never started
    }
    bool Write(const std::uint8_t* data, std::size_t size) override {
        CheckStationFrame(data, size, "a malformed frame was written to the station port");
        if (onWrite) onWrite(data, size);
        written.emplace_back(data, data + size);
        return true;
    }
    void Purge() override { ++purges; }

    std::function<void(const std::uint8_t*, std::size_t)> onWrite;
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
            TakeOutcomes(outcomes);
        };
        hooks_.SurGardEventFilter = [this](std::uint8_t code) { return EventFilter(code); };
        port_.onWrite = [this](const std::uint8_t* data, std::size_t size) {
            CheckPortWrite(data, size);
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
            if (header == SwitchHeader) {
                if (at >= size) break;
                Switch(data[at++]);
                continue;
            }
            if (header == MidReadStopHeader) {
                if (at >= size) break;
                nextStop_ = MidReadStop{true, (data[at] & 0x01) != 0, (data[at] & 0x02) != 0};
                ++at;
                continue;
            }
            if (header == OwnPollHeader) {
                BeginRead();
                thread_->StationInBuf = station::SurGardPoll();
                Call(std::size_t{thread_->StationInBuf[1]} + 2, Source::OwnPoll);
                EndRead();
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

            BeginRead();
            if (injectEverySecond_ && reads % 2 == 1) {
                Inject(bytes, present);
            } else {
                thread_->StationInBuf.fill(0);
                std::memcpy(thread_->StationInBuf.data(), bytes, present);
                Call(count, Source::Station);
            }
            ++reads;
            EndRead();
        }
    }

private:
    static_assert(ShortReadLast + 1 == OwnPollHeader && OwnPollHeader + 1 == MidReadStopHeader &&
                  MidReadStopHeader + 1 == SwitchHeader && SwitchHeader + 1 == InternetHeader);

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

        // Byte 6 is the panel's group: the receiver's frames keep it, the station's carry 00.
        const std::uint8_t* n1 = Devices[1].number;
        const Frame events[] = {
            PanelEvent(n1, 8, 0x03, {0x02, 0x11, 0x01}),  // an alarm
            PanelEvent(n1, 8, 0x03, {0x00, 0x12, 0x09}),  // a panic button
            PanelEvent(n1, 8, 0x03, {0x00, 0x12, 0x10}),  // substitution: passes a repeated seq
            PanelEvent(n1, 8, 0x03, {0x00, 0x12, 0xD2}),  // the keep-alive test event
            PanelEvent(n1, 7, 0x01, {0x13, 0x33}),        // a link-type event, seq at [5]
            PanelEvent(n1, 8, 0x7F, {0x00, 0x14, 0x01}),  // its sequence byte lies outside it
            PanelEvent(n1, 32, 0x03, {0x03, 0x15, 0x22, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}),
        };
        for (const Frame& event : events) Queue(table, 1, event);
        PutStationEvent(link_.context, table, 3,
                        PanelEvent(Devices[3].number, 8, 0x03, {0x01, 0x21, 0x03}));
        initial_.assign(table.Records().begin(), table.Records().end());
        for (std::size_t slot = 0; slot < SlotCount; ++slot) {
            linkCandidate_[slot] = initial_[slot].C_Used != 0 && Unreported(initial_[slot].C_Link);
        }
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
        link_.options.SurGardStarted = 0;
        link_.options.SurGardMode = 0;
        generation_ = 0;
        deferredSteps_.clear();
        nextStop_ = {};
        stop_ = {};
        stoppedInCall_ = false;
        surGardSends_ = 0;
        surGardTokens_ = 0;
        handed_.clear();
        outcomes_.clear();
        reportable_.clear();
        owedNotices_.clear();
        droppedNotices_.clear();
        onTheirWay_.clear();
        acknowledgedLines_.clear();
        linkDone_ = {};
        carried_.reset();
    }

    // Bit 0: MultiKTS; 1: the Sur-Gard output runs (the window switched it on before the first
    // read); 2: the installer edition; 3: every second read is injected; 4, 5: the Internet went
    // online, offline (not reported yet); 6: the pay commands' GSM requests are built; 7: the
    // traffic view and the resending of requests are on.
    void SetSwitches(std::uint8_t bits) {
        LinkOptions& o = link_.options;
        o.MultiKTS = bits & 0x01;
        if ((bits >> 1) & 0x01) {
            Do(Step::ModeOn);
            Do(Step::Start);
        }
        o.InstallerEdition = (bits >> 2) & 0x01;
        injectEverySecond_ = (bits >> 3) & 0x01;
        // Changes not reported yet; with both, the later one was to offline.
        internet_.FWentOnline = (bits >> 4) & 0x01;
        internet_.FWentOffline = (bits >> 5) & 0x01;
        internet_.FOffline = internet_.FWentOffline.load();
        internet_.FOnline = internet_.FWentOnline.load() != 0 && internet_.FOffline.load() == 0;
        owedOnline_ = internet_.FWentOnline.load() != 0;
        owedOffline_ = internet_.FWentOffline.load() != 0;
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

    // The window's steps when it switches the output: the station port's mode (switched outside
    // Lock), and the converter attached or detached with SurGardStarted under Lock.
    enum class Step { ModeOn, ModeOff, Start, Stop };

    void Do(Step step) {
        LinkOptions& o = link_.options;
        switch (step) {
            case Step::ModeOn:
                o.SurGardMode = 1;
                break;
            case Step::ModeOff:
                o.SurGardMode = 0;
                break;
            case Step::Start:
                StartOutput();
                break;
            case Step::Stop:
                StopOutput();
                break;
        }
    }

    // The switch of the window, in one of its orders; the steps left for after the next read let
    // that read come between them.
    void Switch(std::uint8_t byte) {
        RunDeferredSteps();  // the window finishes one switch before it begins the next
        static constexpr Step On[] = {Step::ModeOn, Step::Start};
        static constexpr Step Off[] = {Step::ModeOff, Step::Stop};
        static constexpr Step OffStopFirst[] = {Step::Stop, Step::ModeOff};
        static constexpr Step Restart[] = {Step::ModeOn, Step::Stop, Step::Start};
        std::span<const Step> steps;
        switch (byte & 0x03) {
            case 0:
                steps = On;
                break;
            case 1:
                steps = Off;
                break;
            case 2:
                steps = OffStopFirst;
                break;
            default:
                steps = Restart;
                break;
        }
        std::size_t now = (byte >> 2) & 0x03;
        if (now == 0 || now > steps.size()) now = steps.size();
        for (std::size_t i = 0; i < steps.size(); ++i) {
            if (i < now) {
                Do(steps[i]);
            } else {
                deferredSteps_.push_back(steps[i]);
            }
        }
    }

    void RunDeferredSteps() {
        const std::vector<Step> steps = std::move(deferredSteps_);
        deferredSteps_.clear();
        for (const Step step : steps) Do(step);
    }

    // SurGardStart: a converter made anew, attached and announced under Lock.
    void StartOutput() {
        if (link_.options.SurGardStarted.load() != 0) return;
        TableAccess table = link_.table.Access();
        generation_ = ++generations_;
        link_.options.SurGardStarted = 1;
    }

    // SurGardStop: the converter's channel ends and reports everything it was handed, delivered
    // or returned; the window settles with the station thread and detaches the converter, under
    // one hold of Lock.
    void StopOutput() {
        if (link_.options.SurGardStarted.load() == 0) return;
        ConverterEnds();
        TableAccess table = link_.table.Access();
        thread_->SettleSurGard(table);
        Detach();
    }

    void ConverterEnds() {
        reportable_.insert(reportable_.end(), outcomes_.begin(), outcomes_.end());
        outcomes_.clear();
    }

    void Detach() {
        generation_ = 0;
        link_.options.SurGardStarted = 0;
    }

    // The stop in the middle of a read: it comes after the thread's look at the output for the
    // frame being handled, in that look's hold of Lock, as though the window had stopped the
    // output right after it. Whatever the station port got in this read so far was a fault: the
    // read began while the output ran.
    void StopMidRead() {
        stop_.done = true;
        if (port_.written.size() != call_.writes) {
            Broken("the station port was written during a read decided for the Sur-Gard output");
        }
        Detach();
        if (!stop_.modeAfterRead) link_.options.SurGardMode = 0;
        stoppedInCall_ = true;
    }

    void BeginRead() {
        // What the converter did with the events of earlier reads is told from now on.
        reportable_.insert(reportable_.end(), outcomes_.begin(), outcomes_.end());
        outcomes_.clear();
        stop_ = nextStop_;
        nextStop_ = {};
    }

    void EndRead() {
        CheckAfterRead();
        const MidReadStop stop = stop_;
        stop_ = {};
        // A switch the window was in the middle of is finished first.
        RunDeferredSteps();
        if (stop.armed) {
            // A read that never asked the hooks: the output stops after it.
            if (!stop.done) StopOutput();
            link_.options.SurGardMode = 0;
        }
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
            owedOnline_ = true;
        } else if (!online && internet_.FOffline.load() == 0) {
            internet_.FOffline = 1;
            internet_.FOnline = 0;
            internet_.FWentOffline = 1;
            owedOffline_ = true;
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
            if (Call(count, Source::Injected)) return;
        }
        Broken("an injected request was still refused after the awaited frame was given up");
    }

    // One call of the read handler, with what it began with kept for the checks after it.
    bool Call(std::size_t count, Source source) {
        call_.source = source;
        call_.running = link_.options.SurGardStarted.load() != 0;
        // No frame can follow the first one when fewer bytes came than a second frame's start.
        call_.oneFrame = count < std::size_t{thread_->StationInBuf[1]} + 4;
        call_.writes = port_.written.size();
        call_.handed = handed_.size();
        call_.out = thread_->StationOutBuf;
        call_.ackAwaited = thread_->StationAckAwaited.load();
        call_.resends = thread_->AckResendCount;
        call_.lastAddr = thread_->LastEventAddr;
        call_.lastSeq = thread_->LastEventSeq;
        call_.in = thread_->StationInBuf;
        call_.count = std::min(count, FrameSize);
        call_.wentOnline = internet_.FWentOnline.load() != 0;
        call_.wentOffline = internet_.FWentOffline.load() != 0;
        stoppedInCall_ = false;
        std::vector<DeviceRecord> before;
        {
            const TableAccess table = link_.table.Access();
            if (source == Source::OwnPoll && !call_.running) {
                before.assign(table.Records().begin(), table.Records().end());
            }
            NoteQueuedBelowType3(table);
            for (std::size_t slot = 0; slot < SlotCount; ++slot) {
                call_.links[slot] = table[slot].C_Link;
            }
        }
        const bool handled = thread_->HandlerCOMRead(count, source);
        CheckCall(before);
        return handled;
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

    // The queued events whose bytes 3..5 are not their device's number (below type 3 the output
    // fills in two of them), with the device they wait in: the converter cannot look into the
    // table (the thread holds Lock when it hands over), and only the harness adds events, never
    // during a call.
    void NoteQueuedBelowType3(const TableAccess& table) {
        queuedBelowType3_.clear();
        for (std::size_t slot = 0; slot < SlotCount; ++slot) {
            const DeviceRecord& record = table[slot];
            if (record.C_Used == 0) continue;
            const int count = StationQueueCount(record);
            for (int i = 0; i < count; ++i) {
                const std::uint8_t* queued = record.StationQueue[(record.C_QRd + i) % QueueDepth];
                if (queued[2] == station::StationTypeDevice) continue;
                Frame frame{};
                std::memcpy(frame.data(), queued, FrameSize);
                queuedBelowType3_.push_back(
                    {std::string(reinterpret_cast<const char*>(record.C_Num), 3), frame});
            }
        }
    }

    // The device whose report `frame` is: a device frame names it; below type 3 only an event
    // handed over with a token is a device's (a queued one); the idle answer, the acknowledgement
    // of a command and the Internet state are nobody's. An event that two devices' queues hold
    // alike (their numbers differ only in the byte the sequence took) names neither.
    std::optional<std::string> DeviceOfReport(const Frame& frame, std::uint64_t token) const {
        if (frame[2] == station::StationTypeDevice) {
            return std::string(reinterpret_cast<const char*>(&frame[3]), 3);
        }
        if (token == 0) return std::nullopt;
        std::optional<std::string> device;
        bool held = false;
        for (const QueuedEvent& queued : queuedBelowType3_) {
            if (!HeadMadeInto(queued.frame.data(), frame.data(), true)) continue;
            if (held && device != queued.number) return std::nullopt;
            held = true;
            device = queued.number;
        }
        if (!held) Broken("an event went to the Sur-Gard output that no queue held");
        return device;
    }

    // The used slot of `records` whose device is numbered as `frame` says.
    static std::optional<std::size_t> SlotNumbered(std::span<const DeviceRecord> records,
                                                   const std::uint8_t* frame) {
        for (std::size_t slot = 0; slot < records.size(); ++slot) {
            const DeviceRecord& record = records[slot];
            if (record.C_Used != 0 && std::memcmp(record.C_Num, &frame[3], 3) == 0) return slot;
        }
        return std::nullopt;
    }
    // The used device numbered as `frame` says.
    static const DeviceRecord* DeviceOf(const TableAccess& table, const std::uint8_t* frame) {
        const std::optional<std::size_t> slot = SlotNumbered(table.Records(), frame);
        return slot ? &table[*slot] : nullptr;
    }

    // `frame` was made from the oldest event of a device's queue, which is still there: the same
    // bytes but for the group and sequence bytes the output fills in (and the CRC); a panic code
    // may have become an alarm. The device is not looked up by number: below type 3 those bytes
    // are the ones the output fills in.
    bool AtHeadOfItsQueue(const TableAccess& table, const std::uint8_t* frame) const {
        for (std::size_t slot = 0; slot < SlotCount; ++slot) {
            const DeviceRecord& record = table[slot];
            if (record.C_Used == 0 || StationQueueCount(record) == 0) continue;
            if (HeadMadeInto(record.StationQueue[record.C_QRd], frame)) return true;
        }
        return false;
    }

    // `groupKept`: the frame was made for the receiver, which keeps the group byte.
    bool HeadMadeInto(const std::uint8_t* head, const std::uint8_t* frame,
                      bool groupKept = false) const {
        const std::size_t length = head[1];
        if (length != frame[1] || length > LongestLength) return false;
        const std::size_t type = head[2];
        for (std::size_t i = 0; i <= length; ++i) {
            if ((i == type + 3 && !groupKept) || i == type + 4) continue;
            const bool panicAsAlarm =
                type == station::StationTypeDevice && i == 8 && head[i] == station::CodePanic &&
                frame[i] == station::CodeAlarm && link_.options.MultiKTS.load() != 0;
            if (head[i] != frame[i] && !panicAsAlarm) return false;
        }
        return true;
    }

    // The Sur-Gard converter the harness plays (see the head comment).
    station::SurGardHandOver SurGardSend(const Frame& frame, std::size_t length,
                                         std::uint64_t token, std::size_t acknowledgedLines) {
        CheckStationFrame(frame.data(), length, "a malformed frame went to the Sur-Gard output");
        // The converter is detached under Lock when the output stops; the thread hands over
        // under that lock, so a stopped output is never handed anything.
        if (generation_ == 0 || link_.options.SurGardStarted.load() == 0) {
            Broken("the Sur-Gard output got a frame while it was stopped");
        }
        ++surGardSends_;
        const std::string number(reinterpret_cast<const char*>(&frame[3]), 3);
        const std::optional<std::string> device = DeviceOfReport(frame, token);
        const std::string bytes(reinterpret_cast<const char*>(frame.data()), length);
        handed_.push_back(bytes);
        const std::size_t lines =
            station::BuildSurGardLines(std::span<const std::uint8_t>(frame.data(), length), 99, 1)
                .size();
        // A queued event can look the same; it always comes with a token.
        const bool notice = length == 10 && frame[2] == station::StationTypeDevice &&
                            (frame[8] == 0x2E || frame[8] == 0x2F);
        if (device && onTheirWay_.count(*device) != 0) {
            Broken("a device got an event while one of its events was on its way");
        }
        const auto kept = acknowledgedLines_.find(bytes);
        if (acknowledgedLines != (kept == acknowledgedLines_.end() ? 0 : kept->second)) {
            Broken("an event was handed over again without the lines its receiver acknowledged");
        }
        if (notice) {
            owedNotices_.erase(number);
            droppedNotices_.erase(number);
        }
        if (token == 0 && ServerLinkChange(frame.data())) {
            // The receiver has it now (a queued event that looks the same comes with a token).
            CheckNotReportedTwice(frame.data(), false);
            if (const std::optional<std::size_t> slot = SlotNumbered(frame.data())) {
                if (linkCandidate_[*slot]) linkDone_[*slot] = true;
            }
        }
        if (token == 0) {
            if (notice) Broken("a servicing notice was handed over without a token");
            return station::SurGardHandOver::Queued;
        }
        if (lines <= acknowledgedLines) {
            acknowledgedLines_.erase(bytes);
            return station::SurGardHandOver::NoLines;
        }
        if (device) onTheirWay_.insert(*device);
        Outcome outcome{token, device.value_or(std::string()), bytes, notice};
        outcome.handedLines = acknowledgedLines;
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

    // What the converter reports at a settling. A stop planned in the middle of the read comes
    // right after the first one, the settling of the thread's first frame decided for the output
    // (the one before a hand-over follows it in its own hold of Lock, where the window cannot
    // come in): the converter's channel ends, everything is reported, and it is detached.
    void TakeOutcomes(station::SurGardOutcomes& outcomes) {
        if (generation_ == 0) return;  // no converter attached: nothing reports, none runs
        const bool stop = stop_.armed && !stop_.done && !stop_.fromFilter;
        if (stop) ConverterEnds();
        outcomes.generation = generation_;
        for (const Outcome& outcome : reportable_) {
            if (outcome.returned) {
                outcomes.returned.push_back({outcome.token, outcome.acknowledgedLines});
                if (outcome.notice) {
                    owedNotices_[outcome.number] = {outcome.bytes, false,
                                                    "a returned servicing notice was lost"};
                }
            } else {
                outcomes.delivered.push_back(outcome.token);
            }
            onTheirWay_.erase(outcome.number);
        }
        reportable_.clear();
        if (stop) StopMidRead();
    }

    // The converter's filter: its keep-alive test event passes even when it repeats the last
    // sequence. It is asked about frames decided for the output only; a stop planned from here
    // takes the converter away before it reported anything.
    bool EventFilter(std::uint8_t code) {
        if (generation_ == 0 && !stoppedInCall_) {
            Broken("the Sur-Gard event filter was asked about a frame for the station port");
        }
        if (stop_.armed && !stop_.done && stop_.fromFilter) {
            DropUntold();
            StopMidRead();
        }
        return generation_ != 0 && code == 0xD2;
    }

    // The converter goes before it told what became of the events it was handed: the thread
    // learns nothing of them, so they all count as returned with the lines it knew of, and a
    // notice among them is owed once the thread has let them go.
    void DropUntold() {
        ConverterEnds();
        for (const Outcome& outcome : reportable_) {
            if (outcome.handedLines == 0) {
                acknowledgedLines_.erase(outcome.bytes);
            } else {
                acknowledgedLines_[outcome.bytes] = outcome.handedLines;
            }
            if (outcome.notice) droppedNotices_[outcome.number] = outcome.bytes;
        }
        reportable_.clear();
        onTheirWay_.clear();
    }

    void CheckPortWrite(const std::uint8_t* data, std::size_t size) {
        if (link_.options.SurGardMode.load() != 0) {
            Broken("the station port was written while it is closed for the Sur-Gard output");
        }
        // Only a frame made for the receiver carries the panel's group.
        if (size > 7 && data[2] == station::StationTypeDevice && data[6] != 0x00) {
            Broken("a device event reached the station port with the panel's group in byte 6");
        }
        if (ServerLinkChange(data)) CheckNotReportedTwice(data, true);
        if (ServerNotice(data)) {
            // In the station's hands now: it acknowledges it, or has it four times.
            const std::string number(reinterpret_cast<const char*>(&data[3]), 3);
            owedNotices_.erase(number);
            droppedNotices_.erase(number);
        }
    }

    // A notice that no output has is owed: raised again until it is handed over again (or goes
    // to the station); what is owed may also be a queued event that looks like one, still at the
    // head of its queue.
    void CheckOwedNotices(const TableAccess& table) const {
        for (const auto& [number, owed] : owedNotices_) {
            bool kept = false;
            for (std::size_t slot = 0; slot < SlotCount && !kept; ++slot) {
                const DeviceRecord& record = table[slot];
                if (record.C_Used == 0 || std::memcmp(record.C_Num, number.data(), 3) != 0) {
                    continue;
                }
                kept = record.PendingProgEvent != 0;
                if (!kept && StationQueueCount(record) != 0) {
                    // A frame made for the station carries 00 for the queued event's group.
                    const std::uint8_t* head = record.StationQueue[record.C_QRd];
                    kept =
                        std::memcmp(head, owed.bytes.data(), 6) == 0 &&
                        (owed.forStation || head[6] == static_cast<std::uint8_t>(owed.bytes[6])) &&
                        head[8] == static_cast<std::uint8_t>(owed.bytes[8]);
                }
            }
            if (!kept) Broken(owed.what);
        }
    }

    bool WentOut(const std::string& bytes) const {
        for (std::size_t i = call_.writes; i < port_.written.size(); ++i) {
            if (std::string(port_.written[i].begin(), port_.written[i].end()) == bytes) return true;
        }
        return Handed(bytes);
    }

    bool Handed(const std::string& bytes) const {
        for (std::size_t i = call_.handed; i < handed_.size(); ++i) {
            if (handed_[i] == bytes) return true;
        }
        return false;
    }

    // A notice for the device numbered as `frame` went to either output in this call.
    bool NoticeWentOut(const std::uint8_t* frame) const {
        const auto same = [&](const std::uint8_t* sent) {
            return ServerNotice(sent) && std::memcmp(&sent[3], &frame[3], 3) == 0;
        };
        for (std::size_t i = call_.writes; i < port_.written.size(); ++i) {
            if (same(port_.written[i].data())) return true;
        }
        for (std::size_t i = call_.handed; i < handed_.size(); ++i) {
            if (same(reinterpret_cast<const std::uint8_t*>(handed_[i].data()))) return true;
        }
        return false;
    }

    // The frame last made in this call reached no output (the one it was made for stopped, or
    // the station port was closing): what it reports is still to be reported.
    void CheckGivenBack(const TableAccess& table, const Frame& out) {
        const std::uint8_t* frame = out.data();
        if (ServerNotice(frame)) {
            owedNotices_[std::string(reinterpret_cast<const char*>(&frame[3]), 3)] = {
                Bytes(frame), true,
                "a servicing notice made for an output that did not take it was lost"};
            return;
        }
        if (ServerLinkChange(frame)) {
            // Whichever output it was made for, its link change goes back; in a read of one
            // frame that began while the output ran, the frame that went nowhere was made for
            // the receiver, otherwise it may have been made for the station while the port was
            // closing.
            const DeviceRecord* record = DeviceOf(table, frame);
            if ((record == nullptr || record->C_Link != UnreportedBy(frame)) &&
                !AtHeadOfItsQueue(table, frame)) {
                if (call_.running && call_.oneFrame) {
                    Broken(
                        "a link change made for the stopped Sur-Gard output is not to be "
                        "reported again");
                }
                Broken("a link change that no output took is not to be reported again");
            }
            return;
        }
        // What the station asked for goes again when it asks again.
        if (ServerLinkFrame(frame) || ServerPayAnswer(frame)) return;
        if (!AtHeadOfItsQueue(table, frame)) {
            Broken("an event made for an output that did not take it left its queue");
        }
    }

    // The read's first frame is whole and sound, so that the handler acts on it.
    bool FirstFrameValid() const {
        const Frame& first = call_.in;
        const std::size_t length = first[1];
        return first[0] == StationMarker && length + 2 <= call_.count && length + 2 <= FrameSize &&
               OwnCrc8(first.data(), length + 1) == first[length + 1];
    }

    // The frame the station owed the acknowledgement of when the call began is not the one it
    // owes now. The bytes alone do not tell: one made anew after a give-back can repeat them
    // (its sequence counts on from a frame that went nowhere). A first frame the handler acts on
    // settles it while the output runs (the look at it gives the awaited frame back), with the
    // acknowledgement, and after the third resend; any other resends it, to the station (still
    // awaited) or to a closing port (which gets nothing more, so nothing is awaited). The own
    // poll that found the output stopped is dropped untouched.
    bool AwaitedSettled(bool awaited, const Frame& out) const {
        if (!(awaited && out == call_.out)) return true;
        if (!FirstFrameValid() || (call_.source == Source::OwnPoll && !call_.running)) {
            return false;
        }
        return call_.running || Acknowledges() || call_.resends >= station::MaxStationResends;
    }

    // The read's first frame has the shape of the acknowledgement the station owed.
    bool Acknowledges() const {
        const Frame& first = call_.in;
        return first[1] == 5 && first[2] == station::StationTypeLink &&
               first[3] == call_.lastAddr && first[5] == call_.lastSeq;
    }

    // The frame the station owed the acknowledgement of when the call began is awaited no more:
    // true when the station is done with it (it acknowledged it, or had it four times), false
    // when it was given back (the output switched to the receiver, or the port closed for it).
    // The read's first frame decides, as an invalid one would have left everything as it was:
    // while the output runs the look at it gives the awaited frame back first; otherwise the
    // acknowledgement is done with it, and so is any frame after the third resend; any other
    // frame resends it, which either reaches the station (where a frame that follows may
    // acknowledge it) or finds the port closing.
    bool AwaitedDoneWith() const {
        if (call_.running) return false;
        if (Acknowledges() || call_.resends >= station::MaxStationResends) return true;
        const std::string bytes = Bytes(call_.out.data());
        for (std::size_t i = call_.writes; i < port_.written.size(); ++i) {
            if (std::string(port_.written[i].begin(), port_.written[i].end()) == bytes) {
                return true;
            }
        }
        return false;
    }

    // A link change for the device numbered as `frame` with the same code went to either output
    // in this call.
    bool LinkChangeWentOut(const std::uint8_t* frame) const {
        const auto same = [&](const std::uint8_t* sent) {
            return ServerLinkChange(sent) && std::memcmp(&sent[3], &frame[3], 3) == 0 &&
                   sent[8] == frame[8];
        };
        for (std::size_t i = call_.writes; i < port_.written.size(); ++i) {
            if (same(port_.written[i].data())) return true;
        }
        for (std::size_t i = call_.handed; i < handed_.size(); ++i) {
            if (same(reinterpret_cast<const std::uint8_t*>(handed_[i].data()))) return true;
        }
        return false;
    }

    // The used slot of the device numbered as `frame` says (no call changes a number).
    std::optional<std::size_t> SlotNumbered(const std::uint8_t* frame) const {
        return SlotNumbered(initial_, frame);
    }

    // A link change goes out to the station (`toStation`) or to the receiver: it is not one an
    // output was done with, which would report it twice. In a call the output did not run for,
    // the one the station owed the acknowledgement of when the call began cannot have been given
    // back (that takes a closing port, which gets nothing more): another change of its device
    // means the station was done with it.
    void CheckNotReportedTwice(const std::uint8_t* frame, bool toStation) {
        const std::optional<std::size_t> slot = SlotNumbered(frame);
        if (!slot || !linkCandidate_[*slot]) return;
        bool done = linkDone_[*slot];
        const std::uint8_t* had = call_.out.data();
        if (!call_.running && call_.ackAwaited != 0 && ServerLinkChange(had) &&
            std::memcmp(&had[3], &frame[3], 3) == 0 && Bytes(had) != Bytes(frame) &&
            !Unreported(call_.links[*slot])) {
            done = true;
        }
        if (!done) return;
        if (toStation) {
            // A queued event can look the same; it stays at the head of its queue until the
            // station is done with it.
            const TableAccess table = link_.table.Access();
            if (AtHeadOfItsQueue(table, frame)) return;
        }
        Broken("a link change an output was done with was reported again");
    }

    // Link changes: the one the station owed the acknowledgement of when the output switched to
    // the receiver, or when the port closed for it, is handed to the receiver or put back to be
    // reported; one an output was done with is never to be reported again.
    void CheckLinkChanges(const TableAccess& table, bool awaited) {
        const Frame& out = thread_->StationOutBuf;
        const std::uint8_t* had = call_.out.data();
        if (call_.ackAwaited != 0 && ServerLinkChange(had) && AwaitedSettled(awaited, out)) {
            const std::optional<std::size_t> slot = SlotNumbered(had);
            if (AwaitedDoneWith()) {
                // Whether it was the server's or a queued event that looks the same: a change
                // taken for reporting and not awaited was done with.
                if (slot && linkCandidate_[*slot] && !Unreported(call_.links[*slot])) {
                    linkDone_[*slot] = true;
                }
            } else {
                const bool back = slot && table[*slot].C_Link == UnreportedBy(had);
                if (!back && !LinkChangeWentOut(had) && !AtHeadOfItsQueue(table, had)) {
                    Broken(call_.running
                               ? "a link change the station did not acknowledge was lost when "
                                 "the output switched to the receiver"
                               : "a link change the station did not acknowledge was lost when "
                                 "the port closed for the receiver");
                }
            }
        }
        for (std::size_t slot = 0; slot < SlotCount; ++slot) {
            if (!linkCandidate_[slot]) continue;
            const DeviceRecord& record = table[slot];
            if (Unreported(record.C_Link)) {
                if (linkDone_[slot]) {
                    Broken("a link change an output was done with is to be reported again");
                }
                continue;
            }
            // Taken for reporting and not awaited from the station: an output took it (one that
            // went nowhere was put back, see CheckGivenBack).
            const bool pending = awaited && ServerLinkChange(out.data()) &&
                                 std::memcmp(&out[3], record.C_Num, 3) == 0;
            if (!pending) linkDone_[slot] = true;
        }
    }

    // The Internet check's changes: each one the station was not done with has its flag raised
    // (by the check, or again by the thread when the frame that took it went nowhere or the
    // output switched before the station acknowledged it), or is in the Internet frame the
    // station owes the acknowledgement of.
    void CheckInternetChanges(bool awaited) {
        const Frame& out = thread_->StationOutBuf;
        bool backOnline = false;
        bool backOffline = false;
        // The frame carried_ stands for is the one the station owed when the call began.
        if (carried_ && AwaitedSettled(awaited, out)) {
            if (AwaitedDoneWith()) {
                // Told: a flag raised when the call began is a change the check made since.
                if (carried_->online) owedOnline_ = call_.wentOnline;
                if (carried_->offline) owedOffline_ = call_.wentOffline;
            } else {
                backOnline = carried_->online;
                backOffline = carried_->offline;
            }
            carried_.reset();
        }
        if (awaited && ServerInternet(out.data()) && !carried_) {
            // Made in this call: it took the flags raised then, those raised again included.
            carried_ = CarriedInternet{Bytes(out.data()), call_.wentOnline || backOnline,
                                       call_.wentOffline || backOffline};
        }
        const bool online = internet_.FWentOnline.load() != 0 || (carried_ && carried_->online);
        const bool offline = internet_.FWentOffline.load() != 0 || (carried_ && carried_->offline);
        if ((owedOnline_ && !online) || (owedOffline_ && !offline)) {
            Broken("an Internet change the station was not told of is not to be reported again");
        }
    }

    void CheckCall(const std::vector<DeviceRecord>& recordsBefore) {
        const LinkOptions& o = link_.options;
        const bool installer = o.InstallerEdition.load() != 0;
        const std::size_t writes = port_.written.size() - call_.writes;
        const bool ownPoll = call_.source == Source::OwnPoll;
        if (ownPoll && writes != 0) {
            Broken("the station port was written in answer to the thread's own poll");
        }
        if (writes > FramesPerRead) Broken("the station port got more frames than the read held");
        if (call_.running && !stoppedInCall_ && writes != 0) {
            Broken("the station port was written during a read decided for the Sur-Gard output");
        }
        if (call_.running && call_.oneFrame && writes != 0) {
            Broken("the station port got the frame made for the stopped Sur-Gard output");
        }

        const Frame& out = thread_->StationOutBuf;
        if (ownPoll && !call_.running) {
            if (handed_.size() != call_.handed || out != call_.out ||
                thread_->StationAckAwaited.load() != call_.ackAwaited ||
                thread_->AckResendCount != call_.resends ||
                thread_->LastEventAddr != call_.lastAddr ||
                thread_->LastEventSeq != call_.lastSeq) {
                Broken("the thread's own poll was answered after the output had stopped");
            }
        }

        const TableAccess table = link_.table.Access();
        if (!recordsBefore.empty()) {
            const auto records = table.Records();
            if (std::memcmp(records.data(), recordsBefore.data(),
                            records.size() * sizeof(DeviceRecord)) != 0) {
                Broken("the thread's own poll changed the table after the output had stopped");
            }
        }
        if (!installer) {
            const bool awaited = thread_->StationAckAwaited.load() != 0;
            if (out != call_.out) {
                const std::string bytes = Bytes(out.data());
                if (call_.running && !stoppedInCall_ && !Handed(bytes)) {
                    Broken("a frame made for the running Sur-Gard output was not handed over");
                }
                if (!awaited && !WentOut(bytes)) CheckGivenBack(table, out);
            }
            CheckLinkChanges(table, awaited);
            CheckInternetChanges(awaited);
            // The station had a notice and owed its acknowledgement when the output switched to
            // the receiver: the station gets nothing more, the receiver gets it.
            if (call_.running && call_.ackAwaited != 0 && ServerNotice(call_.out.data()) &&
                !(awaited && out == call_.out) && !NoticeWentOut(call_.out.data())) {
                owedNotices_[std::string(reinterpret_cast<const char*>(&call_.out[3]), 3)] = {
                    Bytes(call_.out.data()), true,
                    "a servicing notice the station did not acknowledge was lost when the output "
                    "switched to the receiver"};
            }
        }
        // The notices of a converter taken away are the thread's until it lets its events in
        // flight go; from then on they are owed.
        if (!droppedNotices_.empty() && thread_->SurGardEventsInFlight(table) == 0) {
            for (const auto& [number, bytes] : droppedNotices_) {
                owedNotices_[number] = {
                    bytes, false,
                    "a servicing notice on its way to a converter taken away was lost"};
            }
            droppedNotices_.clear();
        }
        CheckOwedNotices(table);
        // An event on its way to the receiver waits at the head of its queue until the
        // receiver's answer is told.
        for (const std::vector<Outcome>* list : {&outcomes_, &reportable_}) {
            for (const Outcome& outcome : *list) {
                if (outcome.notice) continue;
                const auto* frame = reinterpret_cast<const std::uint8_t*>(outcome.bytes.data());
                if (!AtHeadOfItsQueue(table, frame)) {
                    Broken("an event on its way to the Sur-Gard receiver left its queue");
                }
            }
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
            CheckOwedNotices(table);
        }
        if (thread_->StationAckAwaited.load() > 1) Broken("StationAckAwaited out of range");
        if (thread_->AckResendCount > station::MaxStationResends) Broken("too many resends");

        const LinkOptions& o = link_.options;
        if (o.InstallerEdition.load() != 0 && (!port_.written.empty() || surGardSends_ != 0)) {
            Broken("the installer edition sent something to the station");
        }
        // Which output each frame went to is checked at each call and each hand-over (the
        // output switches within a run).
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

    // The converter attached now (0: none, the output is stopped); each start makes a new one.
    std::uint64_t generation_ = 0;
    std::uint64_t generations_ = 0;
    // The window's steps left for after the next read.
    std::vector<Step> deferredSteps_;
    // A stop in the middle of a read: planned for the next read, and the one of this read.
    struct MidReadStop {
        bool armed = false;
        bool fromFilter = false;
        bool modeAfterRead = false;
        bool done = false;
    };
    MidReadStop nextStop_;
    MidReadStop stop_;
    bool stoppedInCall_ = false;
    struct QueuedEvent {
        std::string number;
        Frame frame{};
    };
    std::vector<QueuedEvent> queuedBelowType3_;
    // What the handler began its present call with.
    struct CallStart {
        Source source = Source::Station;
        bool running = false;
        bool oneFrame = false;
        std::size_t writes = 0;
        std::size_t handed = 0;
        Frame out{};
        std::uint8_t ackAwaited = 0;
        std::uint8_t resends = 0;
        std::uint8_t lastAddr = 0;
        std::uint8_t lastSeq = 0;
        // The bytes handed over and how many the handler is told came; the first frame begins
        // at byte 0.
        Frame in{};
        std::size_t count = 0;
        // The Internet check's change flags, and each device's link state.
        bool wentOnline = false;
        bool wentOffline = false;
        std::array<std::uint8_t, SlotCount> links{};
    };
    CallStart call_;

    // What the converter the harness plays did with an event handed over with a token.
    struct Outcome {
        std::uint64_t token = 0;
        std::string number;  // the device's three number bytes
        std::string bytes;   // the frame as handed over
        bool notice = false;
        bool returned = false;
        std::size_t acknowledgedLines = 0;
        std::size_t handedLines = 0;  // acknowledged when it was handed over
    };
    // A servicing notice no output has (by device number): the frame as it was made, whether
    // it may have been made for the station (with a queued event's group cleared, should it be
    // one), and what its loss means.
    struct OwedNotice {
        std::string bytes;
        bool forStation = false;
        const char* what = "";
    };
    // Hand-overs with a token so far; every frame handed over (as handed); the outcomes of this
    // read, and those told at the next settling; the devices (by number) whose events are on
    // their way; the notices owed; the notices of a converter taken away, still the thread's
    // (by device number); the lines acknowledged of each returned event (by its bytes).
    std::size_t surGardTokens_ = 0;
    std::vector<std::string> handed_;
    std::vector<Outcome> outcomes_;
    std::vector<Outcome> reportable_;
    std::set<std::string> onTheirWay_;
    std::map<std::string, OwedNotice> owedNotices_;
    std::map<std::string, std::string> droppedNotices_;
    std::map<std::string, std::size_t> acknowledgedLines_;

    // The devices that begin with a link change to report (the harness never changes a link, so
    // each reports that one change), and those whose change an output was done with: the station
    // acknowledged it or had it four times, or the receiver took it.
    std::array<bool, SlotCount> linkCandidate_{};
    std::array<bool, SlotCount> linkDone_{};
    // The Internet check's changes the station was not done with (its flag was raised, and no
    // frame that reported it was acknowledged or sent four times), and the Internet frame the
    // station owes the acknowledgement of, with the changes it reports.
    bool owedOnline_ = false;
    bool owedOffline_ = false;
    struct CarriedInternet {
        std::string bytes;
        bool online = false;
        bool offline = false;
    };
    std::optional<CarriedInternet> carried_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Harness harness;
    harness.Run(data, size);
    return 0;
}
