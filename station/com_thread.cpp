#include "station/com_thread.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/device_cipher.h"
#include "core/gsm_requests.h"
#include "core/link_frames.h"
#include "core/station_queue.h"
#include "station/station_frames.h"

namespace kv::station {

namespace {

std::array<std::uint8_t, 3> NumberOf(const DeviceRecord& record) {
    return {record.C_Num[0], record.C_Num[1], record.C_Num[2]};
}

}  // namespace

TCOMThread::TCOMThread(LinkContext& link, ComInjectQueue& inject, StationPortIo& port,
                       StationHooks& hooks, InternetChange& internet)
    : link_(link), inject_(inject), port_(port), hooks_(hooks), internet_(internet) {}

TCOMThread::~TCOMThread() {
    Stop();
}

void TCOMThread::Start() {
    if (thread_.joinable()) return;
    thread_ = std::jthread([this](std::stop_token stop) { Execute(stop); });
}

// Started once Lock is held and read once it is released again, so that it measures the hold
// (the index's look at what the access wrote included), not the wait for the lock.
class TCOMThread::HoldClock {
public:
    explicit HoldClock(TCOMThread& thread) : thread_(thread) {}
    ~HoldClock() {
        if (started_) thread_.heldThisCall_ += std::chrono::steady_clock::now() - start_;
    }
    HoldClock(const HoldClock&) = delete;
    HoldClock& operator=(const HoldClock&) = delete;
    void Start() {
        start_ = std::chrono::steady_clock::now();
        started_ = true;
    }

private:
    TCOMThread& thread_;
    std::chrono::steady_clock::time_point start_{};
    bool started_ = false;
};

void TCOMThread::Stop() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    link_.table.StationWork.Notify();
    thread_.join();
    thread_ = std::jthread();
}

void TCOMThread::Pause(std::chrono::milliseconds duration) {
    if (duration.count() <= 0) return;
    std::unique_lock lock(pauseMutex_);
    // Ends early when the thread is asked to stop; a test calling in directly just waits.
    pauseWake_.wait_for(lock, stop_, duration, [] { return false; });
}

void TCOMThread::Execute(std::stop_token stop) {
    stop_ = stop;
    const LinkOptions& o = link_.options;
    if (o.InstallerEdition.load() == 0 && o.SurGardMode.load() == 0) port_.Purge();
    ClearAckWait();
    while (!stop.stop_requested()) {
        RunPass(stop);
        Passes.fetch_add(1);
    }
}

void TCOMThread::RunPass(std::stop_token stop) {
    const LinkOptions& o = link_.options;
    const Timing& timing = link_.timing;

    const bool portRead = o.InstallerEdition.load() == 0 && o.SurGardMode.load() == 0;

    // A request the server injected: taken before anything is read, without a pause. While the
    // station owes an acknowledgement, it is heard first for as long as a resend would pause:
    // the acknowledgement of a pay answer is usually on its way when that answer's GSM request
    // comes, and taking the request first would count it as a foreign frame and send the answer
    // again. Only a station that stays silent meanwhile sees the request count as one.
    if (const std::optional<Frame> request = inject_.Front()) {
        if (StationAckAwaited.load() != 0 && portRead && !SurGardRunning()) {
            StationInBuf.fill(0);
            const std::optional<std::size_t> count =
                port_.Read(StationInBuf.data(), FrameSize, timing.stationResendPause);
            if (count && *count > 0) {
                HandlerCOMRead(*count);
                return;
            }
        }
        const std::size_t size =
            std::min<std::size_t>(static_cast<std::size_t>((*request)[1]) + 2, FrameSize);
        StationInBuf.fill(0);
        std::memcpy(StationInBuf.data(), request->data(), size);
        if (HandlerCOMRead(size, FrameSource::Injected)) inject_.PopFront();
        return;
    }

    // The Sur-Gard output: no port is read, the thread polls the devices itself, paced by the
    // receiver: while a pass finds something and the output has room the next one follows at
    // once, otherwise the thread waits until there is something to do.
    if (SurGardRunning()) {
        StationInBuf = SurGardPoll();
        surGardMore_ = false;
        HandlerCOMRead(static_cast<std::size_t>(StationInBuf[1]) + 2, FrameSource::OwnPoll);
        if (!surGardMore_) WaitForStationWork(stop);
        return;
    }

    if (!portRead) {
        // No port to read: wait for an injected request or the next look at the switches.
        inject_.WaitPending(timing.stationFirstByteWait);
        return;
    }

    StationInBuf.fill(0);
    const std::optional<std::size_t> count =
        port_.Read(StationInBuf.data(), FrameSize, timing.stationFirstByteWait);
    if (stop.stop_requested()) return;
    if (count && *count > 0) {
        HandlerCOMRead(*count);
    } else if (!count) {
        // A closed or failing port reads as nothing; wait instead of spinning on it.
        inject_.WaitPending(timing.stationFirstByteWait);
    }
    Pause(timing.stationPassPause);
}

void TCOMThread::WaitForStationWork(std::stop_token stop) {
    // The time limit only bounds how late a switch of the options without a notification (the
    // output stopped) is noticed.
    link_.table.StationWork.WaitFor(link_.timing.stationFirstByteWait, [&] {
        return stop.stop_requested() || !SurGardRunning() || inject_.Waiting() != 0;
    });
}

bool TCOMThread::HandlerCOMRead(std::size_t count, FrameSource source) {
    count = std::min(count, FrameSize);
    heldThisCall_ = {};

    bool handled = true;
    std::size_t offset = 0;
    int followers = 0;
    while (true) {
        Frame frame{};
        const std::size_t available = count - offset;
        std::memcpy(frame.data(), StationInBuf.data() + offset, available);
        // Only the first frame is the injected request or the own poll; the rest were read.
        const Outcome outcome =
            HandleFrame(frame, available, offset == 0 ? source : FrameSource::Station);
        if (offset == 0 && outcome.deferred) handled = false;
        if (!outcome.valid) break;

        // The next frame of the same read, if one begins right after this one and ends within
        // the bytes read; while an acknowledgement is awaited only acknowledgements are taken.
        offset += static_cast<std::size_t>(frame[1]) + 2;
        bool next = false;
        while (offset + 1 < count && StationInBuf[offset] == MarkerStation) {
            const std::size_t size = static_cast<std::size_t>(StationInBuf[offset + 1]) + 2;
            if (offset + size > count) break;
            if (StationAckAwaited.load() != 0 && size != 7) {
                offset += size;
                continue;
            }
            next = true;
            break;
        }
        if (!next || followers >= 2) break;
        ++followers;
    }
    StationInBuf.fill(0);
    if (heldThisCall_.count() > 0) {
        const auto held = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(heldThisCall_).count());
        LockHeld.calls.fetch_add(1);
        LockHeld.totalNs.fetch_add(held);
        std::uint64_t most = LockHeld.maxNs.load();
        while (held > most && !LockHeld.maxNs.compare_exchange_weak(most, held)) {
        }
    }
    return handled;
}

TCOMThread::Outcome TCOMThread::HandleFrame(Frame& frame, std::size_t available,
                                            FrameSource source) {
    Outcome outcome;
    link_.trace.TraceComFrame(frame, true);
    if (!StationFrameValid(frame, available)) return outcome;
    outcome.valid = true;
    const std::uint8_t length = frame[1];
    const bool fromStation = source != FrameSource::OwnPoll;
    const bool awaitedAck = length == 5 && frame[2] == StationTypeLink &&
                            frame[3] == LastEventAddr && frame[5] == LastEventSeq;

    // The station's own frame while it owes an acknowledgement: the awaited frame (always one
    // made for the station port) goes again, without Lock; the port's mode is looked at when it
    // is written.
    if (fromStation && StationAckAwaited.load() != 0 && !awaitedAck &&
        AckResendCount < MaxStationResends && !SurGardRunning()) {
        Resend(outcome);
        return outcome;
    }

    bool resend = false;
    {
        HoldClock clock(*this);
        TableAccess table = link_.table.Access();
        clock.Start();
        // The one look at the output for this frame: the window switches the Sur-Gard output
        // under Lock, so it stays as seen here until the lock is released, and the answer
        // prepared now goes only where this says.
        forSurGard_ = SurGardRunning();
        if (forSurGard_) {
            // The Sur-Gard channel awaits its receiver's acknowledgements itself; what the
            // station did not acknowledge goes to the receiver now.
            GiveBack(table);
        } else if (!fromStation) {
            // The output stopped since this poll was made: nobody asked, nothing answers it.
            return outcome;
        }

        if (StationAckAwaited.load() != 0) {
            if (awaitedAck) {
                AwaitedDone(table);
                return outcome;  // an acknowledgement needs nothing more
            }
            if (AckResendCount < MaxStationResends) {
                // Any other frame brings the awaited one again (the output ran a moment ago, when
                // the look above was taken without the lock); the frame itself is not handled.
                resend = true;
            } else {
                // The fourth foreign frame: the station had the awaited frame four times; it is
                // given up and this one is handled.
                AwaitedDone(table);
            }
        }
        if (!resend) {
            outcome.send = HandleUnderLock(table, frame, source == FrameSource::Injected);
        }
    }
    if (resend) {
        Resend(outcome);
    } else if (outcome.send) {
        Output();
    }
    return outcome;
}

void TCOMThread::Resend(Outcome& outcome) {
    Pause(link_.timing.stationResendPause);
    ++AckResendCount;
    outcome.send = true;
    outcome.deferred = true;
    forSurGard_ = false;  // only a frame made for the station port is awaited
    Output();
}

void TCOMThread::AwaitedDone(TableAccess& table) {
    ClearAckWait();
    if (offered_) FinishOffered(table, *offered_);
    offered_.reset();
    notice_.reset();
    linkReport_.reset();
    internetReport_.reset();
}

void TCOMThread::GiveBack(TableAccess& table) {
    ClearAckWait();
    offered_.reset();
    if (notice_) RaiseServiceNotice(table, *notice_);
    notice_.reset();
    if (linkReport_ && table.Contains(linkReport_->slot)) {
        // Unless the link has changed again since (the later news is reported then).
        const DeviceRecord& seen = std::as_const(table)[linkReport_->slot];
        if (seen.C_Used != 0 && seen.C_Link == linkReport_->after &&
            std::memcmp(seen.C_Num, linkReport_->number.data(), 3) == 0) {
            table[linkReport_->slot].C_Link = linkReport_->before;
            table.owner().SetTableChanged();
        }
    }
    linkReport_.reset();
    // The check may have seen another change since; the station is told the state then.
    if (internetReport_ && internetReport_->wentOnline) internet_.FWentOnline = 1;
    if (internetReport_ && internetReport_->wentOffline) internet_.FWentOffline = 1;
    internetReport_.reset();
}

void TCOMThread::FinishOffered(TableAccess& table, const OfferedEvent& offered) {
    FinishOfferedEvent(table, offered);
    surGardInFlight_.ForgetAcknowledgedLines(offered.slot);
}

void TCOMThread::SettleSurGard(TableAccess& table) {
    outcomes_.generation = 0;
    outcomes_.delivered.clear();
    outcomes_.returned.clear();
    if (hooks_.SurGardTakeOutcomes) hooks_.SurGardTakeOutcomes(outcomes_);
    surGardInFlight_.Apply(table, outcomes_.generation, outcomes_.delivered, outcomes_.returned);
}

bool TCOMThread::HandleUnderLock(TableAccess& table, Frame& frame, bool injected) {
    // Nothing is awaited here any more: whatever this frame prepares is the frame to await.
    GiveBack(table);
    if (forSurGard_) {
        SettleSurGard(table);
    } else if (surGardInFlight_.Size() != 0) {
        // The Sur-Gard output has stopped (and was settled first): what it did not deliver is
        // offered to the station.
        surGardInFlight_.Clear(table);
    }
    const std::uint8_t length = frame[1];
    if (length == 4) return HandlePoll(table, frame);
    if (length > 5) return HandleCommand(table, frame, injected);
    return false;
}

void TCOMThread::PrepareDeviceEvent(TableAccess& table, std::uint16_t slot, std::uint8_t code) {
    const std::uint8_t seq = NextDeviceSeq(table, slot);
    StationOutBuf = StationDeviceEvent(table[slot].C_Num, seq, code);
    LastEventAddr = table[slot].C_Num[0];
    LastEventSeq = seq;
    AwaitAck();
}

bool TCOMThread::HandlePoll(TableAccess& table, Frame& frame) {
    const bool surGard = forSurGard_;
    // While this many events wait for the receiver, the rest wait in their queues.
    if (surGard && surGardInFlight_.Size() >= MaxSurGardEventsInFlight) return false;
    PollAnswer answer;
    if (surGard) {
        // Only devices with something to report are visited, each in its turn: the pass goes on
        // after the device served last, round the table. A device whose event is on its way to
        // the receiver waits until that one is done, so its events keep their order.
        const auto busy = [this](std::size_t slot) {
            return surGardInFlight_.Busy(static_cast<std::uint16_t>(slot));
        };
        const std::size_t length = table.Length();
        const std::size_t start = surGardCursor_ + 1 < length ? surGardCursor_ + 1 : 0;
        const std::pair<std::size_t, std::size_t> ranges[] = {{start, length}, {0, start}};
        for (const auto& [from, end] : ranges) {
            for (std::size_t slot = table.NextReportable(from, end, busy); slot < end;
                 slot = table.NextReportable(slot + 1, end, busy)) {
                if (VisitDevice(table, static_cast<std::uint16_t>(slot), true, answer)) {
                    surGardCursor_ = slot;
                    surGardMore_ = true;
                    return answer.send;
                }
            }
        }
        return answer.send;
    }

    // The devices of the polled address in slot order; those with nothing to report would each
    // prepare the idle answer, which a later device with something to report replaces.
    const std::uint8_t address = frame[3];
    bool passed = false;
    for (std::size_t slot = 0;; ++slot) {
        slot = table.NextReportableOfAddress(address, slot, passed);
        if (passed && !answer.idle) {
            StationOutBuf = StationIdle(address);
            answer.send = true;
            answer.idle = true;
        }
        if (slot >= table.Length()) break;
        if (VisitDevice(table, static_cast<std::uint16_t>(slot), false, answer)) break;
    }

    // An idle answer tells the station of an Internet change instead.
    if (answer.send && answer.idle && StationAckAwaited.load() == 0 &&
        (internet_.FWentOnline.load() != 0 || internet_.FWentOffline.load() != 0)) {
        PrepareInternetState(frame[3]);
    }
    return answer.send;
}

bool TCOMThread::VisitDevice(TableAccess& table, std::uint16_t slot, bool surGard,
                             PollAnswer& answer) {
    // Looked at read-only first: a writable record costs the table's index a look at it
    // afterwards.
    const DeviceRecord& seen = std::as_const(table)[slot];
    if (seen.C_Link == LinkLost) {
        table[slot].C_Link = LinkLossReported;
        linkReport_ = LinkReport{slot, LinkLost, LinkLossReported, NumberOf(seen)};
        PrepareDeviceEvent(table, slot, EvtLinkLost);
        table.owner().SetTableChanged();
        answer.send = true;
        return true;
    }
    if (seen.C_Link == LinkRestored) {
        table[slot].C_Link = LinkOk;
        linkReport_ = LinkReport{slot, LinkRestored, LinkOk, NumberOf(seen)};
        PrepareDeviceEvent(table, slot, EvtLinkRestored);
        table.owner().SetTableChanged();
        answer.send = true;
        return true;
    }
    if (seen.PendingProgEvent != 0) {
        const std::uint8_t value = seen.PendingProgEvent;
        table[slot].PendingProgEvent = 0;
        if (value == 1 || value == 2) {
            PrepareDeviceEvent(table, slot, value == 1 ? EvtServiceOpened : EvtServiceClosed);
            notice_ = ServiceNotice{slot, value, NumberOf(seen)};
            answer.send = true;
        }
        return true;
    }

    // Copied into a scratch frame and left in the queue: it leaves the queue only when the
    // output is done with it. What was prepared before it (the idle answer of an earlier device
    // of this address) stays untouched when it is dropped as a repeat.
    Frame event{};
    if (PeekStationEvent(table, slot, event)) {
        if (!surGard) {
            StationOutBuf = StationIdle(seen.C_Num[0]);
            answer.send = true;
            answer.idle = true;
        }
        return false;  // a later device of this address may have something to report
    }
    if (!StationQueueFrameValid(event.data())) {
        // Only a damaged table holds such a frame; it would reach the station damaged.
        GetStationEvent(table, slot, event);
        surGardInFlight_.ForgetAcknowledgedLines(slot);
        return true;
    }
    OfferedEvent offered;
    offered.slot = slot;
    offered.index = seen.C_QRd;
    offered.queued = event;
    const std::uint8_t eventLength = event[1];
    const std::uint8_t type = event[2];
    offered.panelSeq = event[type + 4];
    LastEventAddr = event[3];
    if (!surGard) event[type + 3] = 0x00;

    const std::uint8_t code = event[8];
    offered.keepsEventSeq =
        eventLength == 8 && (code == EvtSubstitutionCode || (surGard && hooks_.SurGardEventFilter &&
                                                             hooks_.SurGardEventFilter(code)));
    if (!offered.keepsEventSeq) {
        if (offered.panelSeq == seen.C_EventSeq) {
            // The panel sent the last event passed on again: it is dropped, never sent.
            GetStationEvent(table, slot, event);
            surGardInFlight_.ForgetAcknowledgedLines(slot);
            return true;
        }
        if (link_.options.MultiKTS.load() != 0 && type == StationTypeDevice && code == CodePanic) {
            event[8] = CodeAlarm;
        }
    }
    offered.stationSeq = OfferedStationSeq(seen);
    LastEventSeq = offered.stationSeq;
    event[type + 4] = offered.stationSeq;
    PutCrc(event);
    StationOutBuf = event;
    offered_ = offered;
    AwaitAck();
    answer.send = true;
    return true;
}

void TCOMThread::PrepareInternetState(std::uint8_t address) {
    const bool wentOnline = internet_.FWentOnline.exchange(0) != 0;
    const bool wentOffline = internet_.FWentOffline.exchange(0) != 0;
    internetReport_ = InternetReport{wentOnline, wentOffline};
    if (wentOnline) link_.log.LogMessage("\"Глобальная сеть OK!\"");
    if (wentOffline) link_.log.LogMessage("\"Нет Глобальной сети!\"");
    // Both changes unreported: the station is told the state the check is in now.
    std::uint8_t state = wentOffline ? InternetAbsent : InternetPresent;
    if (wentOnline && wentOffline) {
        state = internet_.FOnline.load() != 0 ? InternetPresent : InternetAbsent;
    }
    LastEventAddr = address;
    LastEventSeq = static_cast<std::uint8_t>(LastEventSeq + 1);
    StationOutBuf = StationInternet(address, LastEventSeq, state);
    AwaitAck();
}

bool TCOMThread::HandleCommand(TableAccess& table, Frame& frame, bool injected) {
    const std::uint8_t length = frame[1];
    const std::uint8_t type = frame[2];
    // The sequence byte must lie inside the frame.
    if (type + 4 > length) return false;

    bool send = false;
    // A request the server injected is not the station's: nothing acknowledges it.
    if (!injected) {
        StationOutBuf = StationCommandAck(frame[3], frame[type + 4]);
        send = true;
    }
    if (type != StationTypeDevice) return send;

    const std::uint16_t slot = table.FirstUsedNumbered(&frame[3]);
    if (slot == NoSlot) return send;
    DeviceRecord& record = table[slot];

    const std::uint8_t code = frame[8];
    std::uint8_t answer = 0;
    if (length == 8 && code == CmdStationQueryPay && record.NonPaymentOff != 0) {
        answer = EvtPayOff;
    } else if (length == 8 && (code == CmdStationPayOn || code == CmdStationPayOff)) {
        const bool off = code == CmdStationPayOff;
        answer = off ? EvtPayOff : EvtPayOn;
        const std::uint8_t mark = off ? 1 : 0;
        if (record.NonPaymentOff != mark) {
            record.NonPaymentOff = mark;
            table.owner().SetTableChanged();
        }
        link_.log.notifier().RefreshRow(slot);
        if (hooks_.BuildGsmRequest) {
            hooks_.BuildGsmRequest(table, slot, off ? GsmKindPayOff : GsmKindPayOn);
        }
    } else {
        ForwardLinkCommand(table, slot, frame);
        return send;
    }

    // The pay answer replaces the acknowledgement and awaits one itself; it carries the
    // command's sequence, and the device's own sequences stay as they are.
    StationOutBuf = StationDeviceEvent(record.C_Num, frame[7], answer);
    LastEventAddr = record.C_Num[0];
    LastEventSeq = frame[7];
    AwaitAck();
    return true;
}

void TCOMThread::ForwardLinkCommand(TableAccess& table, std::uint16_t slot, const Frame& command) {
    const std::uint8_t length = command[1];
    // Only a command that can be enciphered whole goes to the panel.
    if (length > MaxCipherLength) return;
    Frame data{};
    std::memcpy(data.data(), command.data(), static_cast<std::size_t>(length) + 2);
    NextRequestSeq(table, slot, data[command[2] + 4]);
    data[0] = MarkerLink;
    PutCrc(data);

    DeviceRecord& record = table[slot];
    const std::string ip = IpText(record);
    const std::uint16_t port = record.C_Port;
    AddPendingRequest(link_, table, slot, data);
    link_.trace.TraceEthernFrame2(data, ip, port, true, false, false);
    const std::uint8_t size = EncryptPacket(data, record);
    if (size == 0) return;
    link_.sender.SendBufferViaCard(record.C_Card, ip, port, data.data(), size);
    link_.trace.TraceEthernFrame2(data, ip, port, true, true, true);
}

void TCOMThread::Output() {
    const LinkOptions& o = link_.options;
    const std::size_t size = static_cast<std::size_t>(StationOutBuf[1]) + 2;
    if (o.InstallerEdition.load() != 0) return;
    if (forSurGard_) {
        OutputToSurGard(size);
        return;
    }
    if (o.SurGardMode.load() != 0) {
        // The Sur-Gard output is wanted now and the station port is closing for it: the station
        // gets nothing more, so nothing is awaited from it.
        HoldClock clock(*this);
        TableAccess table = link_.table.Access();
        clock.Start();
        GiveBack(table);
        return;
    }
    port_.Purge();
    if (link_.hooks.AlarmsBlockedNoInternet && link_.hooks.AlarmsBlockedNoInternet()) return;
    // A frame the port did not take (closed, or the station stopped reading) is not traced as
    // sent; an awaited one goes again with the station's next frame.
    if (port_.Write(StationOutBuf.data(), size)) link_.trace.TraceComFrame(StationOutBuf, false);
}

void TCOMThread::OutputToSurGard(std::size_t size) {
    // The converter is used (and detached by the window) under Lock.
    HoldClock clock(*this);
    TableAccess table = link_.table.Access();
    clock.Start();
    if (!SurGardRunning()) {
        // Stopped since the frame was prepared: it was made for the receiver (byte 6 carries the
        // panel's group) and is nobody's now. What it reports waits for whichever output runs
        // next.
        surGardMore_ = false;
        GiveBack(table);
        return;
    }
    // A queued event is handed over with a token and stays queued until the receiver has
    // acknowledged its lines (those it has from an earlier converter are not sent again); a
    // servicing notice is handed over with a token too, and raised again if it comes back; a
    // frame that makes no line is done with at once. The set of events in flight learns first
    // which converter runs now: the token belongs to it (a converter made anew since the frame
    // was prepared would otherwise have its first event forgotten and offered twice).
    SettleSurGard(table);
    std::uint64_t token = 0;
    std::size_t acknowledgedLines = 0;
    if (offered_) {
        acknowledgedLines = surGardInFlight_.AcknowledgedLines(*offered_);
        token = surGardInFlight_.Add(*offered_);
    } else if (notice_) {
        token = surGardInFlight_.AddServiceNotice(*notice_);
    }
    const SurGardHandOver result =
        hooks_.SurGardSend ? hooks_.SurGardSend(StationOutBuf, size, token, acknowledgedLines)
                           : SurGardHandOver::NoOutput;
    link_.trace.TraceComFrame(StationOutBuf, false);
    if (token != 0 && result == SurGardHandOver::NoLines) {
        surGardInFlight_.Finish(table, token);
    } else if (token != 0 && result == SurGardHandOver::NoOutput) {
        surGardInFlight_.Return(table, token, acknowledgedLines);
    }
    offered_.reset();
    notice_.reset();
    if (result == SurGardHandOver::NoOutput) {
        // No converter took it: the next pass would only find the same event again.
        surGardMore_ = false;
        GiveBack(table);
    }
    linkReport_.reset();
}

}  // namespace kv::station
