#pragma once
// The station link's thread: it reads the station's polls, acknowledgements and commands from the
// serial port (or takes a request the server injected, or makes its own polls while the Sur-Gard
// output runs) and answers them: one thing to report per poll, each event sent again on the next
// three foreign frames until the station acknowledges it, pay commands answered here, other
// device commands forwarded to the panel.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "core/com_inject.h"
#include "core/link_context.h"
#include "station/offered_event.h"
#include "station/station_hooks.h"
#include "station/station_port.h"

namespace kv::station {

// Foreign frames that each bring the awaited frame again before it is given up.
inline constexpr std::uint8_t MaxStationResends = 3;
// Events on their way to the Sur-Gard receiver at once; while this many wait, no further event
// is handed over (they wait in their devices' queues, and in the device file).
inline constexpr std::size_t MaxSurGardEventsInFlight = 64;

class TCOMThread {
public:
    TCOMThread(LinkContext& link, ComInjectQueue& inject, StationPortIo& port, StationHooks& hooks,
               InternetChange& internet);
    ~TCOMThread();
    TCOMThread(const TCOMThread&) = delete;
    TCOMThread& operator=(const TCOMThread&) = delete;

    void Start();
    // Asks the loop to end and joins it; a pause in progress ends early.
    void Stop();
    bool Running() const { return thread_.joinable(); }

    // Where the bytes in StationInBuf come from.
    enum class FrameSource {
        Station,   // read from the station port
        Injected,  // a request the server injected
        OwnPoll,   // the thread's own poll while the Sur-Gard output runs
    };

    // Handles the `count` bytes now in StationInBuf: the frame at byte 0 and up to two that
    // follow it. For each frame it decides once, under Lock, whether the Sur-Gard output runs,
    // and the frame's answer goes to that output only: a frame made for the receiver never
    // reaches the station port, and the station gets nothing but answers to its own frames (the
    // thread's own poll is dropped when the output has stopped since it was made). Takes Lock
    // for the work on the table and releases it for the pause before a resend and for the port
    // write. Returns false when an injected request was not handled yet (it counted as a foreign
    // frame while an acknowledgement was awaited) and is to be offered again.
    bool HandlerCOMRead(std::size_t count, FrameSource source = FrameSource::Station);

    // The station thread's buffers and acknowledgement state. Only the station thread (or a test
    // that drives HandlerCOMRead without the thread) touches them, except StationAckAwaited,
    // which the alarm blocking reads from other threads.
    Frame StationInBuf{};
    Frame StationOutBuf{};
    std::atomic<std::uint8_t> StationAckAwaited{0};
    std::uint8_t LastEventAddr = 0;
    std::uint8_t LastEventSeq = 0;
    std::uint8_t AckResendCount = 0;

    // Passes of the loop, for tests.
    std::atomic<std::uint64_t> Passes{0};

    // How long the thread held Lock in each call of HandlerCOMRead (a poll, its own pass while
    // the Sur-Gard output runs, an acknowledgement, a request), for benchmarks and diagnostics.
    struct LockHoldFigures {
        std::atomic<std::uint64_t> calls{0};
        std::atomic<std::uint64_t> totalNs{0};
        std::atomic<std::uint64_t> maxNs{0};
    };
    LockHoldFigures LockHeld;

    // Takes in what the Sur-Gard output did with the events it was handed: a delivered event
    // leaves its queue, a returned one is offered again. The station thread does this itself
    // on each of its passes; the window does it once more when it stops the output, so that
    // nothing the receiver acknowledged is offered again. Lock must be held (`table`).
    void SettleSurGard(TableAccess& table);
    // Events handed to the Sur-Gard output and not done with yet (Lock held).
    std::size_t SurGardEventsInFlight(const TableAccess& /*table*/) const {
        return surGardInFlight_.Size();
    }

private:
    struct Outcome {
        bool valid = false;
        bool send = false;
        bool deferred = false;
    };

    void Execute(std::stop_token stop);
    void RunPass(std::stop_token stop);
    Outcome HandleFrame(Frame& frame, std::size_t available, FrameSource source);
    // The awaited frame goes to the station again, after the pause, in answer to its frame.
    void Resend(Outcome& outcome);
    bool HandleUnderLock(TableAccess& table, Frame& frame, bool injected);
    // What a poll prepared so far: an answer to send, and whether it is the idle answer.
    struct PollAnswer {
        bool send = false;
        bool idle = false;
    };
    bool HandlePoll(TableAccess& table, Frame& frame);
    // One device of a poll: true when the poll ends with it (it reported something, or dropped
    // what it had), false when it had nothing and the poll goes on.
    bool VisitDevice(TableAccess& table, std::uint16_t slot, bool surGard, PollAnswer& answer);
    bool HandleCommand(TableAccess& table, Frame& frame, bool injected);
    void ForwardLinkCommand(TableAccess& table, std::uint16_t slot, const Frame& command);
    void PrepareDeviceEvent(TableAccess& table, std::uint16_t slot, std::uint8_t code);
    // A frame now awaits the station's acknowledgement, with all its resends still to come. The
    // Sur-Gard output awaits its receiver's acknowledgement itself: a frame handed to it leaves
    // nothing to resend once the station port is back.
    void AwaitAck() {
        StationAckAwaited = forSurGard_ ? 0 : 1;
        AckResendCount = 0;
    }
    void ClearAckWait() {
        StationAckAwaited = 0;
        AckResendCount = 0;
    }
    // The awaited frame is done with: acknowledged, or sent four times without an
    // acknowledgement. A queued event it came from leaves its queue.
    void AwaitedDone(TableAccess& table);
    // The output is done with the queued event it was offered: it leaves its queue.
    void FinishOffered(TableAccess& table, const OfferedEvent& offered);
    // Nothing is awaited any more, though no output was done with the frame in StationOutBuf (the
    // Sur-Gard output took over from the station, the port is closing for it, or the receiver's
    // output stopped before it took the frame): what the frame reported is still to be reported.
    // A queued event stays queued and is offered again, a servicing notice is raised again, a
    // link change and an Internet change are to be reported again.
    void GiveBack(TableAccess& table);
    void PrepareInternetState(std::uint8_t address);
    // Writes StationOutBuf to the output the frame was prepared for.
    void Output();
    void OutputToSurGard(std::size_t size);
    void Pause(std::chrono::milliseconds duration);
    // While the Sur-Gard output runs and its last pass found nothing to do (or the output has no
    // room): until an access to the table may have given a device something to report, the
    // output has taken some of what it was handed, a request is injected, the output stops, or
    // the thread is asked to stop. No wake-up is lost: a notification that comes while the
    // thread is busy is kept for its next wait.
    void WaitForStationWork(std::stop_token stop);
    // Times the accesses to the table of one HandlerCOMRead call.
    class HoldClock;
    std::chrono::steady_clock::duration heldThisCall_{};
    bool SurGardRunning() const { return link_.options.SurGardStarted.load() != 0; }

    // The queued event in StationOutBuf: awaited from the station, or about to be handed to the
    // Sur-Gard output.
    std::optional<OfferedEvent> offered_;
    // The servicing notice in StationOutBuf (PendingProgEvent's value, already cleared in the
    // table): the Sur-Gard output hands it over with a token, so that it is raised again when
    // the receiver does not get it.
    std::optional<ServiceNotice> notice_;
    // The link change in StationOutBuf: the device's link state before and after it was taken
    // for reporting, and the device's number (the slot may hold another device by the time the
    // change is given back).
    struct LinkReport {
        std::uint16_t slot = NoSlot;
        std::uint8_t before = 0;
        std::uint8_t after = 0;
        std::array<std::uint8_t, 3> number{};
    };
    std::optional<LinkReport> linkReport_;
    // The Internet check's changes that the StationInternet frame in StationOutBuf reports.
    struct InternetReport {
        bool wentOnline = false;
        bool wentOffline = false;
    };
    std::optional<InternetReport> internetReport_;
    // The output the frame being handled is answered through: true for the Sur-Gard output.
    // Decided under Lock when the frame is handled and kept until its answer is written; the
    // window starts and stops the output under the same lock.
    bool forSurGard_ = false;
    // Events handed to the Sur-Gard output; touched with Lock held only.
    SurGardInFlight surGardInFlight_;
    SurGardOutcomes outcomes_;
    // The slot the Sur-Gard output's pass served last: the next pass begins after it.
    std::size_t surGardCursor_ = static_cast<std::size_t>(-1);
    // The last Sur-Gard pass served a device: the next one may find more at once.
    bool surGardMore_ = false;

    LinkContext& link_;
    ComInjectQueue& inject_;
    StationPortIo& port_;
    StationHooks& hooks_;
    InternetChange& internet_;

    std::mutex pauseMutex_;
    std::condition_variable_any pauseWake_;
    std::stop_token stop_;
    std::jthread thread_;
};

}  // namespace kv::station
