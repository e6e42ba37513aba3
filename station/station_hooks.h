#pragma once
// What the station thread asks of other parts of the program: the Sur-Gard output, the GSM
// requests of the pay commands, and the Internet check's change flags.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/device_table.h"
#include "core/frame.h"
#include "core/link_options.h"

namespace kv::station {

// Each is called with Lock held; an empty function takes the default given here.
struct StationHooks {
    // Hands a frame meant for the station to the Sur-Gard converter (default: nothing is sent).
    std::function<void(const Frame& frame, std::size_t length)> SurGardSend;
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
