#pragma once
// The server's panel-link state that the dispatcher and its helpers work with, passed by
// reference instead of living in globals.

#include <cstdint>
#include <functional>

#include "core/device_table.h"
#include "core/frame.h"
#include "core/frame_trace.h"
#include "core/link_log.h"
#include "core/link_options.h"
#include "core/link_sender.h"
#include "core/service_handoff.h"
#include "core/timing.h"

namespace kv {

// Decisions that belong to other parts of the program. Set before the worker starts; an empty
// function takes the default given here.
struct LinkHooks {
    // The test window may hold back the server's answers to one device (default: answer).
    std::function<bool(std::uint16_t slot)> AllowServerAnswer;
    // Logs a GSM reply; true when it is a balance reply that must not reach the station
    // (default: false, every event goes to the station). Called with Lock held.
    std::function<bool(TableAccess& table, std::uint16_t slot, const Frame& frame)>
        DescribeGsmReply;
    // True while alarms are held back for lack of Internet (default: false).
    std::function<bool()> AlarmsBlockedNoInternet;
};

struct LinkContext {
    LinkOptions& options;
    TBuffClient& table;
    LinkLog& log;
    FrameTrace& trace;
    LinkSender& sender;
    ServiceHandoff& service;
    LinkHooks& hooks;
    const Timing& timing;
};

}  // namespace kv
