#pragma once
// The Sur-Gard channel's events: each is set by Signal and reset when a wait returns it. A wait
// returns the first set event in the order of the enumeration, so a connect or disconnect request
// is seen before lines are sent, and the others stay set for the next wait.

#include <array>

#include "platform/event_fd.h"

namespace kv::station {

class SurGardEventSet {
public:
    enum Event { Connect, Disconnect, SettingsChanged, Send, Terminate, Count };

    void Signal(Event event) { events_[event].Signal(); }
    // Waits without time limit for any event.
    Event Wait();

private:
    std::array<platform::EventFd, Count> events_;
};

}  // namespace kv::station
