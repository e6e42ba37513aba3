#pragma once
// The station link for tests: a LinkServer with short resend pauses, the real station thread on
// the server's end of a real virtual pair ("CNCB0"), and a simulated station program on the
// partner end ("CNCA0" in a temporary folder). Devices are placed straight into the table or
// registered by a simulated panel.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/station_queue.h"
#include "platform/virtual_pair.h"
#include "station/com_thread.h"
#include "station/surgard_conversion.h"
#include "tests/support/hex.h"
#include "tests/support/link_server.h"
#include "tests/support/sim_station.h"
#include "tests/support/temp_dir.h"

namespace kv::test {

// The line settings the main window opens the station port with: 19200 8N1, a read ends when
// the line has been quiet for the read interval.
inline platform::SerialSettings StationPortSettings(const Timing& timing) {
    platform::SerialSettings settings;
    settings.baudRate = 19200;
    settings.readInterval = timing.stationReadInterval;
    settings.readTotalMultiplier = std::chrono::milliseconds(0);
    settings.readTotalConstant = std::chrono::milliseconds(0);
    settings.writeTotalMultiplier = timing.stationWriteMultiplier;
    settings.writeTotalConstant = timing.stationWriteConstant;
    return settings;
}

// A Sur-Gard output behind the station thread's hooks, without a channel: it records every frame
// it is handed (as hex), with the number of its lines the receiver was said to have, and makes
// lines of them as the converter does. An event handed over with a token is delivered at once
// (reported at the thread's next settling) unless the test holds them; held ones wait until the
// test delivers or returns them. A new generation stands for a converter made anew. Safe from any
// thread.
class FakeSurGardOutput {
public:
    void Install(station::StationHooks& hooks) {
        hooks.SurGardSend = [this](const Frame& frame, std::size_t length, std::uint64_t token,
                                   std::size_t acknowledgedLines) {
            return Send(frame, length, token, acknowledgedLines);
        };
        hooks.SurGardTakeOutcomes = [this](station::SurGardOutcomes& outcomes) {
            std::lock_guard guard(mutex_);
            if (detached_) return;
            outcomes.generation = generation_;
            outcomes.delivered.insert(outcomes.delivered.end(), delivered_.begin(),
                                      delivered_.end());
            outcomes.returned.insert(outcomes.returned.end(), returned_.begin(), returned_.end());
            delivered_.clear();
            returned_.clear();
        };
    }

    void Hold(bool hold) {
        std::lock_guard guard(mutex_);
        hold_ = hold;
    }
    // The window stopped the output and took the converter away: nothing is taken any more, and
    // no output runs.
    void Detach() {
        std::lock_guard guard(mutex_);
        detached_ = true;
        held_.clear();
        delivered_.clear();
        returned_.clear();
    }
    void DeliverHeld() {
        std::lock_guard guard(mutex_);
        for (const HeldEvent& held : held_) delivered_.push_back(held.token);
        held_.clear();
    }
    // The receiver acknowledged the first `acknowledgedLines` lines of each held event (at
    // least as many as it was said to have when the event was handed over).
    void ReturnHeld(std::size_t acknowledgedLines = 0) {
        std::lock_guard guard(mutex_);
        for (const HeldEvent& held : held_) {
            returned_.push_back({held.token, std::max(acknowledgedLines, held.acknowledgedLines)});
        }
        held_.clear();
    }
    // A converter made anew: whatever the old one held is gone.
    void NewGeneration() {
        std::lock_guard guard(mutex_);
        ++generation_;
        held_.clear();
        delivered_.clear();
        returned_.clear();
    }

    std::vector<std::string> Frames() const {
        std::lock_guard guard(mutex_);
        return frames_;
    }
    // For each frame of Frames(), the lines of it the receiver was said to have.
    std::vector<std::size_t> AcknowledgedLines() const {
        std::lock_guard guard(mutex_);
        return acknowledgedLines_;
    }
    std::size_t Held() const {
        std::lock_guard guard(mutex_);
        return held_.size();
    }

private:
    struct HeldEvent {
        std::uint64_t token = 0;
        std::size_t acknowledgedLines = 0;
    };

    station::SurGardHandOver Send(const Frame& frame, std::size_t length, std::uint64_t token,
                                  std::size_t acknowledgedLines) {
        std::lock_guard guard(mutex_);
        if (detached_) return station::SurGardHandOver::NoOutput;
        frames_.push_back(Hex(frame.data(), length));
        acknowledgedLines_.push_back(acknowledgedLines);
        const std::size_t lines =
            station::BuildSurGardLines(std::span<const std::uint8_t>(frame.data(), length), 99, 1)
                .size();
        if (lines <= acknowledgedLines) return station::SurGardHandOver::NoLines;
        if (token != 0) {
            if (hold_) {
                held_.push_back({token, acknowledgedLines});
            } else {
                delivered_.push_back(token);
            }
        }
        return station::SurGardHandOver::Queued;
    }

    mutable std::mutex mutex_;
    std::uint64_t generation_ = 1;
    bool hold_ = false;
    bool detached_ = false;
    std::vector<std::string> frames_;
    std::vector<std::size_t> acknowledgedLines_;
    std::vector<HeldEvent> held_;
    std::vector<std::uint64_t> delivered_;
    std::vector<station::SurGardReturned> returned_;
};

// What the station thread asked of the GSM requests: (slot, kind).
class GsmRequestLog {
public:
    void Add(std::uint16_t slot, std::uint8_t kind) {
        std::lock_guard guard(mutex_);
        calls_.emplace_back(slot, kind);
    }
    std::vector<std::pair<std::uint16_t, std::uint8_t>> Calls() const {
        std::lock_guard guard(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::uint16_t, std::uint8_t>> calls_;
};

class StationLink {
public:
    // `resendPause` replaces the 300 ms pause before a resend; pass Timing{}.stationResendPause
    // to keep the default. `tune` changes other times.
    explicit StationLink(std::chrono::milliseconds resendPause = std::chrono::milliseconds(20),
                         std::function<void(Timing&)> tune = {})
        : server("127.0.0.1", true,
                 [resendPause, tune](Timing& timing) {
                     timing.stationResendPause = resendPause;
                     if (tune) tune(timing);
                 }),
          pairs(folder.path()),
          port(serialPort),
          com(server->context, server->comInject, port, hooks, internet) {
        hooks.BuildGsmRequest = [this](TableAccess&, std::uint16_t slot, std::uint8_t kind) {
            gsmRequests.Add(slot, kind);
        };
        OpenPort();
        station = std::make_unique<SimStation>(folder / platform::PartnerName(0));
    }
    ~StationLink() { com.Stop(); }

    // Starts the thread and waits for its first pass: it purges the line when it starts, and
    // what the station sent before would be lost.
    void Start() {
        com.Start();
        if (!WaitUntil([&] { return com.Passes.load() >= 1; })) {
            throw std::runtime_error("the station thread made no pass");
        }
    }

    // The main window opens (or reopens) its station port.
    void OpenPort() {
        std::string error;
        if (!platform::OpenStationPort(serialPort, pairs, "CNCB0",
                                       StationPortSettings(server->context.timing), error)) {
            throw std::runtime_error("station port: " + error);
        }
    }

    // A device straight in the table: in use, numbered, link ok, the given sequences.
    void PlaceDevice(std::uint16_t slot, std::array<std::uint8_t, 3> number,
                     std::uint8_t seqArm = 0x40, std::uint8_t eventSeq = 0x10) {
        TableAccess table = server->table.Access();
        if (!table.Contains(slot)) table.Resize(slot + 1);
        DeviceRecord& record = table[slot];
        std::memset(&record, 0, sizeof record);
        record.C_Used = 1;
        std::memcpy(record.C_Num, number.data(), 3);
        record.C_SeqArm = seqArm;
        record.C_EventSeq = eventSeq;
        SetIpText(record, "127.0.0.1");
    }

    // Queues a frame (its CRC appended) for the station.
    void QueueEvent(std::uint16_t slot, const StationBytes& withoutCrc) {
        const StationBytes frame = station_format::WithCrc(withoutCrc);
        Frame event{};
        std::memcpy(event.data(), frame.data(), std::min(frame.size(), event.size()));
        TableAccess table = server->table.Access();
        ASSERT_EQ(PutStationEvent(server->context, table, slot, event), QueueStored);
    }

    // Writes a frame (its CRC appended) into the queue that the queue itself would refuse, as
    // only a table damaged in memory holds it: a sound frame takes its place, then its bytes.
    void QueueDamagedEvent(std::uint16_t slot, const StationBytes& withoutCrc) {
        const StationBytes frame = station_format::WithCrc(withoutCrc);
        Frame event{};
        std::memcpy(event.data(), frame.data(), std::min(frame.size(), event.size()));
        Frame sound = event;
        sound[2] = 0x00;
        PutCrc(sound);
        TableAccess table = server->table.Access();
        const std::uint8_t at = table[slot].C_QWr;
        ASSERT_EQ(PutStationEvent(server->context, table, slot, sound), QueueStored);
        std::memcpy(table[slot].StationQueue[at], event.data(), FrameSize);
    }

    DeviceRecord Record(std::uint16_t slot) { return server->table.Access()[slot]; }
    template <class F>
    void Edit(std::uint16_t slot, F change) {
        TableAccess table = server->table.Access();
        change(table[slot]);
    }

    // Waits until the thread has finished passes that began after the call: whatever the
    // station wrote before has been read and answered by then.
    bool WaitHandled() {
        const std::uint64_t start = com.Passes.load();
        return WaitUntil([&] { return com.Passes.load() >= start + 3; });
    }

    // For calls of HandlerCOMRead without the thread: the bytes at the start of the input
    // buffer (zero after them) and the count the read brought.
    bool Handle(const StationBytes& bytes, std::size_t count) {
        com.StationInBuf.fill(0);
        std::memcpy(com.StationInBuf.data(), bytes.data(), std::min(bytes.size(), FrameSize));
        return com.HandlerCOMRead(count);
    }
    bool Handle(const StationBytes& bytes) { return Handle(bytes, bytes.size()); }

    LinkServer server;
    TempDir folder;
    platform::VirtualPairs pairs;
    platform::SerialPort serialPort;
    station::SerialStationPort port;
    station::StationHooks hooks;
    station::InternetChange internet;
    GsmRequestLog gsmRequests;
    std::unique_ptr<SimStation> station;
    // Last: it stops before anything it uses goes away.
    station::TCOMThread com;
};

// The bytes as "FE 04 01 05 00 5E".
inline std::string HexOf(const StationBytes& bytes) {
    return Hex(bytes.data(), bytes.size());
}

// A frame the station expects: the hex bytes with their CRC-8 appended.
inline std::string Expected(const std::string& withoutCrc) {
    return HexOf(station_format::WithCrc(Bytes(withoutCrc)));
}

// The next frame as hex, or what went wrong instead.
inline std::string NextFrame(SimStation& station,
                             std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const StationRead read = station.ReadFrame(timeout);
    if (!read.Ok()) return "<" + read.why + "> " + HexOf(read.bytes);
    return HexOf(read.bytes);
}

}  // namespace kv::test
