#include "station/surgard_channel.h"

#include "station/surgard_conversion.h"
#include "station/surgard_message.h"
#include "station/surgard_serial_link.h"
#include "station/surgard_tcp_link.h"

namespace kv::station {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Failed attempts of one line after which the receiver counts as lost.
constexpr int LostAfterFailures = 3;

}  // namespace

TSurGardChannel::TSurGardChannel(SurGardChannelOwner& owner, platform::VirtualPairs& pairs,
                                 platform::DebugSink& debug, SurGardTiming timing)
    : owner_(owner),
      pairs_(pairs),
      debug_(debug),
      timing_(timing),
      thread_([this](std::stop_token stop) { Execute(stop); }) {}

TSurGardChannel::~TSurGardChannel() {
    Stop();
    ReleaseLink();
    std::lock_guard guard(lock_);
    queue_.clear();
}

void TSurGardChannel::Stop() {
    if (!thread_.joinable()) return;
    destroying_ = true;
    thread_.request_stop();
    events_.Signal(SurGardEventSet::Terminate);
    thread_.join();
}

void TSurGardChannel::RequestConnect() {
    if (!active_.exchange(true)) events_.Signal(SurGardEventSet::Connect);
}

void TSurGardChannel::RequestDisconnect() {
    if (active_.exchange(false)) events_.Signal(SurGardEventSet::Disconnect);
}

void TSurGardChannel::SetTransport(std::uint8_t transport) {
    {
        std::lock_guard guard(lock_);
        if (transport_ == transport) return;
        transport_ = transport;
    }
    if (active_) SignalSettingsChanged();
}

std::uint8_t TSurGardChannel::Transport() const {
    std::lock_guard guard(lock_);
    return transport_;
}

void TSurGardChannel::SetComSettings(const SurGardComSettings& settings) {
    SurGardComSettings kept = settings;
    kept.portName = CutSurGardText(settings.portName);
    {
        std::lock_guard guard(settingsMutex_);
        if (SameComSettings(comSettings_, kept)) return;
        comSettings_ = std::move(kept);
    }
    if (active_ && Transport() == SurGardTransportCom) {
        SignalSettingsChanged();
    }
}

SurGardComSettings TSurGardChannel::ComSettings() const {
    std::lock_guard guard(settingsMutex_);
    return comSettings_;
}

void TSurGardChannel::SetTcpSettings(const SurGardTcpSettings& settings) {
    SurGardTcpSettings kept = settings;
    kept.host = CutSurGardText(settings.host);
    {
        std::lock_guard guard(settingsMutex_);
        if (SameTcpSettings(tcpSettings_, kept)) return;
        tcpSettings_ = std::move(kept);
    }
    if (active_ && Transport() == SurGardTransportTcp) {
        SignalSettingsChanged();
    }
}

SurGardTcpSettings TSurGardChannel::TcpSettings() const {
    std::lock_guard guard(settingsMutex_);
    return tcpSettings_;
}

bool TSurGardChannel::AddFrame(std::span<const std::uint8_t> frame, std::uint64_t token,
                               std::size_t acknowledgedLines) {
    // Converted before the lock is taken: the caller holds the device table's lock, and the
    // channel thread must never wait long for ours.
    return AddLines(BuildSurGardLines(frame, receiver_, line_), token, acknowledgedLines);
}

bool TSurGardChannel::AddLines(std::vector<std::string> lines, std::uint64_t token,
                               std::size_t acknowledgedLines) {
    // Nothing left that the receiver does not have (a count from a frame that now makes fewer
    // lines included).
    if (acknowledgedLines >= lines.size()) return false;
    bool idle = false;
    {
        std::lock_guard guard(lock_);
        queue_.push_back({++nextId_, token, std::move(lines), acknowledgedLines});
        // While a line is in flight the thread looks at the queue itself when it is done.
        idle = !sending_;
    }
    if (idle && active_) events_.Signal(SurGardEventSet::Send);
    return true;
}

void TSurGardChannel::TakeOutcomes(std::vector<std::uint64_t>& delivered,
                                   std::vector<SurGardReturned>& returned) {
    std::lock_guard guard(lock_);
    delivered.insert(delivered.end(), delivered_.begin(), delivered_.end());
    returned.insert(returned.end(), returned_.begin(), returned_.end());
    delivered_.clear();
    returned_.clear();
}

bool TSurGardChannel::IsChannelConnected() const {
    const std::uint8_t transport = Transport();
    std::lock_guard guard(linkMutex_);
    return link_ && link_->Transport() == transport && link_->Connected();
}

std::size_t TSurGardChannel::QueuedLines() const {
    std::lock_guard guard(lock_);
    std::size_t lines = 0;
    for (const QueuedFrame& frame : queue_) lines += frame.lines.size() - frame.sent;
    return lines;
}

bool TSurGardChannel::Sending() const {
    std::lock_guard guard(lock_);
    return sending_;
}

std::string TSurGardChannel::DebugText() const {
    std::lock_guard guard(debugMutex_);
    return debugText_;
}

void TSurGardChannel::Execute(std::stop_token stop) {
    stop_ = stop;
    for (;;) {
        switch (events_.Wait()) {
            case SurGardEventSet::Connect:
                ConnectChannel();
                break;
            case SurGardEventSet::Disconnect:
                DisconnectChannel();
                break;
            case SurGardEventSet::SettingsChanged:
                // The queued lines stay: they go to the receiver as the settings now stand.
                settingsChanged_ = false;
                if (active_) {
                    ReleaseLink();
                    ConnectChannel();
                }
                break;
            case SurGardEventSet::Send:
                SendPending();
                break;
            case SurGardEventSet::Terminate:
            case SurGardEventSet::Count:
                active_ = false;
                DisconnectChannel();
                return;
        }
        if (stop_.stop_requested() || destroying_) {
            DisconnectChannel();
            return;
        }
    }
}

void TSurGardChannel::SignalSettingsChanged() {
    // A line in flight to the old receiver stops being tried (it stays queued), so the change is
    // taken at once even while that receiver does not answer.
    settingsChanged_ = true;
    events_.Signal(SurGardEventSet::SettingsChanged);
}

bool TSurGardChannel::Wanted() const {
    return active_ && !destroying_ && !settingsChanged_ && !stop_.stop_requested();
}

SurGardLinkWaits TSurGardChannel::LinkWaits() const {
    return {timing_.waitSlice, [this] { return Wanted(); }};
}

void TSurGardChannel::PauseWhileWanted(milliseconds pause) const {
    const auto end = Clock::now() + pause;
    while (Wanted()) {
        const auto now = Clock::now();
        if (now >= end) return;
        std::this_thread::sleep_for(std::min<Clock::duration>(end - now, timing_.waitSlice));
    }
}

bool TSurGardChannel::ConnectChannel() {
    const auto start = Clock::now();
    const milliseconds limit(timeout_.load());
    while (Wanted()) {
        if (IsChannelConnected()) break;
        if (Transport() == SurGardTransportCom) {
            ConnectCom();
        } else {
            ConnectTcp();
        }
        if (IsChannelConnected()) break;
        std::this_thread::sleep_for(timing_.connectRetryPause);
        if (Clock::now() - start >= limit) break;
    }
    return IsChannelConnected();
}

void TSurGardChannel::ConnectCom() {
    // The old link goes first: a virtual pair takes one user at a time, and a dead socket must
    // not outlive its replacement.
    ReleaseLink();
    auto link = std::make_unique<SurGardSerialLink>(LinkWaits());
    SurGardIoError error;
    if (!link->Open(pairs_, ComSettings(), error)) {
        PortError(SurGardTransportCom, "connect", error);
        return;
    }
    std::lock_guard guard(linkMutex_);
    link_ = std::move(link);
}

void TSurGardChannel::ConnectTcp() {
    ReleaseLink();
    auto link = std::make_unique<SurGardTcpLink>(LinkWaits());
    SurGardIoError error;
    if (!link->Connect(TcpSettings(), milliseconds(timeout_.load()), error)) {
        PortError(SurGardTransportTcp, "connect", error);
        return;
    }
    std::lock_guard guard(linkMutex_);
    link_ = std::move(link);
}

void TSurGardChannel::ReleaseLink() {
    std::unique_ptr<SurGardLink> old;
    {
        std::lock_guard guard(linkMutex_);
        old = std::move(link_);
    }
    // Closed outside the lock, so a connection test from another thread never waits for a close.
    old.reset();
}

void TSurGardChannel::DisconnectChannel() {
    ReleaseLink();
    bool returned = false;
    {
        std::lock_guard guard(lock_);
        // Their events still wait in their devices' queues and are offered again, without the
        // lines the receiver has already acknowledged.
        for (const QueuedFrame& frame : queue_) {
            if (frame.token == 0) continue;
            returned_.push_back({frame.token, frame.sent});
            returned = true;
        }
        queue_.clear();
    }
    if (returned) owner_.FireOutcome();
}

void TSurGardChannel::SendPending() {
    if (!active_) return;
    std::string line;
    std::uint64_t id = 0;
    {
        std::lock_guard guard(lock_);
        if (sending_ || queue_.empty()) return;
        // The line stays queued until the receiver has acknowledged it.
        const QueuedFrame& front = queue_.front();
        line = front.lines[front.sent];
        id = front.id;
        sending_ = true;
    }
    const bool acknowledged = SendWithAck(line);
    bool more = false;
    bool delivered = false;
    {
        std::lock_guard guard(lock_);
        sending_ = false;
        // A disconnect may have emptied the queue meanwhile.
        if (acknowledged && !queue_.empty() && queue_.front().id == id) {
            QueuedFrame& front = queue_.front();
            if (++front.sent == front.lines.size()) {
                if (front.token != 0) {
                    delivered_.push_back(front.token);
                    delivered = true;
                }
                queue_.pop_front();
            }
        }
        more = !queue_.empty();
    }
    if (delivered) owner_.FireOutcome();
    // One line per event, so a disconnect or settings change waiting behind it comes first.
    if (active_ && more) events_.Signal(SurGardEventSet::Send);
}

bool TSurGardChannel::SendWithAck(const std::string& line) {
    int failures = 0;
    bool done = false;
    while (Wanted() && !done) {
        std::optional<std::uint8_t> answer;
        if (SendLine(line) && Wanted()) answer = ReadAck();
        if (answer == SurGardAck || answer == SurGardNak) {
            if (failures >= LostAfterFailures) {
                Debug("reconnected");
                owner_.FireReconnected();
            }
            failures = 0;
            // A NAK sends the same line again at once.
            done = *answer == SurGardAck;
            continue;
        }
        if (!Wanted()) break;
        if (++failures == LostAfterFailures) {
            Debug("lost connection");
            owner_.FireLostConnection();
        }
    }
    return done;
}

bool TSurGardChannel::SendLine(const std::string& line) {
    SurGardLink* link = nullptr;
    {
        std::lock_guard guard(linkMutex_);
        link = link_.get();
    }
    // Answers left from earlier attempts are dropped first; a socket found closed on the way is
    // then made anew.
    if (link != nullptr) link->DiscardInput();
    if (!IsChannelConnected() && !ConnectChannel()) return false;
    {
        std::lock_guard guard(linkMutex_);
        link = link_.get();
    }
    SurGardIoError error;
    if (!link->WriteAll(line, milliseconds(timeout_.load()), error)) {
        PortError(link->Transport(), "send", error);
        return false;
    }
    Debug("surGardMessage: " + MakePrintable(line));
    return true;
}

std::optional<std::uint8_t> TSurGardChannel::ReadAck() {
    SurGardLink* link = nullptr;
    {
        std::lock_guard guard(linkMutex_);
        link = link_.get();
    }
    if (link == nullptr) return std::nullopt;
    SurGardIoError error;
    const auto answer = link->ReadByte(milliseconds(timeout_.load()), error);
    if (!answer) {
        PortError(link->Transport(), "receive", error);
        return std::nullopt;
    }
    if (*answer == SurGardAck) {
        Debug("квитанция: [0x06]");
    } else if (*answer == SurGardNak) {
        Debug("квитанция: [0x15]");
    } else if (link->Transport() == SurGardTransportCom) {
        // A foreign byte on a serial line: give the line time to settle before the next try.
        PauseWhileWanted(milliseconds(timeout_.load()));
    }
    return answer;
}

void TSurGardChannel::Debug(const std::string& text) {
    {
        std::lock_guard guard(debugMutex_);
        debugText_ = text;
    }
    debug_.Write(text);
}

void TSurGardChannel::PortError(std::uint8_t transport, const char* operation,
                                const SurGardIoError& error) {
    if (error.code == 0) return;
    Debug(std::string(transport == SurGardTransportCom ? "Serial" : "TCP") + " port error [" +
          operation + "] " + std::to_string(error.code) + ": " + error.text);
}

}  // namespace kv::station
