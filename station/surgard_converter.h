#pragma once
// The Sur-Gard output as the rest of the program sees it: station event frames in, Contact ID
// lines out to a receiver over a serial port or TCP. The converter owns the channel (its thread
// starts with the converter and ends with it), forwards the settings to it and turns frames into
// lines for its queue.
//
// Threads: the setters and SetActive run on the GUI thread; AddMessage runs on the COM thread
// with the device table's lock held and never waits for the transport; the two callbacks run on
// the channel's thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "core/frame.h"
#include "platform/debug_sink.h"
#include "platform/virtual_pair.h"
#include "station/surgard_channel.h"
#include "station/surgard_settings.h"

namespace kv::station {

class TSurGardConverter final : private SurGardChannelOwner {
public:
    // `pairs` (the built-in virtual pairs behind "CNCBn" port names) and `debug` must outlive
    // the converter.
    explicit TSurGardConverter(platform::VirtualPairs& pairs,
                               platform::DebugSink& debug = platform::ProcessDebugSink(),
                               SurGardTiming timing = {});
    // Stops the channel's thread and drops the queued lines; a callback in progress finishes
    // first.
    ~TSurGardConverter() override;
    TSurGardConverter(const TSurGardConverter&) = delete;
    TSurGardConverter& operator=(const TSurGardConverter&) = delete;

    // Connects (true) or disconnects (false) when the value changes; a disconnect empties the
    // queue.
    void SetActive(bool active);
    bool Active() const { return active_; }

    // Numbers outside their range are ignored (the previous value stays):
    // transport 0 serial port or 1 TCP; timeout 0..65535 ms; receiver 0..99; line 0..9.
    void SetTransport(std::int64_t transport);
    std::uint8_t Transport() const { return channel_->Transport(); }
    void SetTimeout(std::int64_t milliseconds);
    std::uint16_t Timeout() const { return channel_->Timeout(); }
    void SetReceiverNumber(std::int64_t receiver);
    void SetLineNumber(std::int64_t line);
    // The port name is kept to 127 bytes.
    void SetComSettings(const SurGardComSettings& settings);
    // The host is kept to 127 bytes; a port outside 0..65535 leaves the settings unchanged.
    void SetTcpSettings(std::string_view host, std::int64_t port);

    bool Connected() const { return channel_->IsChannelConnected(); }

    // Converts the first `length` bytes of a station event frame into lines for the channel.
    // A length of 0, or one beyond the buffer, does nothing.
    void AddMessage(const Frame& frame, std::size_t length);
    void AddMessage(std::span<const std::uint8_t> frame);
    // The same for an event that waits in its device's queue until the receiver has it, without
    // its first `acknowledgedLines` lines (the receiver has them from an earlier converter):
    // true when lines were queued, and then `token` comes back from TakeOutcomes once they are
    // done with; false when the frame makes no line the receiver does not have.
    bool AddEvent(const Frame& frame, std::size_t length, std::uint64_t token,
                  std::size_t acknowledgedLines = 0);

    // The tokens of events whose lines the receiver acknowledged, and of those dropped before it
    // had them all, since the last call (appended).
    void TakeOutcomes(std::vector<std::uint64_t>& delivered,
                      std::vector<SurGardReturned>& returned) {
        channel_->TakeOutcomes(delivered, returned);
    }
    // Names this converter among all the program makes (never 0): events handed to another one
    // are not this one's to report.
    std::uint64_t Generation() const { return generation_; }

    // Ends the channel's thread (a send in progress ends at its next wait slice); what it had
    // not delivered is reported returned. The destructor does the same.
    void Stop() { channel_->Stop(); }

    // Set before SetActive(true); called on the channel's thread.
    void SetOnLostConnection(std::function<void()> callback);
    void SetOnReconnected(std::function<void()> callback);
    // Called on the channel's thread each time an event handed over with a token is done with
    // (delivered or returned), so that whoever hands events over learns that there is room.
    void SetOnOutcome(std::function<void()> callback);

    TSurGardChannel& channel() { return *channel_; }
    const TSurGardChannel& channel() const { return *channel_; }

private:
    void FireLostConnection() override;
    void FireReconnected() override;
    void FireOutcome() override;

    const std::uint64_t generation_;
    std::atomic<bool> active_{false};
    std::mutex callbackMutex_;
    std::function<void()> onLostConnection_;
    std::function<void()> onReconnected_;
    std::function<void()> onOutcome_;
    // Last: its thread ends before the callbacks it calls go away.
    std::unique_ptr<TSurGardChannel> channel_;
};

}  // namespace kv::station
