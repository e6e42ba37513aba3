#pragma once
// The station side beside the panel link, wired as the program wires it at its start: the
// station thread with the Sur-Gard output to a loopback receiver that acknowledges every line at
// once, or with a simulated station on the partner end of the station's serial pair that polls
// addresses 1..255 in turn and acknowledges every event it gets.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/panel_link.h"

namespace kv::bench {

enum class StationKind { None, SurGard, Serial };

// A snapshot of the station side's counters; differences of two give the figures of a run.
struct StationCounters {
    std::uint64_t calls = 0;      // calls of the station thread's read handler (passes, polls)
    std::uint64_t heldNs = 0;     // time Lock was held in them
    std::uint64_t maxHeldNs = 0;  // the longest hold since the side started
    std::uint64_t delivered = 0;  // lines the receiver acknowledged, or events the station did
    std::uint64_t refused = 0;    // events the server refused for a full station queue
};

class StationSide {
public:
    // Starts the station thread beside `link`, whose worker runs already; `refusedLines` counts the
    // server's log lines of a full queue (the bench's notifier feeds it).
    StationSide(PanelLink& link, StationKind kind, const std::atomic<std::uint64_t>& refusedLines);
    ~StationSide();
    StationSide(const StationSide&) = delete;
    StationSide& operator=(const StationSide&) = delete;

    StationCounters Counters() const;
    // The longest hold is measured anew from now on.
    void ResetMaxHeld();
    // Devices whose station queue holds all eight events.
    std::size_t FullQueues() const;

private:
    struct Parts;
    PanelLink& link_;
    const std::atomic<std::uint64_t>& refusedLines_;
    std::unique_ptr<Parts> parts_;
};

StationKind ParseStationKind(const std::string& text, bool& ok);
const char* StationKindName(StationKind kind);

}  // namespace kv::bench
