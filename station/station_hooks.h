#pragma once
// What the station thread asks of other parts of the program: the Sur-Gard output, the GSM
// requests of the pay commands, and the Internet check's change flags.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/device_table.h"
#include "core/frame.h"
#include "core/link_options.h"
#include "station/surgard_outcome.h"

namespace kv::station {

// What became of a frame handed to the Sur-Gard output.
enum class SurGardHandOver {
    NoOutput,  // no converter runs: nothing was taken
    NoLines,   // the frame makes no line the receiver does not have: nothing to wait for
    Queued,    // its lines wait for the receiver; a token comes back when they are done with
};

// What the Sur-Gard output did with the events it was handed with a token, since it was last
// asked.
struct SurGardOutcomes {
    std::uint64_t generation = 0;           // the converter that reports (0: none runs)
    std::vector<std::uint64_t> delivered;   // the receiver acknowledged every line
    std::vector<SurGardReturned> returned;  // the lines were dropped before it had them all
};

// Each is called with Lock held; an empty function takes the default given here.
struct StationHooks {
    // Hands a frame meant for the station to the Sur-Gard converter; `token` is not 0 for an
    // event that waits until the receiver has it (in its device's queue, or as the device's
    // servicing notice), and the receiver already has the first `acknowledgedLines` lines made
    // from it (default: no output).
    std::function<SurGardHandOver(const Frame& frame, std::size_t length, std::uint64_t token,
                                  std::size_t acknowledgedLines)>
        SurGardSend;
    // Fills `outcomes` with what the Sur-Gard output did since it was last asked (default: no
    // output runs).
    std::function<void(SurGardOutcomes& outcomes)> SurGardTakeOutcomes;
    // True for event codes that reach the Sur-Gard receiver even when they repeat the last
    // event's sequence (default: none).
    std::function<bool(std::uint8_t code)> SurGardEventFilter;
    // Queues the GSM request of `kind` for the device (default: no request).
    std::function<void(TableAccess& table, std::uint16_t slot, std::uint8_t kind)> BuildGsmRequest;
};

// The Internet check's verdict, shared with the station thread. FOnline and FOffline are the
// present state (both 0 until the first check); FWentOnline and FWentOffline are set by the check
// when the state changed and cleared by the station thread once the station has been told.
struct InternetChange {
    Flag FOnline{0};
    Flag FOffline{0};
    Flag FWentOnline{0};
    Flag FWentOffline{0};
};

}  // namespace kv::station
