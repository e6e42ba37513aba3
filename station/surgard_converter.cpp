/*
 * Gives the rest of the program one object for the Sur-Gard output and keeps the transport work
 * inside the owned TSurGardChannel. Each setter checks the range of its number and forwards only
 * values that pass, so a bad value leaves the channel's setting as it was. AddMessage and AddEvent
 * check the length and hand the channel a span over the frame's bytes. The channel calls back
 * through the private SurGardChannelOwner base; each Fire method copies the stored callback under
 * callbackMutex_ and then calls it on the channel's thread. Stop must end that thread before the
 * channel is destroyed.
 */
#include "station/surgard_converter.h"

namespace kv::station {

namespace {

// Pre-increment makes the first generation 1, so no converter gets 0. The atomic counter means two
// converters built on different threads never get the same number.
std::uint64_t NextGeneration() {
    static std::atomic<std::uint64_t> generations{0};
    return ++generations;
}

}  // namespace

// generation_ is declared before channel_, so it is set before the channel and its thread exist.
// The cast is needed because SurGardChannelOwner is a private base; until a setter runs, every
// callback is empty and its Fire method does nothing.
TSurGardConverter::TSurGardConverter(platform::VirtualPairs& pairs, platform::DebugSink& debug,
                                     SurGardTiming timing)
    : generation_(NextGeneration()),
      channel_(std::make_unique<TSurGardChannel>(static_cast<SurGardChannelOwner&>(*this), pairs,
                                                 debug, timing)) {}

TSurGardConverter::~TSurGardConverter() {
    // The thread ends first: a callback it is running may still use this converter.
    channel_->Stop();
    // Destroys the channel while the callback members and callbackMutex_ still exist; the thread
    // has already ended, so no callback is running against a half-destroyed converter.
    channel_.reset();
}

void TSurGardConverter::SetActive(bool active) {
    // exchange returns the old value, so a repeated call with the same value sends no request:
    // SetActive(true) twice queues one connect.
    if (active_.exchange(active) == active) return;
    if (active) {
        channel_->RequestConnect();
    } else {
        channel_->RequestDisconnect();
    }
}

void TSurGardConverter::SetTransport(std::int64_t transport) {
    // Only 0 (serial port) and 1 (TCP) pass, so the narrowing cast cannot change the value.
    if (transport != SurGardTransportCom && transport != SurGardTransportTcp) return;
    channel_->SetTransport(static_cast<std::uint8_t>(transport));
}

void TSurGardConverter::SetTimeout(std::int64_t milliseconds) {
    // 0xFFFF is 65535, the largest value a uint16_t holds.
    if (milliseconds < 0 || milliseconds > 0xFFFF) return;
    channel_->SetTimeout(static_cast<std::uint16_t>(milliseconds));
}

void TSurGardConverter::SetReceiverNumber(std::int64_t receiver) {
    if (receiver < 0 || receiver > 99) return;
    channel_->SetReceiverNumber(static_cast<std::uint8_t>(receiver));
}

void TSurGardConverter::SetLineNumber(std::int64_t line) {
    if (line < 0 || line > 9) return;
    channel_->SetLineNumber(static_cast<std::uint8_t>(line));
}

void TSurGardConverter::SetComSettings(const SurGardComSettings& settings) {
    channel_->SetComSettings(settings);
}

void TSurGardConverter::SetTcpSettings(std::string_view host, std::int64_t port) {
    if (port < 0 || port > 0xFFFF) return;
    // The port is checked before the host is cut, so an invalid port leaves both the host and the
    // port unchanged.
    channel_->SetTcpSettings({CutSurGardText(host), static_cast<std::uint16_t>(port)});
}

void TSurGardConverter::AddMessage(const Frame& frame, std::size_t length) {
    // The check keeps the span inside the frame's buffer: a length of 10 on an 8-byte frame does
    // nothing.
    if (length == 0 || length > frame.size()) return;
    channel_->AddFrame(std::span<const std::uint8_t>(frame.data(), length));
}

bool TSurGardConverter::AddEvent(const Frame& frame, std::size_t length, std::uint64_t token,
                                 std::size_t acknowledgedLines) {
    // Returns false for a length the buffer cannot hold, just as it does for a frame that yields
    // no new line.
    if (length == 0 || length > frame.size()) return false;
    return channel_->AddFrame(std::span<const std::uint8_t>(frame.data(), length), token,
                              acknowledgedLines);
}

void TSurGardConverter::AddMessage(std::span<const std::uint8_t> frame) {
    if (frame.empty()) return;
    channel_->AddFrame(frame);
}

void TSurGardConverter::SetOnLostConnection(std::function<void()> callback) {
    std::lock_guard guard(callbackMutex_);
    onLostConnection_ = std::move(callback);
}

void TSurGardConverter::SetOnReconnected(std::function<void()> callback) {
    std::lock_guard guard(callbackMutex_);
    onReconnected_ = std::move(callback);
}

void TSurGardConverter::SetOnOutcome(std::function<void()> callback) {
    std::lock_guard guard(callbackMutex_);
    onOutcome_ = std::move(callback);
}

// The callback is copied under the lock and called after the lock is released. A callback that
// calls a setter on this converter would otherwise block on the non-recursive mutex.
void TSurGardConverter::FireOutcome() {
    std::function<void()> callback;
    {
        std::lock_guard guard(callbackMutex_);
        callback = onOutcome_;
    }
    if (callback) callback();
}

void TSurGardConverter::FireLostConnection() {
    std::function<void()> callback;
    {
        std::lock_guard guard(callbackMutex_);
        callback = onLostConnection_;
    }
    if (callback) callback();
}

void TSurGardConverter::FireReconnected() {
    std::function<void()> callback;
    {
        std::lock_guard guard(callbackMutex_);
        callback = onReconnected_;
    }
    if (callback) callback();
}

}  // namespace kv::station
