#pragma once
// The transport under the Sur-Gard converter: a thread of its own that keeps the connection to the
// receiver (serial port or TCP), holds the queue of Contact ID lines and sends them one at a time,
// each until the receiver answers ACK. Other threads only set fields, append lines and signal
// events; all transport work happens on the channel's thread.
//
// A line leaves the queue only when the receiver has acknowledged it. The queue is emptied only
// when the channel is told to disconnect (a disconnect request, shutdown); a settings change or a
// connection that breaks keeps it, and what is queued goes out once the receiver is reachable as
// the settings now stand. The lines of one event are kept together with the token they were
// handed over with: the token is reported delivered once the receiver has acknowledged the last
// of them, or returned when they are dropped before it has them all, with the number of its
// first lines that the receiver did acknowledge, so that the event (which waits in its device's
// queue meanwhile) is offered again and sends only the rest.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/debug_sink.h"
#include "platform/virtual_pair.h"
#include "station/surgard_event_set.h"
#include "station/surgard_link.h"
#include "station/surgard_outcome.h"
#include "station/surgard_settings.h"

namespace kv::station {

inline constexpr std::uint8_t SurGardAck = 0x06;
inline constexpr std::uint8_t SurGardNak = 0x15;
inline constexpr std::uint8_t SurGardDefaultReceiver = 99;
inline constexpr std::uint8_t SurGardDefaultLine = 1;

// Told by the channel thread when the receiver stops answering and when it answers again.
class SurGardChannelOwner {
public:
    virtual ~SurGardChannelOwner() = default;
    virtual void FireLostConnection() = 0;
    virtual void FireReconnected() = 0;
    // The lines of an event handed over with a token were acknowledged or dropped: its outcome
    // waits for TakeOutcomes, and the channel has room for more.
    virtual void FireOutcome() {}
};

class TSurGardChannel {
public:
    // Starts the thread. `pairs` and `debug` must outlive the channel.
    TSurGardChannel(SurGardChannelOwner& owner, platform::VirtualPairs& pairs,
                    platform::DebugSink& debug, SurGardTiming timing = {});
    // Stops the thread (a send in progress ends at its next wait slice), releases the connection
    // and drops the queued lines.
    ~TSurGardChannel();
    TSurGardChannel(const TSurGardChannel&) = delete;
    TSurGardChannel& operator=(const TSurGardChannel&) = delete;

    // Ends the thread and waits for it (a send in progress ends at its next wait slice, a
    // callback in progress finishes first). The destructor does the same.
    void Stop();

    // A connection is wanted from now on / no longer (the queue is emptied).
    void RequestConnect();
    void RequestDisconnect();
    bool Active() const { return active_; }

    void SetTransport(std::uint8_t transport);
    std::uint8_t Transport() const;
    void SetComSettings(const SurGardComSettings& settings);
    SurGardComSettings ComSettings() const;
    void SetTcpSettings(const SurGardTcpSettings& settings);
    SurGardTcpSettings TcpSettings() const;
    void SetTimeout(std::uint16_t milliseconds) { timeout_ = milliseconds; }
    std::uint16_t Timeout() const { return timeout_; }
    void SetReceiverNumber(std::uint8_t receiver) { receiver_ = receiver; }
    std::uint8_t ReceiverNumber() const { return receiver_; }
    void SetLineNumber(std::uint8_t line) { line_ = line; }
    std::uint8_t LineNumber() const { return line_; }

    // Converts one station event frame and appends its lines but the first `acknowledgedLines`
    // (the receiver has them from an earlier hand-over); signals the thread when lines were added
    // and it is free to take them. Never waits for the transport. True when lines were added;
    // `token`, when not 0, is reported back (TakeOutcomes) once they are done with.
    bool AddFrame(std::span<const std::uint8_t> frame, std::uint64_t token = 0,
                  std::size_t acknowledgedLines = 0);
    // Appends ready lines as they stand, the first `acknowledgedLines` counted as acknowledged
    // (the same signalling and result as AddFrame).
    bool AddLines(std::vector<std::string> lines, std::uint64_t token = 0,
                  std::size_t acknowledgedLines = 0);

    // The tokens whose lines the receiver has acknowledged, and those whose lines were dropped
    // before it had them all, since the last call (appended).
    void TakeOutcomes(std::vector<std::uint64_t>& delivered,
                      std::vector<SurGardReturned>& returned);

    // The receiver is reachable as far as this side can tell: the port is open, or the socket
    // is connected and not closed by the peer.
    bool IsChannelConnected() const;

    // For tests and diagnostics.
    std::size_t QueuedLines() const;
    bool Sending() const;
    std::string DebugText() const;

private:
    void Execute(std::stop_token stop);
    void SignalSettingsChanged();
    // The channel is to go on with what it is doing: active, not being destroyed, no settings
    // change waiting to be taken.
    bool Wanted() const;
    bool ConnectChannel();
    void ConnectCom();
    void ConnectTcp();
    void DisconnectChannel();
    void ReleaseLink();
    void SendPending();
    bool SendWithAck(const std::string& line);
    bool SendLine(const std::string& line);
    std::optional<std::uint8_t> ReadAck();
    void PauseWhileWanted(std::chrono::milliseconds pause) const;
    void Debug(const std::string& text);
    void PortError(std::uint8_t transport, const char* operation, const SurGardIoError& error);
    SurGardLinkWaits LinkWaits() const;

    SurGardChannelOwner& owner_;
    platform::VirtualPairs& pairs_;
    platform::DebugSink& debug_;
    const SurGardTiming timing_;

    // The lines of one frame; `sent` of them have been acknowledged.
    struct QueuedFrame {
        std::uint64_t id = 0;
        std::uint64_t token = 0;
        std::vector<std::string> lines;
        std::size_t sent = 0;
    };

    // Guards the queue, the outcomes, the transport choice and the sending flag.
    mutable std::mutex lock_;
    std::deque<QueuedFrame> queue_;
    std::uint64_t nextId_ = 0;
    std::vector<std::uint64_t> delivered_;
    std::vector<SurGardReturned> returned_;
    std::uint8_t transport_ = SurGardTransportTcp;
    bool sending_ = false;

    mutable std::mutex settingsMutex_;
    SurGardComSettings comSettings_;
    SurGardTcpSettings tcpSettings_;

    std::atomic<bool> active_{false};
    std::atomic<bool> destroying_{false};
    std::atomic<bool> settingsChanged_{false};
    std::atomic<std::uint16_t> timeout_{SurGardDefaultTimeoutMs};
    std::atomic<std::uint8_t> receiver_{SurGardDefaultReceiver};
    std::atomic<std::uint8_t> line_{SurGardDefaultLine};

    // The open link; replaced and released by the channel thread only, under linkMutex_, so
    // that IsChannelConnected can look at it from any thread.
    mutable std::mutex linkMutex_;
    std::unique_ptr<SurGardLink> link_;

    mutable std::mutex debugMutex_;
    std::string debugText_;

    SurGardEventSet events_;
    std::stop_token stop_;  // the thread's own, read by the thread only
    std::jthread thread_;   // last: started when everything else exists
};

}  // namespace kv::station
