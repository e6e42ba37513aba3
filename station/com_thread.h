#pragma once
// The station link's thread: it reads the station's polls, acknowledgements and commands from the
// serial port (or takes a request the server injected, or makes its own polls while the Sur-Gard
// output runs) and answers them: one thing to report per poll, each event sent again on the next
// three foreign frames until the station acknowledges it, pay commands answered here, other
// device commands forwarded to the panel.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "core/com_inject.h"
#include "core/link_context.h"
#include "station/station_hooks.h"
#include "station/station_port.h"

namespace kv::station {

// Foreign frames that each bring the awaited frame again before it is given up.
inline constexpr std::uint8_t MaxStationResends = 3;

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

    // Handles the `count` bytes now in StationInBuf (a read, an injected request of `injected`,
    // or the Sur-Gard poll): the frame at byte 0 and up to two that follow it. Takes Lock for the
    // work on the table and releases it for the pause before a resend and for the port write.
    // Returns false when an injected request was not handled yet (it counted as a foreign frame
    // while an acknowledgement was awaited) and is to be offered again.
    bool HandlerCOMRead(std::size_t count, bool injected = false);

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

private:
    struct Outcome {
        bool valid = false;
        bool send = false;
        bool deferred = false;
    };

    void Execute(std::stop_token stop);
    void RunPass(std::stop_token stop);
    Outcome HandleFrame(Frame& frame, std::size_t available, bool injected);
    bool HandleUnderLock(TableAccess& table, Frame& frame, bool injected);
    bool HandlePoll(TableAccess& table, Frame& frame);
    bool HandleCommand(TableAccess& table, Frame& frame, bool injected);
    void ForwardLinkCommand(TableAccess& table, std::uint16_t slot, const Frame& command);
    void PrepareDeviceEvent(TableAccess& table, std::uint16_t slot, std::uint8_t code);
    // A frame now awaits the station's acknowledgement, with all its resends still to come. The
    // Sur-Gard output awaits its receiver's acknowledgement itself: a frame handed to it leaves
    // nothing to resend once the station port is back.
    void AwaitAck() {
        StationAckAwaited = SurGardRunning() ? 0 : 1;
        AckResendCount = 0;
    }
    void ClearAckWait() {
        StationAckAwaited = 0;
        AckResendCount = 0;
    }
    void PrepareInternetState(std::uint8_t address);
    void Output();
    void Pause(std::chrono::milliseconds duration);
    bool SurGardRunning() const { return link_.options.SurGardStarted.load() != 0; }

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
